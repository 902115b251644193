// LibreOffice Calc driven through the UNO C++ API: the application of the conversion where
// there is no COM. Built as a module of its own (see uno_module.h).
//
// One Application is one soffice process, started headless with a private profile folder
// and reached over a private named pipe. Workbooks are loaded hidden and read-only, stored
// with the "Calc MS Excel 2007 XML" filter (the Open XML workbook format) and closed; quit()
// terminates the desktop, waits for the process, and removes the profile folder.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dlfcn.h>

#include <array>
#include <initializer_list>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/uno/Exception.hpp>
#include <com/sun/star/uno/RuntimeException.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <rtl/bootstrap.hxx>
#include <rtl/ustring.hxx>

#include "office/uno_module.h"

namespace tabulor::office {
namespace {

namespace css = com::sun::star;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace fs = std::filesystem;

// The import filters that mean LibreOffice read the file as a spreadsheet workbook. For
// anything else (random bytes, a truncated workbook or a text file all come in through the
// CSV filter) the file is not a workbook and the open counts as failed.
const std::set<std::string, std::less<>>& workbook_filters() {
  static const std::set<std::string, std::less<>> filters = {
      "MS Excel 97",
      "MS Excel 97 Vorlage/Template",
      "MS Excel 95",
      "MS Excel 95 Vorlage/Template",
      "MS Excel 5.0/95",
      "MS Excel 5.0/95 Vorlage/Template",
      "MS Excel 4.0",
      "MS Excel 4.0 Vorlage/Template",
      "MS Excel 2003 XML",
      // The name LibreOffice 7.4 gives its newer reader of the same Excel 2003 XML files.
      "MS Excel 2003 XML Orcus",
      "Calc MS Excel 2007 XML",
      "Calc MS Excel 2007 VBA XML",
      "Calc MS Excel 2007 XML Template",
      "Calc Office Open XML",
      "Calc Office Open XML Template",
      "calc8",
      "calc8_template",
      "StarOffice XML (Calc)",
  };
  return filters;
}

// The import filters of HTML pages. Web systems export tables as HTML under an .xls name,
// and Excel opens those; a page without a table is text, not a workbook.
bool is_html_filter(std::string_view filter) {
  return filter == "calc_HTML_WebQuery" || filter == "HTML (StarCalc)";
}

// Whether the file holds an HTML table ("<table", any case), read in pieces.
bool holds_html_table(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  constexpr std::string_view tag = "<table";
  std::string window;
  std::array<char, 65536> buffer;
  bool found = false;
  while (!found) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
    if (n == 0) break;
    // The last bytes of the piece before, so a tag across two pieces is found.
    window.erase(0, window.size() > tag.size() ? window.size() - tag.size() : 0);
    window.append(buffer.data(), n);
    for (char& c : window)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    found = window.find(tag) != std::string::npos;
  }
  std::fclose(file);
  return found;
}

std::string to_utf8(const rtl::OUString& text) {
  return rtl::OUStringToOString(text, RTL_TEXTENCODING_UTF8).getStr();
}

rtl::OUString to_ou(std::string_view utf8) {
  return rtl::OUString(utf8.data(), static_cast<sal_Int32>(utf8.size()), RTL_TEXTENCODING_UTF8);
}

// A file URL for an absolute path, every byte outside the unreserved set percent-encoded,
// so the URL does not depend on either process's locale.
rtl::OUString file_url(const fs::path& path) {
  static const char* const hex = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : fs::absolute(path).lexically_normal().string()) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return to_ou(url);
}

css::beans::PropertyValue property(const char* name, const css::uno::Any& value) {
  css::beans::PropertyValue p;
  p.Name = rtl::OUString::createFromAscii(name);
  p.Value = value;
  return p;
}

Sequence<css::beans::PropertyValue> properties(std::initializer_list<css::beans::PropertyValue> list) {
  Sequence<css::beans::PropertyValue> seq(static_cast<sal_Int32>(list.size()));
  auto* out = seq.getArray();
  for (const auto& p : list) *out++ = p;
  return seq;
}

std::string describe(const css::uno::Exception& e) {
  std::string message = to_utf8(e.Message);
  std::string type = to_utf8(css::uno::Any(e).getValueTypeName());
  return message.empty() ? type : type + ": " + message;
}

// A local UNO context that reaches the remote one, from the unorc beside the UNO runtime
// libraries. Each instance has its own and disposes of it when it shuts down, so nothing
// of UNO outlives the application object (no static left for the end of the process,
// when UNO's threads could still be running under static destructors).
Reference<css::uno::XComponentContext> make_local_context(const fs::path& program_dir) {
  // Without URE_BOOTSTRAP pointing at fundamentalrc the bootstrap finds only unorc, which
  // leaves the context without LibreOffice's own settings.
  rtl::Bootstrap::set("URE_BOOTSTRAP", to_ou("vnd.sun.star.pathname:" + (program_dir / "fundamentalrc").string()));
  return cppu::defaultBootstrap_InitialComponentContext();
}

// Folder of the UNO runtime library that this module was linked against.
fs::path uno_library_dir() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&rtl_uString_new), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::error_code ec;
  fs::path lib = fs::canonical(info.dli_fname, ec);
  return ec ? fs::path() : lib.parent_path();
}

// A name no other instance or file of this process uses: the process id and 64 random bits.
std::string unique_token() {
  std::random_device rd;
  const std::uint64_t bits = (std::uint64_t{rd()} << 32) ^ rd();
  return std::to_string(getpid()) + "_" + std::to_string(bits);
}

// The environment of soffice: ours, with the character type forced to UTF-8. soffice turns
// file URLs into file names in the encoding of its locale, so under LC_ALL=C it cannot
// open or write a file named in Chinese. The other locale categories stay as they are
// (a value of LC_ALL moves to LANG, which LC_CTYPE then overrides).
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  std::string lc_all;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("LC_ALL=")) {
      lc_all = entry.substr(7);
      continue;
    }
    if (entry.starts_with("LC_CTYPE=")) continue;
    env.emplace_back(entry);
  }
  if (!lc_all.empty()) {
    std::erase_if(env, [](const std::string& e) { return e.starts_with("LANG="); });
    env.push_back("LANG=" + lc_all);
  }
  env.push_back("LC_CTYPE=C.UTF-8");
  return env;
}

// Whether a process of group is still running. A member that has exited but is not yet
// reaped (a zombie, which the system's first process may take a second or more to reap
// in a container) holds no file and writes nothing: it does not count.
bool group_has_running_member(pid_t group) {
  if (kill(-group, 0) != 0) return false;
  std::error_code ec;
  fs::directory_iterator entries("/proc", ec);
  if (ec) return true;  // no /proc: the signal test is all there is
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::FILE* stat = std::fopen((entry.path() / "stat").c_str(), "r");
    if (stat == nullptr) continue;
    std::string text(512, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), stat));
    std::fclose(stat);
    // "pid (name) S ppid pgrp ...": the fields after the last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = '?';
    long parent = 0, pgrp = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld %ld", &state, &parent, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

// soffice hands its work to child processes of its own group, which may outlive the
// process we started by a moment: waits, for a bounded time, until the whole group is gone.
void await_group_end(pid_t group) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (group_has_running_member(group) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Whether the process pid exists (of any user) and is not a zombie: a killed program
// stays one until its parent reaps it, which may be never.
bool process_alive(pid_t pid) {
  if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM)) return false;
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (stat == nullptr) return true;  // no /proc: the signal test is all there is
  char state = '?';
  // "pid (name) S ...": the state follows the last ')'.
  std::string text(512, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), stat));
  std::fclose(stat);
  const std::size_t close = text.rfind(')');
  if (close != std::string::npos && close + 2 < text.size()) state = text[close + 2];
  return state != 'Z' && state != 'X';
}

// The process id at the start of a name part "<pid>_..." or "<pid>-...", or 0.
pid_t leading_pid(std::string_view text) {
  pid_t pid = 0;
  std::size_t i = 0;
  for (; i < text.size() && i < 10 && text[i] >= '0' && text[i] <= '9'; ++i) pid = pid * 10 + (text[i] - '0');
  return i > 0 && i < text.size() && (text[i] == '_' || text[i] == '-') ? pid : 0;
}

// The folders where LibreOffice makes the socket of its pipe: "/tmp", and the temporary
// folder when that is another one.
std::vector<fs::path> pipe_folders() {
  std::vector<fs::path> out = {"/tmp"};
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (!ec && !fs::equivalent(temp, out[0], ec)) out.push_back(temp);
  return out;
}

// What instances of a program that was killed left behind: the sockets of their pipes and
// their profile folders, whose names carry the process id of the program that made them.
// Those of programs still running are kept.
void remove_what_ended_programs_left(const fs::path& profile_parent) {
  const std::string pipe_prefix = "OSL_PIPE_" + std::to_string(getuid()) + "_tabulor_";
  for (const fs::path& folder : pipe_folders()) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(pipe_prefix)) continue;
      const pid_t owner = leading_pid(std::string_view(name).substr(pipe_prefix.size()));
      std::error_code type_ec;
      if (owner > 0 && !process_alive(owner) && entry.is_socket(type_ec)) fs::remove(entry.path(), type_ec);
    }
  }
  constexpr std::string_view profile_prefix = "tabulor-libreoffice-";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(profile_parent, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(profile_prefix)) continue;
    const pid_t owner = leading_pid(std::string_view(name).substr(profile_prefix.size()));
    std::error_code type_ec;
    if (owner > 0 && !process_alive(owner) && entry.is_directory(type_ec) && !entry.is_symlink(type_ec))
      fs::remove_all(entry.path(), type_ec);
  }
}

// The files LibreOffice makes beside a workbook it stores: its lock file of the name and
// the temporary files "lu*.tmp" it writes through. Removed after a store that failed
// (an ended instance leaves them); only temporary files made since the store began.
void remove_store_leftovers(const fs::path& stored, fs::file_time_type since) {
  std::error_code ec;
  fs::remove(stored.parent_path() / (".~lock." + stored.filename().string() + "#"), ec);
  for (const auto& entry : fs::directory_iterator(stored.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("lu") || !name.ends_with(".tmp")) continue;
    std::error_code file_ec;
    if (entry.is_regular_file(file_ec) && entry.last_write_time(file_ec) >= since && !file_ec)
      fs::remove(entry.path(), file_ec);
  }
}

class UnoWorkbook final : public Workbook {
 public:
  explicit UnoWorkbook(Reference<css::lang::XComponent> document) : document_(std::move(document)) {}

  // The workbook is written beside the target under a temporary name and then renamed
  // over it: a workbook loaded read-only cannot be stored over its own file (source and
  // save folders the same), and a failed save leaves an existing file as it was. The
  // name carries this process's id, so that the conversion of a later run can tell what
  // a killed one left here.
  void save_as_xlsx(const fs::path& path) override {
    const fs::path temp = path.parent_path() / (".~tabulor-" + unique_token() + ".xlsx");
    // A second back, for file systems that keep times coarsely.
    const auto since = fs::file_time_type::clock::now() - std::chrono::seconds(1);
    try {
      Reference<css::frame::XStorable> storable(document_, UNO_QUERY_THROW);
      auto args = properties({
          property("FilterName", css::uno::Any(rtl::OUString("Calc MS Excel 2007 XML"))),
          property("Overwrite", css::uno::Any(true)),
      });
      storable->storeToURL(file_url(temp), args);
    } catch (const css::uno::Exception& e) {
      std::error_code ec;
      fs::remove(temp, ec);
      remove_store_leftovers(temp, since);
      throw Error("无法保存 " + path.string() + ": " + describe(e));
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      throw Error("无法保存 " + path.string() + ": " + ec.message());
    }
  }

  void close() override {
    try {
      Reference<css::util::XCloseable> closeable(document_, UNO_QUERY);
      if (closeable.is())
        closeable->close(true);
      else
        document_->dispose();
      document_.clear();
    } catch (const css::uno::Exception& e) {
      throw Error("无法关闭工作簿: " + describe(e));
    }
  }

 private:
  Reference<css::lang::XComponent> document_;
};

class UnoApplication final : public Application {
 public:
  UnoApplication(fs::path program_dir, const fs::path& profile_parent)
      : program_dir_(std::move(program_dir)) {
    make_profile_dir(profile_parent);
    try {
      spawn();
      connect();
    } catch (...) {
      shut_down(false);
      throw;
    }
  }

  ~UnoApplication() override {
    try {
      quit();
    } catch (const Error&) {
      // Released and stopped all the same.
    }
  }

  std::string name() const override { return "LibreOffice"; }

  // A headless LibreOffice shows no window and asks nothing, whatever is set here; the
  // values only decide how workbooks are loaded.
  void set_visible(bool visible) override {
    ensure_running();
    visible_ = visible;
  }
  void set_display_alerts(bool display_alerts) override {
    ensure_running();
    display_alerts_ = display_alerts;
  }

  std::unique_ptr<Workbook> open(const fs::path& path) override {
    ensure_running();
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::is_regular_file(status)) throw OpenError("文件不存在或不是普通文件: " + path.string());
    // LibreOffice opens an empty file as an empty workbook; no spreadsheet application
    // would call that a workbook.
    if (fs::file_size(path, ec) == 0 || ec) throw OpenError("文件为空: " + path.string());

    Reference<css::lang::XComponent> document;
    try {
      auto args = properties({
          property("Hidden", css::uno::Any(!visible_)),
          property("ReadOnly", css::uno::Any(true)),
      });
      document = loader_->loadComponentFromURL(file_url(path), "_blank", 0, args);
    } catch (const css::lang::DisposedException& e) {
      throw Error("LibreOffice 已退出: " + describe(e));
    } catch (const css::uno::Exception& e) {
      throw OpenError("无法打开 " + path.string() + ": " + describe(e));
    }
    // A damaged or encrypted file gives no document rather than an exception.
    if (!document.is()) throw OpenError("无法打开 " + path.string());

    std::string filter;
    try {
      Reference<css::frame::XModel> model(document, UNO_QUERY);
      if (model.is()) {
        for (const auto& arg : model->getArgs()) {
          if (arg.Name == "FilterName") {
            rtl::OUString name;
            arg.Value >>= name;
            filter = to_utf8(name);
          }
        }
      }
    } catch (const css::uno::Exception&) {
      filter.clear();
    }
    if (!workbook_filters().contains(filter) && !(is_html_filter(filter) && holds_html_table(path))) {
      UnoWorkbook(document).close();
      throw OpenError(path.string() + " 不是电子表格工作簿 (LibreOffice 读作 \"" + filter + "\")");
    }
    return std::make_unique<UnoWorkbook>(std::move(document));
  }

  // Kills the instance's whole process group; the job's call that waits on it then fails
  // with Error. The process is reaped by the job's own thread (or the destructor), which
  // also removes the profile folder. The lock keeps the kill off a process id that has
  // been reaped and may be reused.
  void interrupt() override {
    std::lock_guard lock(process_mutex_);
    if (pid_ > 0) kill(-pid_, SIGKILL);
  }
  bool interruptible() const override { return true; }

  void quit() override {
    std::string failure;
    try {
      if (pid_ > 0 && desktop_.is()) desktop_->terminate();
    } catch (const css::lang::DisposedException&) {
      // The bridge goes down with the process, often before the call returns.
    } catch (const css::uno::Exception& e) {
      failure = describe(e);
    }
    shut_down(true);
    if (!failure.empty()) throw Error("LibreOffice 未能正常退出: " + failure);
  }

 private:
  void make_profile_dir(const fs::path& parent_hint) {
    std::error_code ec;
    fs::path parent = parent_hint.empty() ? fs::temp_directory_path(ec) : parent_hint;
    if (ec) throw Error("找不到临时文件夹: " + ec.message());
    remove_what_ended_programs_left(parent);
    std::string pattern = (parent / ("tabulor-libreoffice-" + std::to_string(getpid()) + "-XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
      throw Error("无法创建 LibreOffice 配置文件夹: " + std::generic_category().message(errno));
    profile_dir_ = buffer.data();
  }

  void spawn() {
    fs::path soffice = program_dir_ / "soffice";
    if (access(soffice.c_str(), X_OK) != 0) throw Error("找不到 " + soffice.string());
    pipe_name_ = "tabulor_" + unique_token();
    std::vector<std::string> args = {
        soffice.string(),
        "--headless",
        "--invisible",
        "--nologo",
        "--norestore",
        "--nodefault",
        "--nolockcheck",
        "--nofirststartwizard",
        "-env:UserInstallation=" + to_utf8(file_url(profile_dir_)),
        "--accept=pipe,name=" + pipe_name_ + ";urp;",
    };
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = child_environment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // LibreOffice is started by a guardian process of ours, the leader of a process group
    // that holds soffice, oosplash and soffice.bin. The guardian waits on a pipe whose
    // only writing end this process keeps: when this process ends, however it ends (also
    // by SIGKILL), the pipe reads its end and the guardian kills the whole group. It
    // leaves by itself once LibreOffice has exited. Between fork and exec only calls that
    // are safe in the child of a threaded process are made; everything is prepared above.
    int guard[2];
    if (pipe2(guard, O_CLOEXEC) != 0)
      throw Error("无法启动 " + soffice.string() + ": " + std::generic_category().message(errno));
    const int watch = guard[0];
    const char* const program = soffice.c_str();
    const pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      // Nothing of ours stays open (the window's display connection, a caller's pipe,
      // another instance's guard), only the pipe watched.
      if (watch > 3) close_range(3, static_cast<unsigned>(watch) - 1, 0);
      close_range(static_cast<unsigned>(watch) + 1, ~0U, 0);
      // No signal blocked and the usual stop signals at their defaults, whatever the
      // thread that forked had set.
      struct sigaction dfl = {};
      dfl.sa_handler = SIG_DFL;
      for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) sigaction(sig, &dfl, nullptr);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      const pid_t office = fork();
      if (office == 0) {
        close(watch);
        // Its own output is noise ("failed to launch javaldx"); failures come back
        // through UNO.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
          dup2(null, 0);
          dup2(null, 1);
          dup2(null, 2);
          if (null > 2) close(null);
        }
        execve(program, argv.data(), envp.data());
        _exit(127);
      }
      if (office < 0) _exit(127);
      for (;;) {
        struct pollfd ends = {watch, POLLIN, 0};
        if (poll(&ends, 1, 50) > 0) kill(0, SIGKILL);  // this process is gone: so is the group
        int status = 0;
        if (waitpid(office, &status, WNOHANG) == office) _exit(0);
      }
    }
    const int fork_error = errno;
    close(guard[0]);
    if (pid < 0) {
      close(guard[1]);
      throw Error("无法启动 " + soffice.string() + ": " + std::generic_category().message(fork_error));
    }
    setpgid(pid, pid);  // also here, so that a kill of the group cannot come before it exists
    std::lock_guard lock(process_mutex_);
    pid_ = pid;
    guard_fd_ = guard[1];
  }

  bool process_exited() {
    std::lock_guard lock(process_mutex_);
    if (pid_ <= 0) return true;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      pid_ = 0;
      return true;
    }
    return false;
  }

  void connect() {
    local_context_ = make_local_context(program_dir_);
    auto resolver = css::bridge::UnoUrlResolver::create(local_context_);
    const rtl::OUString url = to_ou("uno:pipe,name=" + pipe_name_ + ";urp;StarOffice.ComponentContext");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    Reference<css::uno::XComponentContext> remote;
    while (!remote.is()) {
      try {
        remote.set(resolver->resolve(url), UNO_QUERY_THROW);
      } catch (const css::connection::NoConnectException&) {
        if (process_exited()) throw Error("LibreOffice 启动后立即退出");
        if (std::chrono::steady_clock::now() > deadline) throw Error("LibreOffice 启动超时");
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      } catch (const css::uno::Exception& e) {
        throw Error("无法连接 LibreOffice: " + describe(e));
      }
    }
    try {
      desktop_ = css::frame::Desktop::create(remote);
      loader_.set(desktop_, UNO_QUERY_THROW);
    } catch (const css::uno::Exception& e) {
      throw Error("无法连接 LibreOffice: " + describe(e));
    }
  }

  // The socket of the instance's pipe, which an instance that was ended leaves behind.
  void remove_pipe_socket() {
    if (pipe_name_.empty()) return;
    const std::string name = "OSL_PIPE_" + std::to_string(getuid()) + "_" + pipe_name_;
    for (const fs::path& folder : pipe_folders()) {
      std::error_code ec;
      if (fs::is_socket(folder / name, ec)) fs::remove(folder / name, ec);
    }
  }

  void ensure_running() {
    if (!desktop_.is() || process_exited()) throw Error("LibreOffice 已退出");
  }

  // Releases the bridge, waits for the process to end (after terminate() when graceful),
  // stops its process group by force when it does not, and removes the profile folder.
  void shut_down(bool graceful) {
    loader_.clear();
    desktop_.clear();
    if (local_context_.is()) {
      try {
        Reference<css::lang::XComponent> local(local_context_, UNO_QUERY);
        if (local.is()) local->dispose();
      } catch (const css::uno::Exception&) {
        // Disposing of a context whose bridge has died can fail; it is released all the same.
      }
      local_context_.clear();
    }
    if (pid_ > 0) {
      const pid_t group = pid_;
      using clock = std::chrono::steady_clock;
      const auto start = clock::now();
      const auto grace = graceful ? std::chrono::seconds(10) : std::chrono::seconds(0);
      bool terminated = false;
      while (!process_exited()) {
        const auto waited = clock::now() - start;
        if (waited >= grace + std::chrono::seconds(3)) {
          std::lock_guard lock(process_mutex_);
          kill(-pid_, SIGKILL);
          waitpid(pid_, nullptr, 0);
          pid_ = 0;
          break;
        }
        if (!terminated && waited >= grace) {
          std::lock_guard lock(process_mutex_);
          kill(-pid_, SIGTERM);
          terminated = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (group > 0) await_group_end(group);
    }
    if (guard_fd_ >= 0) {
      close(guard_fd_);
      guard_fd_ = -1;
    }
    remove_pipe_socket();
    if (!profile_dir_.empty()) {
      std::error_code ec;
      fs::remove_all(profile_dir_, ec);
      profile_dir_.clear();
    }
  }

  fs::path program_dir_;
  fs::path profile_dir_;
  std::string pipe_name_;
  std::mutex process_mutex_;  // guards pid_ against interrupt() from another thread
  pid_t pid_ = 0;
  int guard_fd_ = -1;  // the guardian's pipe, closed once the instance has ended
  bool visible_ = false;
  bool display_alerts_ = false;
  Reference<css::uno::XComponentContext> local_context_;
  Reference<css::frame::XDesktop2> desktop_;
  Reference<css::frame::XComponentLoader> loader_;
};

}  // namespace
}  // namespace tabulor::office

extern "C" __attribute__((visibility("default"))) tabulor::office::Application* tabulor_office_uno_start(
    const tabulor::office::LibreOfficeOptions* options, std::string* reason) {
  namespace fs = std::filesystem;
  try {
    fs::path program_dir = options->program_dir.empty() ? tabulor::office::uno_library_dir()
                                                        : options->program_dir;
    return new tabulor::office::UnoApplication(program_dir, options->profile_parent);
  } catch (const std::exception& e) {
    if (reason) *reason = e.what();
  } catch (const com::sun::star::uno::Exception& e) {
    if (reason) *reason = tabulor::office::describe(e);
  }
  return nullptr;
}
