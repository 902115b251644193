#include "convert/conversion_texts.h"

#include "platform/text.h"

namespace tabulor::convert {

std::string path_too_long_reason(std::size_t limit) {
  return "该文件或其转换结果的完整路径超过" + std::to_string(limit) +
         "个字符，电子表格软件无法打开或保存它(请把文件移到路径较短的文件夹中再转换)";
}

std::string timed_out_reason(std::chrono::milliseconds limit) {
  return "电子表格软件处理该文件超过" + platform::format_seconds(std::chrono::duration<double>(limit).count()) +
         "秒，已被停止";
}

std::string skip_question(std::string_view file, std::string_view reason) {
  std::string text(file);
  text += "\n";
  text += reason;
  text += "\n";
  text += kOpenFailedQuestion;
  return text;
}

std::string conversion_result_text(std::size_t count, double seconds) {
  return "成功转换" + std::to_string(count) + "个文件，耗时" + platform::format_seconds(seconds) + "秒!";
}

}  // namespace tabulor::convert
