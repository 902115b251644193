// LibreOffice Calc driven through the UNO C++ API: the application of the conversion where
// there is no COM. Built as a module of its own (see uno_module.h).
//
// One Application is one soffice process (soffice_process.h), reached over its private
// named pipe. Workbooks are loaded hidden and read-only, stored with the "Calc MS Excel
// 2007 XML" filter (the Open XML workbook format) and closed; quit() terminates the
// desktop, waits for the process, and removes the profile folder.
#include <dlfcn.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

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

#include "office/libreoffice/import_filters.h"
#include "office/libreoffice/leftovers.h"
#include "office/libreoffice/soffice_process.h"
#include "office/libreoffice/uno_module.h"

namespace tabulor::office {
namespace {

namespace css = com::sun::star;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace fs = std::filesystem;

std::string to_utf8(const rtl::OUString& text) { return rtl::OUStringToOString(text, RTL_TEXTENCODING_UTF8).getStr(); }

rtl::OUString to_ou(std::string_view utf8) {
  return rtl::OUString(utf8.data(), static_cast<sal_Int32>(utf8.size()), RTL_TEXTENCODING_UTF8);
}

rtl::OUString file_url_of(const fs::path& path) { return to_ou(file_url(path)); }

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
  if (dladdr(reinterpret_cast<void*>(&rtl_uString_new), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  fs::path lib = fs::canonical(info.dli_fname, ec);
  return ec ? fs::path() : lib.parent_path();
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
      storable->storeToURL(file_url_of(temp), args);
    } catch (const css::uno::Exception& e) {
      std::error_code ec;
      fs::remove(temp, ec);
      remove_store_leftovers(temp, since);
      // The bridge to an instance that has died disposes of every object behind it.
      if (css::uno::Any(e).getValueTypeName() == "com.sun.star.lang.DisposedException")
        throw ApplicationEnded("无法保存 " + path.string() + ": " + describe(e));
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
  UnoApplication(const fs::path& program_dir, const fs::path& profile_parent)
      : program_dir_(program_dir), process_(program_dir, profile_parent) {
    try {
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
      document = loader_->loadComponentFromURL(file_url_of(path), "_blank", 0, args);
    } catch (const css::lang::DisposedException& e) {
      throw Error("LibreOffice 已退出: " + describe(e));
    } catch (const css::uno::Exception& e) {
      throw OpenError("无法打开 " + path.string() + ": " + describe(e));
    }
    // A damaged or encrypted file gives no document rather than an exception.
    if (!document.is()) throw OpenError("无法打开 " + path.string());

    const std::string filter = import_filter_of(document);
    if (!is_workbook_import(filter, path)) {
      UnoWorkbook(document).close();
      throw OpenError(path.string() + " 不是电子表格工作簿 (LibreOffice 读作 \"" + filter + "\")");
    }
    return std::make_unique<UnoWorkbook>(std::move(document));
  }

  // Kills the instance's whole process group; the job's call that waits on it then fails
  // with Error. The process is reaped by the job's own thread (or the destructor), which
  // also removes the profile folder.
  void interrupt() override { process_.kill_group(); }
  bool interruptible() const override { return true; }

  void quit() override {
    std::string failure;
    try {
      if (!process_.reaped() && desktop_.is()) desktop_->terminate();
    } catch (const css::lang::DisposedException&) {
      // The bridge goes down with the process, often before the call returns.
    } catch (const css::uno::Exception& e) {
      failure = describe(e);
    }
    shut_down(true);
    if (!failure.empty()) throw Error("LibreOffice 未能正常退出: " + failure);
  }

 private:
  // The name of the import filter LibreOffice loaded document with; empty when it does
  // not say.
  static std::string import_filter_of(const Reference<css::lang::XComponent>& document) {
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
    return filter;
  }

  void connect() {
    local_context_ = make_local_context(program_dir_);
    auto resolver = css::bridge::UnoUrlResolver::create(local_context_);
    const rtl::OUString url = to_ou("uno:pipe,name=" + process_.pipe_name() + ";urp;StarOffice.ComponentContext");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    Reference<css::uno::XComponentContext> remote;
    while (!remote.is()) {
      try {
        remote.set(resolver->resolve(url), UNO_QUERY_THROW);
      } catch (const css::connection::NoConnectException&) {
        if (process_.exited()) throw Error("LibreOffice 启动后立即退出");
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

  void ensure_running() {
    if (!desktop_.is() || process_.exited()) throw Error("LibreOffice 已退出");
  }

  // Releases the bridge, then ends the process (after terminate() when graceful; see
  // SofficeProcess::end).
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
    process_.end(graceful);
  }

  fs::path program_dir_;
  SofficeProcess process_;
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
    fs::path program_dir = options->program_dir.empty() ? tabulor::office::uno_library_dir() : options->program_dir;
    return new tabulor::office::UnoApplication(program_dir, options->profile_parent);
  } catch (const std::exception& e) {
    if (reason) *reason = e.what();
  } catch (const com::sun::star::uno::Exception& e) {
    if (reason) *reason = tabulor::office::describe(e);
  }
  return nullptr;
}
