// tabulor-convert: the xls-to-xlsx conversion of the main window without a window, for
// batch use, the benchmark and the end-to-end tests. The two folders become the window's
// folder variables, so the same checks, steps and messages apply as in the program. A
// file that cannot be opened is reported and skipped, as if the question had been
// answered Yes.
//
// Exit status: 0 when every listed file was converted, 1 when a file was skipped or the
// job ended on a failure, 2 on wrong usage.
#include <cstddef>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "jobs/window_access.h"
#include "jobs/xls_conversion.h"

namespace {

using namespace tabulor;

constexpr std::string_view kHelp =
    "用法 / usage: tabulor-convert SRC SAVE\n"
    "\n"
    "把 SRC 文件夹(含子文件夹)中的每个 .xls 和 .xlsx 工作簿另存为 .xlsx 到 SAVE 文件夹中的\n"
    "相同相对路径。\n"
    "Saves every .xls and .xlsx workbook under the folder SRC (subfolders included) as an\n"
    ".xlsx workbook at the same relative path under the folder SAVE, through the installed\n"
    "spreadsheet application (Excel through COM on Windows, LibreOffice elsewhere).\n"
    "\n"
    "Prints each file as it goes, then the result. A file that cannot be opened is reported\n"
    "and skipped. Exit status: 0 all converted, 1 something failed, 2 wrong usage.\n";

// The window as a console: the status line goes to stdout, every message box to stderr.
class ConsoleWindow final : public jobs::WindowAccess {
 public:
  std::map<std::string, std::string, std::less<>> vars;
  int failures = 0;

  std::string get_var(std::string_view name) override {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  }
  bool get_bool_var(std::string_view name) override { return get_var(name) == "1"; }
  void set_var(std::string_view name, std::string_view value) override {
    vars[std::string(name)] = std::string(value);
    if (name == "sVarLblShowFilePath") std::cout << value << std::endl;
  }
  std::string widget_text(std::string_view) override { return {}; }
  void set_widget_option(std::string_view, std::string_view, std::string_view) override {}

  bool show_message(jobs::MessageBox kind, std::string_view title, std::string_view message) override {
    ++failures;
    std::cerr << title << ' ' << message << '\n';
    if (kind == jobs::MessageBox::YesNo) {
      std::cerr << "  跳过 / skipped: " << get_var("sVarLblShowFilePath") << '\n';
      return true;
    }
    return true;
  }
  void set_progress(std::size_t, std::size_t) override {}
};

int run(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    std::cout << kHelp;
    return 0;
  }
  if (args.size() != 2) {
    std::cerr << kHelp;
    return 2;
  }
  ConsoleWindow window;
  window.vars["sVarLblSrcFolder"] = args[0];
  window.vars["sVarLblSaveFolder"] = args[1];
  try {
    jobs::run_btnXlsToXlsx_click(window);
  } catch (const std::exception& e) {
    // What the program would show in its "Err Message:" box.
    std::cerr << jobs::kConversionErrorTitle << ' ' << e.what() << '\n';
    return 1;
  }
  return window.failures == 0 ? 0 : 1;
}

}  // namespace

#ifdef _WIN32
// Wide arguments, so that Chinese folder names arrive intact.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args = tabulor::platform::utf8_arguments(argc, argv);
  args.erase(args.begin());  // the program's own name
  return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
