// The spreadsheet application through COM automation, late-bound: the object is created by
// ProgID and every member is reached through IDispatch by name (GetIDsOfNames + Invoke),
// so any application registered under the ProgID serves, whatever its type library.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "office/application.h"

namespace tabulor::office {

namespace {

// Converts in two passes, the first only to learn the length. The size is passed explicitly
// because a string_view need not end in a null, and so no terminator is counted in the result.
std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// A negative length means the text runs to its null. The converted size then includes that null,
// which is dropped at the end: L"Open" gives 5 bytes and returns 4. A null pointer, which is how
// an absent BSTR arrives, gives an empty string.
std::string to_utf8(const wchar_t* wide, int length = -1) {
  if (wide == nullptr || length == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, length, out.data(), n, nullptr, nullptr);
  if (length < 0 && !out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

std::string hresult_text(HRESULT hr) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the pointer
  // passed here, hence the cast; the buffer has to go back through LocalFree. IGNORE_INSERTS is
  // needed because no insert arguments are supplied.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) {
    text = to_utf8(buffer, static_cast<int>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  }
  if (buffer != nullptr) LocalFree(buffer);
  char code[16];
  wsprintfA(code, "0x%08lX", static_cast<unsigned long>(hr));
  return text.empty() ? std::string(code) : text + " (" + code + ")";
}

// The application process has gone or cannot be reached: no question about the file can
// help, so these are failures of the application, not of the file.
bool application_gone(HRESULT hr) {
  // RPC failures are Win32 codes, so they are wrapped into HRESULT form before they can be
  // compared with what a COM call returns.
  return hr == RPC_E_DISCONNECTED || hr == RPC_E_SERVERFAULT || hr == CO_E_SERVER_EXEC_FAILURE ||
         hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) || hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED);
}

// A VARIANT that clears itself.
struct Variant {
  VARIANT v;
  Variant() { VariantInit(&v); }
  ~Variant() { VariantClear(&v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;

  // The setters initialise their target without clearing it first, so it must not already own a
  // string or an object, or that would leak.
  static void set_bool(VARIANT& out, bool value) {
    VariantInit(&out);
    out.vt = VT_BOOL;
    // Automation's true is -1, all bits set, so the bool cannot simply be assigned.
    out.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  }
  static void set_int(VARIANT& out, long value) {
    VariantInit(&out);
    out.vt = VT_I4;
    out.lVal = value;
  }
  static void set_string(VARIANT& out, const std::wstring& value) {
    VariantInit(&out);
    out.vt = VT_BSTR;
    // Allocates a BSTR copy that the VARIANT then owns; it stays allocated until someone calls
    // VariantClear on it.
    out.bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  }
};

// An owned IDispatch reference.
class Dispatch {
 public:
  Dispatch() = default;
  explicit Dispatch(IDispatch* p) : p_(p) {}  // takes over one reference
  ~Dispatch() { reset(); }
  Dispatch(Dispatch&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Dispatch& operator=(Dispatch&& other) noexcept {
    // Without this test, assigning an object to itself would release its reference and leave it
    // empty.
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  Dispatch(const Dispatch&) = delete;
  Dispatch& operator=(const Dispatch&) = delete;

  IDispatch* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }

 private:
  IDispatch* p_ = nullptr;
};

// The outcome of one IDispatch::Invoke: its HRESULT and, on failure, the reason in words.
struct Call {
  HRESULT hr = S_OK;
  std::string reason;
  bool ok() const { return SUCCEEDED(hr); }
};

// Invokes member on object. names[0] is the member; names[1..] name the named arguments,
// whose values come first in args (IDispatch takes arguments last to first, named ones
// before positional ones). A property put passes its value as the one named argument
// DISPID_PROPERTYPUT.
Call invoke(IDispatch* object, WORD flags, const std::vector<std::wstring>& names, std::vector<VARIANT>& args,
            std::size_t named_count, VARIANT* result) {
  Call call;
  std::vector<LPOLESTR> name_ptrs;
  // GetIDsOfNames takes non-const pointers but only reads the names. The pointers stay valid
  // because the names vector outlives the call.
  for (const auto& n : names) name_ptrs.push_back(const_cast<LPOLESTR>(n.c_str()));
  std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
  // The member and its argument names are looked up together, since argument IDs have meaning only
  // for that member. One unknown name fails the whole lookup, and nothing is invoked.
  call.hr = object->GetIDsOfNames(IID_NULL, name_ptrs.data(), static_cast<UINT>(name_ptrs.size()), LOCALE_USER_DEFAULT,
                                  ids.data());
  if (FAILED(call.hr)) {
    call.reason = "没有成员 " + to_utf8(names[0].c_str()) + ": " + hresult_text(call.hr);
    return call;
  }
  std::vector<DISPID> named_ids;
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    named_ids.push_back(DISPID_PROPERTYPUT);
  } else {
    // For SaveAs with FileFormat, ids holds two entries and only the second is passed on as a
    // named argument.
    for (std::size_t i = 1; i < ids.size(); ++i) named_ids.push_back(ids[i]);
  }
  // The caller states how many leading values in args are named, and this must agree with the IDs
  // gathered: 1 for a property put or for SaveAs with FileFormat, 0 for a call with the member
  // name alone.
  if (named_ids.size() != named_count) {
    call.hr = E_INVALIDARG;
    call.reason = "bad named arguments";
    return call;
  }
  DISPPARAMS params{};
  params.rgvarg = args.empty() ? nullptr : args.data();
  params.cArgs = static_cast<UINT>(args.size());
  params.rgdispidNamedArgs = named_ids.empty() ? nullptr : named_ids.data();
  params.cNamedArgs = static_cast<UINT>(named_ids.size());
  EXCEPINFO info{};
  UINT arg_error = 0;
  call.hr = object->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &info, &arg_error);
  if (call.hr == DISP_E_EXCEPTION) {
    // A server may put off filling in the error details until asked, so this has to run before the
    // description is read.
    if (info.pfnDeferredFillIn != nullptr) info.pfnDeferredFillIn(&info);
    std::string description = to_utf8(info.bstrDescription);
    // A server reports its error in either scode or wCode and leaves the other zero.
    HRESULT code = info.scode != 0 ? info.scode : static_cast<HRESULT>(info.wCode);
    call.reason = description.empty() ? hresult_text(code) : description;
    // Passes the server's own failure code up in place of the general DISP_E_EXCEPTION, so that
    // open can test it with application_gone. With only a wCode, hr stays DISP_E_EXCEPTION and the
    // call still counts as failed.
    if (FAILED(info.scode)) call.hr = info.scode;
  } else if (FAILED(call.hr)) {
    call.reason = hresult_text(call.hr);
  }
  // The three strings belong to the caller once Invoke returns. They are null when no exception
  // was reported, and SysFreeString accepts null.
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  return call;
}

// Invoke leaves the arguments with its caller, and a vector of plain VARIANTs frees nothing by
// itself. Callers that pass strings therefore run this before they look at the outcome, since a
// throw would skip it.
void clear_all(std::vector<VARIANT>& args) {
  for (auto& a : args) VariantClear(&a);
}

Call put_bool(IDispatch* object, const wchar_t* property, bool value) {
  std::vector<VARIANT> args(1);
  Variant::set_bool(args[0], value);
  Call call = invoke(object, DISPATCH_PROPERTYPUT, {property}, args, 1, nullptr);
  clear_all(args);
  return call;
}

// A property or a method without arguments that returns an object.
Call get_object(IDispatch* object, const wchar_t* member, WORD flags, Dispatch& out) {
  std::vector<VARIANT> args;
  Variant result;
  Call call = invoke(object, flags, {member}, args, 0, &result.v);
  if (call.ok()) {
    if (result.v.vt == VT_DISPATCH && result.v.pdispVal != nullptr) {
      // Two owners are about to release this pointer, result when it goes out of scope and out
      // later, so a second reference is needed.
      result.v.pdispVal->AddRef();
      out = Dispatch(result.v.pdispVal);
    } else {
      // A call that succeeded but returned no object is turned into a failure, so callers need
      // only test ok() before using out.
      call.hr = E_NOINTERFACE;
      call.reason = to_utf8(member) + " 没有返回对象";
    }
  }
  return call;
}

class ComWorkbook final : public Workbook {
 public:
  explicit ComWorkbook(Dispatch workbook) : workbook_(std::move(workbook)) {}

  void save_as_xlsx(const std::filesystem::path& path) override {
    // SaveAs(path, FileFormat:=51): only the file name as a positional argument, the
    // format as the named argument FileFormat.
    std::vector<VARIANT> args(2);
    Variant::set_int(args[0], 51);                 // FileFormat, named: first
    Variant::set_string(args[1], path.wstring());  // Filename, positional
    Call call = invoke(workbook_.get(), DISPATCH_METHOD, {L"SaveAs", L"FileFormat"}, args, 1, nullptr);
    clear_all(args);
    if (!call.ok()) throw Error("SaveAs 失败: " + call.reason);
  }

  void close() override {
    std::vector<VARIANT> args;
    Call call = invoke(workbook_.get(), DISPATCH_METHOD, {L"Close"}, args, 0, nullptr);
    if (!call.ok()) throw Error("Close 失败: " + call.reason);
    // Reached only when Close succeeded. After a failure the reference is kept until this object
    // is destroyed.
    workbook_.reset();
  }

 private:
  Dispatch workbook_;
};

class ComApplication final : public Application {
 public:
  ComApplication(std::string prog_id, Dispatch app) : prog_id_(std::move(prog_id)), app_(std::move(app)) {}

  ~ComApplication() override {
    // A destructor must not let an exception out, or the program would terminate. After an earlier
    // quit() this call returns at once, because app_ is already empty.
    try {
      quit();
    } catch (const Error&) {
      // Released all the same.
    }
  }

  std::string name() const override { return prog_id_; }

  void set_visible(bool visible) override {
    Call call = put_bool(live(), L"Visible", visible);
    if (!call.ok()) throw Error("Visible: " + call.reason);
  }

  void set_display_alerts(bool display_alerts) override {
    Call call = put_bool(live(), L"DisplayAlerts", display_alerts);
    if (!call.ok()) throw Error("DisplayAlerts: " + call.reason);
  }

  std::unique_ptr<Workbook> open(const std::filesystem::path& path) override {
    Dispatch workbooks;
    Call call = get_object(live(), L"Workbooks", DISPATCH_PROPERTYGET, workbooks);
    if (!call.ok()) throw Error("Workbooks: " + call.reason);

    std::vector<VARIANT> args(1);
    Variant::set_string(args[0], path.wstring());
    Variant result;
    call = invoke(workbooks.get(), DISPATCH_METHOD, {L"Open"}, args, 0, &result.v);
    clear_all(args);
    if (!call.ok()) {
      // The order of the two throws matters: a lost application is a plain Error, while other
      // failures of Open are blamed on the file as OpenError. As OpenError derives from Error, a
      // caller that tells them apart must catch it first.
      if (application_gone(call.hr)) throw Error("Workbooks.Open: " + call.reason);
      throw OpenError("Workbooks.Open: " + call.reason);
    }
    if (result.v.vt != VT_DISPATCH || result.v.pdispVal == nullptr) throw OpenError("Workbooks.Open 没有返回工作簿");
    // The workbook takes its own reference, because result releases the one it holds on return.
    result.v.pdispVal->AddRef();
    return std::make_unique<ComWorkbook>(Dispatch(result.v.pdispVal));
  }

  void quit() override {
    if (!app_) return;
    // excel.Application.Quit()
    Dispatch application;
    Call call = get_object(app_.get(), L"Application", DISPATCH_PROPERTYGET, application);
    if (call.ok()) {
      std::vector<VARIANT> args;
      call = invoke(application.get(), DISPATCH_METHOD, {L"Quit"}, args, 0, nullptr);
    }
    // Both references are dropped before the outcome is checked, so the application is let go even
    // when Quit failed. app_ is then empty, which makes a second quit() do nothing and live()
    // throw.
    application.reset();
    app_.reset();
    if (!call.ok()) throw Error("Application.Quit: " + call.reason);
  }

 private:
  // Calls that need the application get their pointer here, so using it after quit() ends in an
  // Error instead of a null pointer reaching invoke.
  IDispatch* live() const {
    if (!app_) throw Error(prog_id_ + " 已退出");
    return app_.get();
  }

  std::string prog_id_;
  Dispatch app_;
};

}  // namespace

ThreadScope::ThreadScope() {
  // S_FALSE (already initialised on this thread) also needs its CoUninitialize;
  // RPC_E_CHANGED_MODE (initialised otherwise) does not.
  initialised_ = SUCCEEDED(CoInitialize(nullptr));
}

ThreadScope::~ThreadScope() {
  // Each successful CoInitialize needs one CoUninitialize on the same thread. Applications and
  // workbooks must be destroyed before this runs, as their destructors still make COM calls.
  if (initialised_) CoUninitialize();
}

std::unique_ptr<Application> create_by_prog_id(std::string_view prog_id) {
  const std::wstring wide = to_wide(prog_id);
  CLSID clsid;
  // An unregistered ProgID and a server that will not start both give nullptr rather than an
  // exception, so a caller can go on to the next ProgID.
  if (FAILED(CLSIDFromProgID(wide.c_str(), &clsid))) return nullptr;
  IDispatch* dispatch = nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IDispatch, reinterpret_cast<void**>(&dispatch))) ||
      dispatch == nullptr)
    return nullptr;
  // CoCreateInstance already handed over one reference, which Dispatch adopts without AddRef.
  return std::make_unique<ComApplication>(std::string(prog_id), Dispatch(dispatch));
}

std::unique_ptr<Application> start_libreoffice(const LibreOfficeOptions&, std::string* reason) {
  if (reason) *reason = "LibreOffice is not used on Windows";
  return nullptr;
}

std::size_t parallel_application_limit() { return 1; }

std::size_t workbook_path_limit() { return 218; }

std::string missing_application_message() { return "该功能需电脑中装有微软office2010及以上版本!"; }

std::string starting_message() { return "正在启动Excel…"; }

}  // namespace tabulor::office
