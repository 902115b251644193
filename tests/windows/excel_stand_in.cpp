// A stand-in for a spreadsheet application's automation server, for the conversion tests
// under Wine: an in-process COM server that the checks register under a ProgID
// ("Excel.Application", "et.Application" or "ket.Application"). It implements through
// IDispatch exactly the members the conversion uses:
//   Application: Visible, DisplayAlerts (put), Workbooks (get), Application (get), Quit
//   Workbooks:   Open(Filename) -> Workbook
//   Workbook:    SaveAs(Filename, FileFormat:=51), Close
// SaveAs writes a real xlsx with our own writer: one sheet holding the source file's name
// and size. A source whose name contains "打不开" cannot be opened, and a target under a
// folder whose name contains "存不了" cannot be saved; both fail as Excel does, with
// DISP_E_EXCEPTION. Every call, and the release of the last object, is appended as one
// line to the log file named by TABULOR_STAND_IN_LOG, so a test can check the order.
#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "xlsx/writer.h"

namespace {

// {6B1E1C44-3F0B-4E0C-9C8D-2D2A5B7A51E0}
const CLSID kStandInClsid = {0x6b1e1c44, 0x3f0b, 0x4e0c, {0x9c, 0x8d, 0x2d, 0x2a, 0x5b, 0x7a, 0x51, 0xe0}};

// Counts live Object instances: the constructor raises it and the destructor lowers it. The static
// factory is not in the count. DllCanUnloadNow reads it too.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};
std::mutex g_log_mutex;

// Goes through a path because u8string converts wide text to UTF-8; the char8_t units are then
// copied into a plain string for the log and the cells.
std::string utf8(const std::wstring& w) {
  const std::u8string u8 = std::filesystem::path(w).u8string();
  return std::string(u8.begin(), u8.end());
}

// The file is opened in append mode and closed again for each line, so earlier lines are already
// written if the process ends abruptly. Binary mode keeps the line end a bare LF. With the
// variable unset, nothing is logged and the calls work as before.
void log_line(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  const wchar_t* name = _wgetenv(L"TABULOR_STAND_IN_LOG");
  if (name == nullptr) return;
  std::ofstream f(std::filesystem::path(name), std::ios::app | std::ios::binary);
  f << line << "\n";
}

// Members and argument names share one numbering, since GetIDsOfNames looks up both in the same
// table. The ids run from 1 (kVisible) to 10 (kFileFormat), clear of the negative ids COM
// reserves, such as DISPID_UNKNOWN (-1) and DISPID_PROPERTYPUT (-3).
enum DispId : DISPID {
  kVisible = 1,
  kDisplayAlerts,
  kWorkbooks,
  kApplication,
  kQuit,
  kOpen,
  kSaveAs,
  kClose,
  kFilename,
  kFileFormat,
};

struct Member {
  const wchar_t* name;
  DISPID id;
};
// One table serves all three kinds, so a name resolves on any object. Open asked of the
// application yields 6, and only Invoke then refuses it with DISP_E_MEMBERNOTFOUND.
const Member kMembers[] = {{L"Visible", kVisible},     {L"DisplayAlerts", kDisplayAlerts},
                           {L"Workbooks", kWorkbooks}, {L"Application", kApplication},
                           {L"Quit", kQuit},           {L"Open", kOpen},
                           {L"SaveAs", kSaveAs},       {L"Close", kClose},
                           {L"Filename", kFilename},   {L"FileFormat", kFileFormat}};

// The two strings belong to the caller once this returns, and the caller frees them. A caller may
// pass no EXCEPINFO and still gets the error code.
HRESULT fail(EXCEPINFO* info, const wchar_t* text) {
  if (info != nullptr) {
    *info = EXCEPINFO{};
    info->scode = E_FAIL;
    info->bstrSource = SysAllocString(L"Stand-in");
    info->bstrDescription = SysAllocString(text);
  }
  return DISP_E_EXCEPTION;
}

// One IDispatch object; what it is (application, workbooks, workbook) is its kind.
class Object final : public IDispatch {
 public:
  enum class Kind { Application, Workbooks, Workbook };
  // A new object starts with one reference, held by its creator, who must hand it on through
  // return_object or release it.
  Object(Kind kind, std::wstring source = {}) : kind_(kind), source_(std::move(source)) { ++g_objects; }
  ~Object() {
    // The line is written whenever the count falls to zero, so it can appear again if objects are
    // made afterwards.
    if (--g_objects == 0) log_line("released all");
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied first because refs_ no longer exists after the delete.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Names match without regard to case. An unknown one gets DISPID_UNKNOWN and makes the whole
  // call fail, but the loop goes on so that the remaining ids are still filled in.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      for (const Member& m : kMembers) {
        if (_wcsicmp(names[i], m.name) == 0) ids[i] = m.id;
      }
      if (ids[i] == DISPID_UNKNOWN) {
        log_line("unknown name " + utf8(names[i]));
        hr = DISP_E_UNKNOWNNAME;
      }
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* info, UINT*) override {
    switch (kind_) {
      case Kind::Application: return invoke_application(id, flags, params, result);
      case Kind::Workbooks: return invoke_workbooks(id, flags, params, result, info);
      case Kind::Workbook: return invoke_workbook(id, flags, params, info);
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  // A missing argument, or one that cannot be converted, reads as false.
  static bool bool_arg(const DISPPARAMS* params) {
    VARIANT v;
    VariantInit(&v);
    if (params->cArgs < 1 || FAILED(VariantChangeType(&v, &params->rgvarg[0], 0, VT_BOOL))) return false;
    return v.boolVal != VARIANT_FALSE;
  }
  static std::wstring text_arg(const VARIANT& arg) {
    VARIANT v;
    VariantInit(&v);
    if (FAILED(VariantChangeType(&v, const_cast<VARIANT*>(&arg), 0, VT_BSTR))) return {};
    // The length comes from the BSTR itself, so a null character inside the text does not cut it
    // short.
    std::wstring s(v.bstrVal, SysStringLen(v.bstrVal));
    VariantClear(&v);
    return s;
  }
  // Takes over one reference to the object: it passes to the caller in the result, or is dropped
  // here when the caller wants no result, so the object does not leak.
  static void return_object(VARIANT* result, Object* object) {
    if (result == nullptr) {
      object->Release();
      return;
    }
    VariantInit(result);
    result->vt = VT_DISPATCH;
    result->pdispVal = object;
  }

  HRESULT invoke_application(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
    if ((id == kVisible || id == kDisplayAlerts) && (flags & DISPATCH_PROPERTYPUT)) {
      // Automation passes the new value of a property as a single argument named
      // DISPID_PROPERTYPUT.
      if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) return DISP_E_PARAMNOTOPTIONAL;
      log_line(std::string(id == kVisible ? "Visible=" : "DisplayAlerts=") + (bool_arg(params) ? "true" : "false"));
      return S_OK;
    }
    if (id == kWorkbooks && (flags & DISPATCH_PROPERTYGET)) {
      log_line("Workbooks");
      return_object(result, new Object(Kind::Workbooks));
      return S_OK;
    }
    if (id == kApplication && (flags & DISPATCH_PROPERTYGET)) {
      log_line("Application");
      // return_object gives away a reference, so one is added for the caller first; otherwise the
      // caller's later Release would use up somebody else's.
      AddRef();
      return_object(result, this);
      return S_OK;
    }
    if (id == kQuit && (flags & DISPATCH_METHOD)) {
      log_line("Quit");
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  HRESULT invoke_workbooks(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info) {
    if (id != kOpen || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (params->cArgs < 1) return DISP_E_PARAMNOTOPTIONAL;
    // Positional arguments come last to first: the file name is the last one.
    const std::wstring file = text_arg(params->rgvarg[params->cArgs - 1]);
    // Logged before the checks, so a refused open leaves its line as well.
    log_line("Open " + utf8(file));
    std::error_code ec;
    if (file.find(L"打不开") != std::wstring::npos || !std::filesystem::is_regular_file(file, ec)) {
      return fail(info, L"Cannot open the file.");
    }
    // The workbook keeps only the path; the source's size is not looked up until SaveAs.
    return_object(result, new Object(Kind::Workbook, file));
    return S_OK;
  }

  HRESULT invoke_workbook(DISPID id, WORD flags, DISPPARAMS* params, EXCEPINFO* info) {
    if (id == kClose && (flags & DISPATCH_METHOD)) {
      log_line("Close");
      return S_OK;
    }
    if (id != kSaveAs || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    // SaveAs(Filename, FileFormat:=51): the named argument, then the positional one.
    std::wstring target;
    // Stays -1 when FileFormat is absent or not a number, which the check for 51 then refuses.
    long format = -1;
    UINT named = params->cNamedArgs;
    // Named arguments fill the front of rgvarg and positional ones follow in reverse. For
    // SaveAs(target, FileFormat:=51), cArgs is 2 and named is 1: index 0 gives the format, and
    // index 1, being the last, gives the target. Other positional arguments are passed over.
    for (UINT i = 0; i < params->cArgs; ++i) {
      if (i < named && params->rgdispidNamedArgs[i] == kFileFormat) {
        VARIANT v;
        VariantInit(&v);
        if (SUCCEEDED(VariantChangeType(&v, &params->rgvarg[i], 0, VT_I4))) format = v.lVal;
      } else if (i < named && params->rgdispidNamedArgs[i] == kFilename) {
        target = text_arg(params->rgvarg[i]);
      } else if (i >= named && i == params->cArgs - 1) {
        target = text_arg(params->rgvarg[i]);
      }
    }
    log_line("SaveAs " + utf8(target) + " FileFormat=" + std::to_string(format));
    if (format != 51) return fail(info, L"Only FileFormat 51 is known here.");
    const std::filesystem::path out(target);
    // Only the folder part is searched, so the same characters in the file name itself do not stop
    // the save.
    if (out.parent_path().wstring().find(L"存不了") != std::wstring::npos) return fail(info, L"Cannot save.");
    // A C++ exception must not cross the COM boundary, so a failure in the writer becomes an
    // ordinary automation error.
    try {
      tabulor::xlsx::Writer writer(out, "Sheet1");
      std::error_code ec;
      const auto size = std::filesystem::file_size(source_, ec);
      const std::vector<tabulor::xlsx::CellValue> row = {
          tabulor::xlsx::CellValue::of_text(utf8(std::filesystem::path(source_).filename().wstring())),
          tabulor::xlsx::CellValue::of_number(static_cast<double>(ec ? 0 : size))};
      writer.append_row(row);
      writer.save();
    } catch (const std::exception&) {
      return fail(info, L"Cannot save.");
    }
    return S_OK;
  }

  std::atomic<ULONG> refs_{1};
  Kind kind_;
  // Set for a Workbook alone; empty for the other two kinds.
  std::wstring source_;
};

class Factory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants because the one factory is static and is never deleted through
  // Release.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    log_line("CreateInstance");
    auto* app = new Object(Object::Kind::Application);
    // QueryInterface adds the caller's reference and the Release below drops the creator's. On
    // success one is left; for an unsupported interface none is, and the object deletes itself.
    const HRESULT hr = app->QueryInterface(iid, out);
    app->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock)
      ++g_locks;
    else
      --g_locks;
    return S_OK;
  }
};

Factory g_factory;

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (clsid != kStandInClsid) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  // S_FALSE keeps the DLL loaded while an object lives or a server lock is held, since its code
  // may still be called.
  return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}
