// tabulor-convert: the xls-to-xlsx conversion of the main window without a window, for
// batch use, the benchmark and the end-to-end tests. The two folders make the same request
// the window makes, so the same checks, steps and messages apply as in the program. A
// file that cannot be opened is reported and skipped, as if the question had been
// answered Yes.
//
// Exit status: 0 when every listed file was converted, 3 when the job finished but skipped
// some, 1 when it ended on a failure, 2 on wrong usage, 130 when an interrupt (Ctrl-C)
// stopped it.
#include <cstddef>
#include <exception>
#include <filesystem>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <variant>

#include "command_line.h"
#include "convert/conversion_job.h"
#include "convert/conversion_texts.h"
#include "jobs/job_window.h"
#include "platform/console.h"
#include "platform/paths.h"

namespace {

using namespace tabulor;

constexpr std::string_view kHelp =
    "用法 / usage: tabulor-convert SRC SAVE\n"
    "       tabulor-convert --version | --help\n"
    "\n"
    "把 SRC 文件夹(含子文件夹)中的每个 .xls 和 .xlsx 工作簿另存为 .xlsx 到 SAVE 文件夹中的\n"
    "相同相对路径。\n"
    "Saves every .xls and .xlsx workbook under the folder SRC (subfolders included) as an\n"
    ".xlsx workbook at the same relative path under the folder SAVE, through the installed\n"
    "spreadsheet application (Excel through COM on Windows, LibreOffice elsewhere).\n"
    "\n"
    "在标准输出逐个打印正在转换的文件,然后是结果行;无法打开的文件写到标准错误并跳过,结束时\n"
    "在标准错误列出跳过的文件。\n"
    "Prints each file on standard output as it goes, then the result line. A file that\n"
    "cannot be converted is reported on standard error and skipped; at the end the skipped\n"
    "files are listed there too.\n"
    "返回值 / exit status:\n"
    "  0  每个文件都已转换 / every file listed was converted\n"
    "  3  已完成,但跳过了无法转换的文件 / done, but files that could not be converted\n"
    "     were skipped\n"
    "  1  转换失败(如无法保存、没有电子表格软件) / the conversion failed (a save failed,\n"
    "     no spreadsheet application, ...)\n"
    "  2  命令行有误 / wrong command line\n"
    "\n"
    "按 Ctrl-C(或 Ctrl-Break、关闭控制台、SIGINT、SIGTERM)时停止转换,删除临时文件,返回 130。\n"
    "Ctrl-C (also Ctrl-Break, closing the console, SIGINT, SIGTERM) stops the conversion:\n"
    "its temporary files are removed, and the exit status is 130.\n"
    "在 Windows 控制台中以宽字符输出中文(任何代码页都能正确显示);重定向到文件或管道时输出 UTF-8。\n"
    "On a Windows console the text is written as wide characters (right in any code page);\n"
    "redirected to a file or a pipe it is UTF-8.\n";

using tools::print;
using tools::print_error;

// The job seam on a terminal: the status line goes to stdout, every message box to stderr;
// the files skipped are kept for the end.
class TerminalWindow final : public jobs::JobWindow {
 public:
  std::vector<std::string> skipped_files;

  void set_status(std::string_view text) override {
    status_ = text;
    print(std::string(text) + "\n");
  }
  void show_update_notice(std::string_view) override {}

  bool show_message(jobs::MessageBox kind, std::string_view title, std::string_view message) override {
    std::string text = std::string(title) + " " + std::string(message) + "\n";
    if (kind == jobs::MessageBox::YesNo) {
      text += "  跳过 / skipped: " + status_ + "\n";
      skipped_files.push_back(status_);
    }
    print_error(text);
    return true;
  }
  using jobs::JobWindow::show_message;
  void set_progress(std::size_t, std::size_t) override {}

 private:
  std::string status_;  // the file in hand
};

int run(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    print(kHelp);
    return tools::kEverythingDone;
  }
  if (args.size() == 1 && args[0] == "--version") {
    print(tools::version_line("tabulor-convert"));
    return tools::kEverythingDone;
  }
  if (args.size() != 2) {
    print_error(kHelp);
    return tools::kWrongUsage;
  }
  TerminalWindow window;
  const auto checked = convert::read_conversion_request(args[0], args[1]);
  if (const auto* refusal = std::get_if<jobs::Message>(&checked)) {
    window.show_message(*refusal);
    return tools::kFailed;
  }
  // An interrupt stops the conversion as the window's stop button does: after the file in
  // hand (its application ended when it waits on one), with its temporary files removed.
  std::stop_source stop;
  bool interrupted = false;
  convert::ConversionOutcome outcome;
  try {
    const platform::StopOnInterrupt interrupts(stop);
    outcome = convert::run_conversion(window, std::get<convert::ConversionRequest>(checked), stop.get_token());
    interrupted = interrupts.interrupted();
  } catch (const std::exception& e) {
    // What the program would show in its "Err Message:" box.
    print_error(std::string(convert::kConversionErrorTitle) + " " + e.what() + "\n");
    return tools::kFailed;
  }
  if (interrupted) {
    print_error("tabulor-convert: 已中断 / interrupted\n");
    return platform::kInterruptedExitStatus;
  }
  if (!outcome.finished) return tools::kFailed;
  tools::report_skipped(window.skipped_files, "无法转换的文件", "file(s) that could not be converted");
  return outcome.skipped() == 0 ? tools::kEverythingDone : tools::kSomeSkipped;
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
