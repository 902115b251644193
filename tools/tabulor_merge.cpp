// tabulor-merge: the merge of the main window without a window, for batch use, the
// benchmark and the end-to-end tests. The options fill the same merge form the window
// fills, so the same checks, request, engine and messages apply as in the program.
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <variant>

#include "command_line.h"
#include "jobs/job_window.h"
#include "merge/merge_engine.h"
#include "merge/merge_request.h"
#include "platform/console.h"
#include "platform/heap.h"
#include "platform/paths.h"

namespace {

using namespace tabulor;

// Plain text that run() prints for --help. The options are recognised by the chain of comparisons
// in run(), which never reads this text, so an option added or changed there has to be changed
// here by hand, in both languages.
constexpr std::string_view kHelp =
    "用法 / usage: tabulor-merge SRC SAVE [选项 / options]\n"
    "\n"
    "把 SRC 文件夹(含子文件夹)中的每个 .xlsx 工作簿合并到 SAVE 文件夹中的 \"合并结果.xlsx\"。\n"
    "Merges every .xlsx workbook under the folder SRC (subfolders included) into\n"
    "\"合并结果.xlsx\" in the folder SAVE.\n"
    "\n"
    "  --sheet N             每个工作簿只取第 N 个工作表(不足 N 个时取全部)\n"
    "                        take only the N-th worksheet of each workbook (all of them\n"
    "                        when it has fewer than N)\n"
    "  --sheet-name NAME     只取名为 NAME 的工作表(没有时取全部)\n"
    "                        take only the sheet named NAME (all sheets when there is none)\n"
    "                        不给这两项时取所有工作表 / without either: every worksheet\n"
    "  --ranges TEXT         只取这些单元格区域,如 A1:C3,E:F,2:40\n"
    "                        take only these cell ranges, e.g. A1:C3,E:F,2:40\n"
    "                        不给时取所有已使用单元格 / without it: the used cells\n"
    "  --header N            每个工作表前 N 行是表头,只保留第一个工作表的表头\n"
    "                        the first N rows of each sheet are a header, kept only from\n"
    "                        the first sheet merged (without it: no header rows)\n"
    "  --add-file-name       每行末尾加上工作簿文件名 / add the workbook's file name to every row\n"
    "  --add-sheet-name      每行末尾加上工作表名 / add the sheet's name to every row\n"
    "  --add-row-number      添加原行号列:在文件名列和工作表名列之后加上该行在源工作表中的行号\n"
    "                        add the row's number in its source sheet, after the file-name\n"
    "                        and sheet-name columns\n"
    "  --file-name-with-folder\n"
    "                        文件名含子文件夹:文件名列写相对于 SRC 的路径(如 2023/一月.xlsx)\n"
    "                        the file-name column holds the path below SRC (2023/一月.xlsx)\n"
    "                        instead of the file's name alone\n"
    "  --layout L            stacked    纵向堆叠(默认) / rows stacked (default)\n"
    "                        transverse 横向并排 / the sheets' rows side by side\n"
    "                        per-sheet  每个工作表一行 / one row per sheet\n"
    "  --align-by-header     按表头名称对齐列:每个工作表的列按表头文字放到结果的同名列下,\n"
    "                        新的列名依次加在后面,缺少的列留空(需要 --header N 和 stacked)\n"
    "                        line columns up by their header names: every sheet's columns go\n"
    "                        under the result column of the same header text, new names are\n"
    "                        added after the others, missing ones stay empty (needs\n"
    "                        --header N and the stacked layout)\n"
    "  --all-kinds           同时合并xls/xlsm/csv:也取 .xlsm、.xltx、.xltm(与 .xlsx 同一格式,\n"
    "                        宏不运行)、.xls(Excel 97-2003 及 5.0/95 工作簿,取保存的值和公式结果)\n"
    "                        和 .csv(一个文件一个工作表,以文件名命名;编码按 BOM,否则 UTF-8,\n"
    "                        否则 GBK;纯数字成为数字,日期成为日期,其余保持原文本)\n"
    "                        also merge .xlsm, .xltx, .xltm (the .xlsx package; macros are not\n"
    "                        run), .xls (Excel 97-2003 and 5.0/95 workbooks: stored values and\n"
    "                        formula results) and .csv (one sheet per file, named after it;\n"
    "                        encoding by byte-order mark, else UTF-8, else GBK; plain numbers\n"
    "                        become numbers, dates dates, the rest stays text as written)\n"
    "  --report              生成合并清单:结果之后加一个工作表\"合并清单\",SRC 下的每个文件一行:\n"
    "                        相对路径、类型、处理结果(合并 / 跳过及原因 / 未合并及原因)、取的\n"
    "                        工作表、合并的行数及其在结果中的位置、截断的单元格\n"
    "                        add a sheet \"合并清单\" after the result: one row per file under\n"
    "                        SRC with its path, kind, what became of it (merged, skipped and\n"
    "                        why, not merged and why), the sheets taken, the rows it gave and\n"
    "                        where they lie in the result, and the cells whose text was cut\n"
    "  --jobs N              读取工作簿的线程数(默认:全部核心;1 为单线程)\n"
    "                        threads reading workbooks (default: all cores; 1: one thread)\n"
    "  --stop-on-unreadable  遇到无法打开的工作簿时停止(默认:跳过并警告)\n"
    "                        stop at a workbook that cannot be opened (default: skip it\n"
    "                        with a warning)\n"
    "  --version             显示版本 / show the version\n"
    "  -h, --help            显示本帮助 / show this help\n"
    "\n"
    "合并完成时在标准输出打印结果行,然后是保存的文件(行数超出一个工作表时还有其余行所在的\n"
    "工作表);跳过的文件和其他提示写到标准错误。失败时把原因写到标准错误。\n"
    "When the merge is done it prints the result line on standard output, then the file it\n"
    "saved (and, when the rows did not fit on one worksheet, the sheets they continued on);\n"
    "the files it skipped and its other notices go to standard error, as does the reason of\n"
    "a failure.\n"
    "返回值 / exit status:\n"
    "  0  每个工作簿都已合并 / every workbook listed was merged\n"
    "  3  已合并并保存,但跳过了无法打开的工作簿 / merged and saved, but workbooks that\n"
    "     could not be opened were skipped\n"
    "  1  合并失败,未保存 / the merge failed, nothing saved\n"
    "  2  命令行有误 / wrong command line\n"
    "按 Ctrl-C(或 Ctrl-Break、关闭控制台、SIGINT、SIGTERM)时停止合并,删除临时文件,原有的\n"
    "合并结果保持不变,返回 130。\n"
    "Ctrl-C (also Ctrl-Break, closing the console, SIGINT, SIGTERM) stops the merge: its\n"
    "temporary file is removed, an earlier result stays as it was, and the exit status is 130.\n"
    "在 Windows 控制台中以宽字符输出中文(任何代码页都能正确显示);重定向到文件或管道时输出 UTF-8。\n"
    "On a Windows console the text is written as wide characters (right in any code page);\n"
    "redirected to a file or a pipe it is UTF-8.\n";

using tools::print;
using tools::print_error;

// The job seam on a terminal: messages go to standard error, and the progress bar is drawn
// there when it is a terminal. The note after the result (where it was saved) is kept for
// the end, and so are the files the merge skipped.
class TerminalWindow : public jobs::JobWindow {
 public:
  // The question is asked about standard error, not standard output, because the bar is written
  // there. With standard output redirected to a file, the bar still shows as long as standard
  // error is a terminal.
  TerminalWindow() : tty_(platform::is_terminal(platform::StandardStream::Error)) {}

  // Keeps a copy, because the view may not outlive the call. show_message() reads it later, both
  // to name the file a question is about and to record it as skipped, so it must hold that file
  // before the question comes.
  void set_status(std::string_view text) override { status_ = text; }
  // Each call replaces the earlier note, so run() prints the last one given.
  void set_status_note(std::string_view note, std::string_view aside) override {
    saved_note = std::string(note) + std::string(aside);
  }
  void show_update_notice(std::string_view) override {}

  // Nobody is asked anything: the two question kinds, YesNo and OkCancel, are answered from
  // stop_on_unreadable. True means go on without this file, false means stop. Other kinds are only
  // printed and return true.
  bool show_message(jobs::MessageBox kind, std::string_view title, std::string_view message) override {
    // The bar's line has no newline while it is unfinished, so without this the message would be
    // written on the end of it.
    end_bar();
    std::string text;
    // Only a YesNo message gets the current file in front; an OkCancel message is printed without
    // it, though its file is still recorded below.
    if (kind == jobs::MessageBox::YesNo) text += status_ + ":\n";
    text.append(title).append(" ").append(message).append("\n");
    if (kind == jobs::MessageBox::YesNo || kind == jobs::MessageBox::OkCancel)
      text += stop_on_unreadable ? "已停止 / stopped.\n" : "已跳过 / skipped.\n";
    print_error(text);
    if (kind == jobs::MessageBox::YesNo || kind == jobs::MessageBox::OkCancel) {
      // Recorded only when the answer is to go on. When the merge is told to stop, the file counts
      // as the reason for stopping, not as skipped.
      if (!stop_on_unreadable) skipped_files.push_back(status_);
      return !stop_on_unreadable;
    }
    return true;
  }
  using jobs::JobWindow::show_message;

  void set_progress(std::size_t done, std::size_t total) override {
    // Besides keeping bars out of log files, this guards the division below against a total of
    // zero.
    if (!tty_ || total == 0) return;
    constexpr std::size_t kWidth = 40;
    // Multiplies before dividing, since done / total alone would be 0 until the end. For 3 of 7
    // this is 3 * 40 / 7 = 17, giving 17 '#' and 23 dots. It relies on done not exceeding total:
    // otherwise kWidth - filled would wrap round to a huge unsigned count.
    const std::size_t filled = done * kWidth / total;
    // The carriage return moves back to the start of the line, so each call draws over the
    // previous bar instead of adding a line.
    std::string line = "\r[";
    line.append(filled, '#').append(kWidth - filled, '.');
    line += "] " + std::to_string(done) + "/" + std::to_string(total);
    if (done == total) line += '\n';
    print_error(line);
    // A full bar has just written its own newline, so it no longer counts as shown, and end_bar()
    // will not add an empty line after it.
    bar_shown_ = done < total;
  }

  // Can be called at any time and repeatedly: it writes a newline only when an unfinished bar is
  // on the screen.
  void end_bar() {
    if (bar_shown_) print_error("\n");
    bar_shown_ = false;
  }

  // Set by run() while it reads the options, before the merge starts asking questions.
  bool stop_on_unreadable = false;
  std::string saved_note;                  // "已保存到 <file>", with the sheets the rows continued on
  std::vector<std::string> skipped_files;  // the workbooks skipped, as the merge named them

 private:
  bool tty_;
  bool bar_shown_ = false;
  std::string status_;  // the file in hand
};

// Returns the exit status, so that run() can report a mistake and leave in a single return
// statement.
int usage_error(const std::string& message) {
  print_error("tabulor-merge: " + message + "\n(tabulor-merge --help)\n");
  return tools::kWrongUsage;
}

// What a merge that saved its result says after the result line, on standard error.
void report_warnings(const TerminalWindow& window) {
  tools::report_skipped(window.skipped_files, "无法打开的文件", "workbook(s) that could not be opened");
  // Further warnings about the saved result go here, after the skipped files.
}

// Works in three steps: the arguments fill the form, read_merge_request() turns the form into a
// request or a refusal, and run_merge() carries the request out, reporting through the window. The
// return value is the exit status of the program.
int run(const std::vector<std::string>& args) {
  TerminalWindow window;
  merge::MergeForm form;
  merge::EngineSettings settings;
  std::vector<std::string> folders;
  bool sheet_chosen = false;

  // An index loop is needed because value() below moves i forward when an option takes the next
  // argument as its value.
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> inline_value;
    if (arg.rfind("--", 0) == 0) {
      // Splits at the first '=' only, so --sheet-name=a=b gives the name "a=b". Arguments without
      // a leading "--" stay whole, so a folder name may contain '='.
      if (const auto eq = arg.find('='); eq != std::string::npos) {
        inline_value = arg.substr(eq + 1);
        arg.resize(eq);
      }
    }
    // Takes the text after '=' if there was one, even when empty, else the next argument whatever
    // it looks like: "--sheet-name --report" takes "--report" as the name. Call it at most once
    // per option, since a second call could consume another argument.
    const auto value = [&]() -> std::optional<std::string> {
      if (inline_value) return inline_value;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    const auto needs_value = [&](std::optional<std::string>& out) {
      out = value();
      return out.has_value();
    };
    std::optional<std::string> v;
    if (arg == "-h" || arg == "--help") {
      print(kHelp);
      return tools::kEverythingDone;
    } else if (arg == "--version" && !inline_value) {
      print(tools::version_line("tabulor-merge"));
      return tools::kEverythingDone;
    } else if (arg == "--sheet" || arg == "--sheet-name") {
      // Also refuses the same option given twice. The other options may be repeated, and the last
      // value counts.
      if (sheet_chosen)
        return usage_error("--sheet 与 --sheet-name 只能选一个 / give --sheet or --sheet-name, not both");
      if (!needs_value(v)) return usage_error(arg + " 缺少值 / needs a value");
      sheet_chosen = true;
      if (arg == "--sheet") {
        form.sheets = merge::SheetChoice::Nth;
        // Passed on as typed, like the ranges and the header rows below; nothing in this loop
        // checks these texts.
        form.sheet_number_text = *v;
      } else {
        form.sheets = merge::SheetChoice::ByName;
        form.sheet_name = *v;
      }
    } else if (arg == "--ranges") {
      if (!needs_value(v)) return usage_error("--ranges 缺少值 / needs a value");
      form.cells = merge::CellChoice::Ranges;
      form.range_text = *v;
    } else if (arg == "--header") {
      if (!needs_value(v)) return usage_error("--header 缺少值 / needs a value");
      form.has_header = true;
      form.header_rows_text = *v;
    } else if (arg == "--add-file-name" && !inline_value) {
      form.add_file_name_column = true;
    } else if (arg == "--add-sheet-name" && !inline_value) {
      form.add_sheet_name_column = true;
    } else if (arg == "--align-by-header" && !inline_value) {
      form.align_by_header = true;
    } else if (arg == "--all-kinds" && !inline_value) {
      form.all_kinds = true;
    } else if (arg == "--add-row-number" && !inline_value) {
      form.add_row_number_column = true;
    } else if (arg == "--file-name-with-folder" && !inline_value) {
      form.file_name_with_folder = true;
    } else if (arg == "--report" && !inline_value) {
      form.report = true;
    } else if (arg == "--stop-on-unreadable" && !inline_value) {
      window.stop_on_unreadable = true;
    } else if (arg == "--layout") {
      if (!needs_value(v)) return usage_error("--layout 缺少值 / needs a value");
      // Both flags are assigned each time, so a later --layout fully replaces an earlier one.
      // "stacked" is the case where both are false.
      form.one_row_per_sheet = *v == "per-sheet";
      form.side_by_side = *v == "transverse";
      if (*v != "stacked" && *v != "transverse" && *v != "per-sheet") {
        return usage_error(
            "--layout 只能是 stacked、transverse 或 per-sheet / must be stacked, transverse or per-sheet");
      }
    } else if (arg == "--jobs") {
      // needs_value() must come first, because the other tests read *v. Digits only and at most
      // four of them keep the number within 0 to 9999, so std::stoul below can neither throw nor
      // overflow.
      if (!needs_value(v) || v->empty() || v->find_first_not_of("0123456789") != std::string::npos || v->size() > 4) {
        return usage_error("--jobs 需要一个整数 / needs a whole number");
      }
      settings.workers = static_cast<unsigned>(std::stoul(*v));
    } else if (arg.size() > 1 && arg[0] == '-') {
      // Switches given a value end up here too: --report=yes is refused, and the message names
      // only --report because arg was cut at the '='.
      return usage_error("未知选项 / unknown option " + arg);
    } else {
      // A lone "-" also counts as a folder. The order matters: the first folder is the source, the
      // second the place to save.
      folders.push_back(arg);
    }
  }
  // Checked after the loop, so that --align-by-header may stand before or after --header and
  // --layout.
  if (form.align_by_header && (!form.has_header || form.one_row_per_sheet || form.side_by_side)) {
    return usage_error(
        "--align-by-header 只能与 --header N 和 stacked 布局一起使用 / needs --header N and the stacked layout");
  }
  if (folders.size() != 2) return usage_error("需要两个文件夹 SRC 和 SAVE / needs the two folders SRC and SAVE");
  // Has to wait until --jobs has been read, and comes before the merge starts reading workbooks.
  platform::tune_heap_for_reading(settings.workers);
  form.source_folder = folders[0];
  form.save_folder = folders[1];

  const auto checked = merge::read_merge_request(form);
  if (const auto* refusal = std::get_if<jobs::Message>(&checked)) {
    // This one-argument overload belongs to the base class; the using-declaration in
    // TerminalWindow keeps it visible beside the override.
    window.show_message(*refusal);
    return tools::kFailed;
  }
  // An interrupt stops the merge as the window's stop button does: at its next stop
  // point, with its temporary file removed and nothing saved.
  std::stop_source stop;
  // Declared outside the block so that the result outlives the interrupt handling, which is wanted
  // only while the merge runs.
  merge::MergeOutcome outcome;
  {
    // Must be a named variable: a temporary would be destroyed at the end of this statement,
    // before the merge begins. It is given stop, which is declared earlier and so outlives it.
    const platform::StopOnInterrupt interrupts(stop);
    // std::get cannot throw here, because a refusal has already returned above.
    outcome = merge::run_merge(window, std::get<merge::MergeRequest>(checked), stop.get_token(), settings);
  }
  // A merge that ends early can leave the bar half drawn; this closes its line before more text is
  // written.
  window.end_bar();
  // Tested before the general failure below, because an interrupted merge has an exit status of
  // its own.
  if (outcome.status == merge::MergeStatus::Cancelled) {
    print_error("tabulor-merge: 已中断,未保存 / interrupted, nothing saved\n");
    return platform::kInterruptedExitStatus;
  }
  if (outcome.status != merge::MergeStatus::Done) return tools::kFailed;
  // Apart from help and version, this is all run() itself writes to standard output, so a script
  // can read the result without warnings mixed in.
  print(outcome.message + "\n" + window.saved_note + "\n");
  for (const merge::CutCell& cut : outcome.cut_cells) print_error(merge::cut_cell_text(cut) + "\n");
  // The sheets that shared no header name were listed on standard error by the engine.
  report_warnings(window);
  // The status follows the engine's own count; the names collected by the window serve only the
  // text printed above.
  return outcome.skipped == 0 ? tools::kEverythingDone : tools::kSomeSkipped;
}

}  // namespace

#ifdef _WIN32
// Wide arguments, so that Chinese folder names arrive intact.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args = tabulor::platform::utf8_arguments(argc, argv);
  // run() expects only options and folders, and would otherwise count the program name as a
  // folder.
  args.erase(args.begin());  // the program's own name
  return run(args);
}
#else
// Starting at argv + 1 leaves out the program's name; the arguments are passed on byte for byte,
// without conversion.
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
