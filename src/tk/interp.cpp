#include "tk/interp.h"

#include <tcl.h>
#include <tk.h>

#include <cstring>
#include <mutex>

#include "tk/dispatcher.h"
#include "tk/text.h"

namespace tabulor::tk {

struct Interp::CommandSlot {
  Interp* owner;
  Command command;
};

namespace {

int command_proc(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* slot = static_cast<Interp::CommandSlot*>(data);
  std::vector<std::string> args;
  args.reserve(objc > 0 ? static_cast<std::size_t>(objc - 1) : 0);
  for (int i = 1; i < objc; ++i) args.push_back(from_obj(objv[i]));
  try {
    std::string result = slot->command(args);
    Tcl_SetObjResult(interp, to_obj(result));
    return TCL_OK;
  } catch (const std::exception& e) {
    Tcl_SetObjResult(interp, to_obj(e.what()));
  } catch (...) {
    Tcl_SetObjResult(interp, to_obj("unknown C++ exception"));
  }
  return TCL_ERROR;
}

// Holds the words of one command as Tcl objects for Tcl_EvalObjv.
class ObjWords {
 public:
  template <class Range>
  explicit ObjWords(const Range& words) {
    objs_.reserve(words.size());
    for (const auto& w : words) {
      Tcl_Obj* obj = to_obj(std::string_view(w));
      Tcl_IncrRefCount(obj);
      objs_.push_back(obj);
    }
  }
  ~ObjWords() {
    for (Tcl_Obj* obj : objs_) Tcl_DecrRefCount(obj);
  }
  ObjWords(const ObjWords&) = delete;
  ObjWords& operator=(const ObjWords&) = delete;
  int size() const { return static_cast<int>(objs_.size()); }
  Tcl_Obj* const* data() const { return objs_.data(); }

 private:
  std::vector<Tcl_Obj*> objs_;
};

constexpr const char* kMainBindTag = "TabulorMainWindow";

}  // namespace

std::unique_ptr<Interp> Interp::create(const std::string& argv0, const std::string& app_name) {
  static std::once_flag found;
  std::call_once(found, [&] { Tcl_FindExecutable(argv0.c_str()); });

  Tcl_Interp* raw = Tcl_CreateInterp();
  // Under LC_ALL=C the system encoding would be iso8859-1 and Chinese file names would
  // turn into question marks.
  Tcl_SetSystemEncoding(raw, "utf-8");
  // A program folder that carries its own script library (lib/tcl8.6 beside the
  // executable, as the unpacked Windows program does) uses it: Tcl itself looks only in
  // the folders above the executable's. Tk finds lib/tk8.6 beside the Tcl library.
  Tcl_Eval(raw,
           "apply {{} {\n"
           "  set d [file join [file dirname [info nameofexecutable]] lib tcl[info tclversion]]\n"
           "  if {[file exists [file join $d init.tcl]]} { set ::tcl_library $d }\n"
           "}}");
  if (Tcl_Init(raw) != TCL_OK) {
    std::string why = Tcl_GetStringResult(raw);
    Tcl_DeleteInterp(raw);
    throw Error("Tcl cannot start: " + why);
  }
  // ::argv0 names the application: Tk takes the window class (WM_CLASS) from it. ::argv
  // stays empty, since Tk_Init would parse Tk options out of it.
  Tcl_SetVar2Ex(raw, "argv0", nullptr, to_obj(app_name), TCL_GLOBAL_ONLY);
  Tcl_SetVar2Ex(raw, "argv", nullptr, Tcl_NewObj(), TCL_GLOBAL_ONLY);
  Tcl_SetVar2Ex(raw, "argc", nullptr, Tcl_NewIntObj(0), TCL_GLOBAL_ONLY);
  if (Tk_Init(raw) != TCL_OK) {
    std::string why = Tcl_GetStringResult(raw);
    Tcl_DeleteInterp(raw);
    throw Error("Tk cannot start: " + why);
  }
  std::unique_ptr<Interp> interp(new Interp(raw, std::make_shared<Dispatcher>()));

  // When the main window is destroyed, whoever destroyed it, workers must stop waiting
  // for it: a bind tag of our own on "." shuts the dispatcher down.
  std::weak_ptr<Dispatcher> weak = interp->dispatcher_;
  interp->create_command("::tabulor_main_window_destroyed", [weak](const std::vector<std::string>&) {
    if (auto d = weak.lock()) d->shut_down();
    return std::string();
  });
  interp->eval_script(std::string("bindtags . [linsert [bindtags .] 0 ") + kMainBindTag + "]\n" + "bind " +
                      kMainBindTag + " <Destroy> ::tabulor_main_window_destroyed\n");
  // Tk's send lets any client of the same X display run scripts in this program; removing
  // the command also takes the program off the display's list of Tk applications, so
  // nothing outside can reach the interpreter. (Windows' Tk has no send.)
  interp->eval_script("if {[llength [info commands ::send]]} { rename ::send {} }\n");
  // Tcl's exit would end the process at once, skipping our clean-up.
  interp->eval_script("rename exit ::tabulor_tcl_exit\nproc exit {args} {destroy .}\n");
  return interp;
}

Interp::Interp(Tcl_Interp* interp, std::shared_ptr<Dispatcher> dispatcher)
    : interp_(interp), dispatcher_(std::move(dispatcher)) {}

Interp::~Interp() {
  dispatcher_->shut_down();
  if (main_window_exists()) {
    Tcl_Obj* objv[] = {to_obj("destroy"), to_obj(".")};
    for (Tcl_Obj* o : objv) Tcl_IncrRefCount(o);
    Tcl_EvalObjv(interp_, 2, objv, TCL_EVAL_GLOBAL);
    for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
  }
  Tcl_DeleteInterp(interp_);
  // Commands refer to their slots until the interpreter is gone.
  commands_.clear();
}

std::string Interp::result_text() const { return from_obj(Tcl_GetObjResult(interp_)); }

void Interp::throw_error(std::string_view what) const {
  std::string message = result_text();
  if (message.empty()) message = "error";
  throw Error(std::string(what) + ": " + message);
}

std::string Interp::eval(const std::vector<std::string>& words) {
  if (words.empty()) return {};
  ObjWords objs(words);
  if (Tcl_EvalObjv(interp_, objs.size(), objs.data(), TCL_EVAL_GLOBAL) != TCL_OK) {
    throw_error(words.front());
  }
  return result_text();
}

std::string Interp::eval(std::initializer_list<std::string_view> words) {
  if (words.size() == 0) return {};
  ObjWords objs(words);
  if (Tcl_EvalObjv(interp_, objs.size(), objs.data(), TCL_EVAL_GLOBAL) != TCL_OK) {
    throw_error(*words.begin());
  }
  return result_text();
}

std::string Interp::eval_script(std::string_view script) {
  Tcl_Obj* obj = to_obj(script);
  Tcl_IncrRefCount(obj);
  int rc = Tcl_EvalObjEx(interp_, obj, TCL_EVAL_GLOBAL);
  Tcl_DecrRefCount(obj);
  if (rc != TCL_OK) throw_error("script");
  return result_text();
}

std::string Interp::get_var(const std::string& name) {
  Tcl_Obj* value = Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  if (value == nullptr) throw_error("get " + name);
  return from_obj(value);
}

void Interp::set_var(const std::string& name, std::string_view value) {
  if (Tcl_SetVar2Ex(interp_, name.c_str(), nullptr, to_obj(value), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
    throw_error("set " + name);
  }
}

bool Interp::get_bool_var(const std::string& name) {
  Tcl_Obj* value = Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  if (value == nullptr) throw_error("get " + name);
  int b = 0;
  if (Tcl_GetBooleanFromObj(interp_, value, &b) != TCL_OK) throw_error("boolean " + name);
  return b != 0;
}

void Interp::set_bool_var(const std::string& name, bool value) {
  if (Tcl_SetVar2Ex(interp_, name.c_str(), nullptr, Tcl_NewBooleanObj(value ? 1 : 0),
                    TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
    throw_error("set " + name);
  }
}

void Interp::create_command(const std::string& name, Command command) {
  auto slot = std::make_unique<CommandSlot>(CommandSlot{this, std::move(command)});
  Tcl_CreateObjCommand(interp_, name.c_str(), command_proc, slot.get(), nullptr);
  commands_.push_back(std::move(slot));
}

std::string Interp::add_callback(std::function<void()> callback) {
  std::string name = "::tabulor_cb" + std::to_string(++next_callback_);
  create_command(name, [cb = std::move(callback)](const std::vector<std::string>&) {
    cb();
    return std::string();
  });
  return name;
}

void Interp::bind(const std::string& tag, const std::string& sequence, std::function<void(const Event&)> handler) {
  std::string name = "::tabulor_cb" + std::to_string(++next_callback_);
  create_command(name, [h = std::move(handler)](const std::vector<std::string>& args) {
    Event event;
    if (!args.empty()) event.widget = args[0];
    h(event);
    return std::string();
  });
  // Tk substitutes %W as a proper list element, so the path reaches us as one word.
  eval({"bind", tag, sequence, name + " %W"});
}

void Interp::set_command(const std::string& widget, std::function<void()> handler) {
  eval({widget, "configure", "-command", add_callback(std::move(handler))});
}

void Interp::protocol(const std::string& toplevel, const std::string& name, std::function<void()> handler) {
  eval({"wm", "protocol", toplevel, name, add_callback(std::move(handler))});
}

void Interp::main_loop() { Tk_MainLoop(); }

void Interp::update() {
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0) {
  }
}

bool Interp::main_window_exists() const {
  // Tk_MainWindow leaves an error message in the result when there is no window; keep the
  // caller's result intact.
  Tcl_InterpState saved = Tcl_SaveInterpState(interp_, TCL_OK);
  bool exists = Tk_MainWindow(interp_) != nullptr;
  Tcl_RestoreInterpState(interp_, saved);
  return exists;
}

void Interp::destroy_main_window() {
  if (main_window_exists()) eval({"destroy", "."});
}

void finalize() { Tcl_Finalize(); }

}  // namespace tabulor::tk
