// The xls-to-xlsx conversion job: every .xls and .xlsx workbook that the source folder
// lists is opened in a spreadsheet application and saved again in the Open XML workbook
// format at the same relative path under the save folder.
#pragma once

#include <cstddef>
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
  std::function<std::vector<std::string>(std::string_view folder, const std::vector<std::string>& exts)>
      list_files;
  std::function<std::unique_ptr<office::Application>()> start_application;
  std::function<std::string()> missing_application_message;

  static ConversionEnvironment installed();
};

// The conversion of a checked request, on the job runner's thread (which holds the busy
// flag until this returns). Every failure it handles shows its box and ends the job; the
// application is quit and COM or UNO released on every way out, also when an exception
// leaves the job (the runner then reports it). WindowGone ends it quietly. The stop token
// is looked at before every file; a stop requested while a file is in hand ends the
// application at once, so the job ends within moments, with nothing shown.
void run_conversion(jobs::JobWindow& window, const ConversionRequest& request, std::stop_token stop = {},
                    const ConversionEnvironment& environment = ConversionEnvironment::installed());

// Seconds rounded to two decimals and written with as few decimals as show that value,
// but at least one: 4.27, 12.5, 3.0.
std::string format_seconds(double seconds);

// "成功转换N个文件，耗时S秒!"
std::string conversion_result_text(std::size_t count, double seconds);

// The file's path under the save folder: the leading source-folder text replaced by the
// save-folder text (only there, never further inside the path). nullopt when the file
// does not begin with the source-folder text.
std::optional<std::string> replace_source_folder(std::string_view file, std::string_view src_dir,
                                                 std::string_view save_dir);

// The output file of a source file at save_file_path: an ".xls" file (the ending compared
// ignoring case) gets an "x" appended in the case of its last letter, "a.xls" -> "a.xlsx",
// "DATA.XLS" -> "DATA.XLSX"; any other name stays as it is.
std::string xlsx_output_path(std::string save_file_path);

}  // namespace tabulor::convert
