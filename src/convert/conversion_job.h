// The xls-to-xlsx conversion job: every .xls and .xlsx workbook that the source folder
// lists is opened in a spreadsheet application and saved again in the Open XML workbook
// format at the same relative path under the save folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>
#include <variant>
#include <vector>

#include "jobs/job_window.h"
#include "office/application.h"

namespace tabulor::convert {

inline constexpr const char* kConversionErrorTitle = "Err Message:";
inline constexpr const char* kSourceFolderMissing = "源文件夹路径不存在,请选选择文件夹!";
inline constexpr const char* kSaveFolderMissing = "保存文件夹路径不存在,请选选择文件夹!";
inline constexpr const char* kOpenFailedQuestion = "无法正确打开该文件,是否跳过并继续？";
inline constexpr const char* kSaveFailed = "保存失败，请检查该路径文件是否被占用!";
inline constexpr const char* kSourceFolderUnreadable = "无法读取源文件夹或其子文件夹,请检查访问权限!";

// Why a file that is skipped could not be converted, shown above the skip question.
inline constexpr const char* kReasonOpen = "电子表格软件无法打开它(文件可能已损坏、已加密或不是Excel工作簿)";
inline constexpr const char* kReasonVanished = "文件已不存在(可能已被移动或删除)";
inline constexpr const char* kReasonBadName = "文件名含有无法识别的字符";
inline constexpr const char* kReasonApplication = "电子表格软件处理该文件时出错";
inline constexpr const char* kReasonSave = "无法保存该文件的转换结果";
inline constexpr const char* kReasonFolder = "无法在保存文件夹中创建它的子文件夹";
inline constexpr const char* kReasonOutside = "该文件的保存位置不在保存文件夹中";

// The reason for a file whose path, or the path of its result, is longer than the
// application takes (limit characters).
std::string path_too_long_reason(std::size_t limit);

// How long the application may take over one file (open, save and close) before it is
// ended, unless the settings file says otherwise ("converttimeout=" seconds).
inline constexpr std::chrono::milliseconds kDefaultFileTimeLimit{120'000};
inline constexpr const char* kFileTimeLimitKey = "converttimeout";

// The time limit that the settings value text gives: whole seconds, at least 1, spaces
// around them allowed; the default for an empty or unreadable value.
std::chrono::milliseconds file_time_limit_from_setting(std::string_view value);

// The reason shown for a file that took longer than limit.
std::string timed_out_reason(std::chrono::milliseconds limit);

// The two folders of a conversion, checked: both exist. Texts as shown in the window; the
// listed files begin with the source folder's text.
struct ConversionRequest {
  std::string source_folder;
  std::string save_folder;
};

// Checks the two folders in order, source first. The request, or the message that refuses it.
std::variant<ConversionRequest, jobs::Message> read_conversion_request(std::string source_folder,
                                                                       std::string save_folder);

// What the job takes from outside it. The defaults are the folder listing and the
// installed spreadsheet application; tests replace them.
struct ConversionEnvironment {
  // The files under folder with one of exts, leaving out the subtrees of skip_folders.
  std::function<std::vector<std::string>(std::string_view folder, const std::vector<std::string>& exts,
                                         const std::vector<std::filesystem::path>& skip_folders)>
      list_files;
  std::function<std::unique_ptr<office::Application>()> start_application;
  std::function<std::string()> missing_application_message;
  // The status line while the application starts; none when empty. The window sets it
  // (installed_starting_message); the command-line tool shows no such line.
  std::function<std::string()> starting_message;
  // Longer than this on one file, and the application is ended (where it can be from
  // another thread), the file is asked about like one that cannot be opened, and the job
  // goes on with a fresh application.
  std::chrono::milliseconds file_time_limit = kDefaultFileTimeLimit;
  // How many applications may convert at once, each on a thread of its own (the office
  // layer's limit for the installed one). A list is shared among up to this many, one for
  // every ten files, since an application's start costs about as much as ten files.
  std::size_t max_applications = 1;
  // The longest full path (UTF-16 units) of a source or a result that the application
  // opens and saves (office::workbook_path_limit); 0 for none. A file beyond it is never
  // handed to the application: it is asked about with path_too_long_reason, as one that
  // cannot be opened, and nothing is made for it.
  std::size_t max_path_length = 0;

  static ConversionEnvironment installed();
};

// The status text while the installed application starts: "正在启动LibreOffice…".
std::string installed_starting_message();

// The conversion of a checked request, on the job runner's thread (which holds the busy
// flag until this returns). The save folder's subtree is not converted when it lies
// inside the source folder, and with both folders the same an .xlsx at the place where a
// listed .xls is saved is that file's earlier result, not a source. A failure of one file
// (it cannot be opened, has vanished, has a name that cannot be read, or the application
// fails on it) asks whether to skip it; the application is started afresh after a failure
// of its own. A save folder that cannot be written, or a result file in use, shows the
// save message and ends the job; the detail of every failure goes to standard error. The
// application is quit and COM or UNO released on every way out, also when an exception
// leaves the job (the runner then reports it). WindowGone ends it quietly. The stop token
// is looked at before every file; a stop requested while a file is in hand ends the
// application at once, so the job ends within moments, with nothing shown.
//
// A list long enough is shared among several applications where the environment allows
// more than one: each converts on a thread of its own, saving under a temporary name
// beside the result, while this thread settles the files in list order (moves a result
// into place, asks about a failure, counts), so that the user sees exactly what one
// application would show. The first application starts at once, together with as many
// more as the files not yet taken repay (more than ten for each); the largest files are
// handed out first, so that no big workbook is left to one application at the end. A "No", a stop or any other way out ends the other
// applications and removes the temporary results that were not moved into place.
void run_conversion(jobs::JobWindow& window, const ConversionRequest& request, std::stop_token stop = {},
                    const ConversionEnvironment& environment = ConversionEnvironment::installed());

// Seconds rounded to two decimals and written with as few decimals as show that value,
// but at least one: 4.27, 12.5, 3.0.
std::string format_seconds(double seconds);

// "成功转换N个文件，耗时S秒!"
std::string conversion_result_text(std::size_t count, double seconds);

// The file's path under the save folder: the save folder joined with the file's path
// relative to the source folder, both taken as paths (a trailing separator or a drive
// root such as "E:\" changes nothing). nullopt when the file does not lie inside the
// source folder, so that the result would not lie inside the save folder.
std::optional<std::filesystem::path> save_path_of(const std::filesystem::path& file,
                                                  const std::filesystem::path& source_folder,
                                                  const std::filesystem::path& save_folder);

// The question for a file that cannot be converted for a reason of its own: the file, the
// reason, then the skip question.
std::string skip_question(std::string_view file, std::string_view reason);

// The output file of a source file at save_file_path: an ".xls" file (the ending compared
// ignoring case) gets an "x" appended in the case of its last letter, "a.xls" -> "a.xlsx",
// "DATA.XLS" -> "DATA.XLSX"; any other name stays as it is.
std::string xlsx_output_path(std::string save_file_path);

}  // namespace tabulor::convert
