// Every sentence the conversion shows the user, in one place: the titles and messages of
// its boxes, the reasons above the skip question, and the result line. The details the
// job writes to standard error are plain English, made where the failure is found.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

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
inline constexpr const char* kReasonSaveApplicationEnded = "电子表格软件在保存该文件的转换结果时意外退出";
inline constexpr const char* kReasonDiskFull = "保存位置所在的磁盘空间已满,无法保存该文件的转换结果";
inline constexpr const char* kReasonFolder = "无法在保存文件夹中创建它的子文件夹";
inline constexpr const char* kReasonOutside = "该文件的保存位置不在保存文件夹中";

// The reason for a file whose path, or the path of its result, is longer than the
// application takes (limit characters).
std::string path_too_long_reason(std::size_t limit);

// The reason shown for a file that took longer than limit.
std::string timed_out_reason(std::chrono::milliseconds limit);

// The question for a file that cannot be converted for a reason of its own: the file, the
// reason, then the skip question.
std::string skip_question(std::string_view file, std::string_view reason);

// "成功转换N个文件，耗时S秒!"
std::string conversion_result_text(std::size_t count, double seconds);

}  // namespace tabulor::convert
