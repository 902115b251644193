// What the two command-line tools share: their output, their exit statuses, the version
// line and the closing report of the files a job skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/product.h"

namespace tabulor::tools {

// Exit statuses (and platform::kInterruptedExitStatus, 130, for a job an interrupt stopped).
inline constexpr int kEverythingDone = 0;  // every listed workbook went in
inline constexpr int kFailed = 1;          // the job ended on a failure, or was refused
inline constexpr int kWrongUsage = 2;      // a wrong command line
inline constexpr int kSomeSkipped = 3;     // the job finished, but skipped some workbooks

inline void print(std::string_view text) { platform::write_text(platform::StandardStream::Output, text); }
inline void print_error(std::string_view text) { platform::write_text(platform::StandardStream::Error, text); }

// "tabulor-merge (Tabulor) 3.2"
inline std::string version_line(std::string_view program) {
  return std::string(program) + " (" + std::string(platform::kProductName) + ") " +
         std::string(platform::kProductVersion) + "\n";
}

// After the result: the files skipped, on standard error, one a line under a heading that
// counts them ("跳过了2个<chinese> / skipped 2 <english>:").
inline void report_skipped(const std::vector<std::string>& files, std::string_view chinese, std::string_view english) {
  if (files.empty()) return;
  const std::string count = std::to_string(files.size());
  std::string text =
      "跳过了" + count + "个" + std::string(chinese) + " / skipped " + count + " " + std::string(english) + ":\n";
  for (const std::string& file : files) text += "  " + file + "\n";
  print_error(text);
}

}  // namespace tabulor::tools
