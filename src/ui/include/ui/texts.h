// Every text the window shows that the program itself writes: its title, the folder
// prompts, the option values, the questions and titles of its boxes, the must-read note
// and the start-up failure. The labels of the layout are in tcl/layout.tcl, beside the
// widgets they name.
#pragma once

#include <string_view>

namespace tabulor::ui {

// The window title: this text followed by the version ("Plicata3.2").
inline constexpr std::string_view kTitlePrefix = "Plicata";

// The folder boxes before a folder is chosen.
inline constexpr std::string_view kSrcFolderPrompt = "点击选择excel文件所在文件夹";
inline constexpr std::string_view kSaveFolderPrompt = "点击选择合并后保存路径";

// The radio buttons' texts, which are also the values of their variables.
inline constexpr const char* kAllSheets = "所有Sheet";
inline constexpr const char* kNthSheet = "指定第N个Sheet";
inline constexpr const char* kNamedSheet = "指定名称Sheet";
inline constexpr const char* kAllUsedCells = "所有已使用单元格";
inline constexpr const char* kCellRanges = "单元格区域";

// The close request while a job runs: the box's title and its question.
inline constexpr std::string_view kCloseTitle = "Message:";
inline constexpr std::string_view kCloseQuestion = "修改工作正在进行,确定退出吗?";

// The must-read note: its dialog's title and its text. Its lines end where a clause ends:
// the note's dialog does not break them, so neither a number stands alone nor a path is
// cut in two.
inline constexpr std::string_view kMustReadTitle = "必读：";
inline constexpr std::string_view kMustReadNote =
    "1. 本软件无需安装，解压后即可直接运行。\n"
    "请不要解压到需要管理员权限才能写入的系统文件夹\n"
    "（如 C:\\Program Files），否则软件无法保存设置，\n"
    "在线升级也无法进行。\n\n"
    "2. 如果保存设置需要管理员权限，请在软件的程序文件上单击右键，\n"
    "选择“以管理员身份运行”来启动软件，否则设置不会被保存。\n\n"
    "3. 本软件支持 Windows 7 及以上版本的系统，不支持 Windows XP。\n\n"
    "4. 本软件会修改电脑上的文件。安全软件询问是否允许时，\n"
    "请选择始终允许，并设为不再询问。";

// A start-up that fails: the error box's title and the start of its text, which the
// reason follows.
inline constexpr std::string_view kStartupErrorTitle = "Err Message:";
inline constexpr std::string_view kStartupErrorLead = "软件启动失败:\n";
// The window icon cannot be read: the reason, around the icon file's path.
inline constexpr std::string_view kIconUnreadableLead = "无法读取窗口图标 ";
inline constexpr std::string_view kIconUnreadableTail = "（请确认程序文件夹中的images文件夹完整）";

}  // namespace tabulor::ui
