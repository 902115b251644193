/*
 * Handles the main window's clicks and hands the long work to jobs. A job button goes through
 * start, which gives jobs::start_job a closure calling the matching run_ method, and that method
 * calls the installed worker with the window access object. Both folder labels share
 * choose_folder, which tries to store the choice before the label changes. The option handlers
 * only switch widget states, and on_closing consults g_working before it destroys the window.
 */
#include "shell/main_window.h"

#include <stdexcept>
#include <string>

#include "jobs/companion.h"
#include "jobs/jobs.h"
#include "platform/paths.h"
#include "shell/globals.h"
#include "tk/dialogs.h"

namespace tabulor::shell {

const std::string_view kMustReadNote =
    "1. 本软件无需安装，解压后即可直接运行。请不要解压到需要管理员权限才能写入的系统文件夹"
    "（如 C:\\Program Files），否则软件无法保存设置，在线升级也无法进行。\n\n"
    "2. 如果保存设置需要管理员权限，请在软件的程序文件上单击右键，选择“以管理员身份运行”"
    "来启动软件，否则设置不会被保存。\n\n"
    "3. 本软件支持 Windows 7 及以上版本的系统，不支持 Windows XP。\n\n"
    "4. 本软件会修改电脑上的文件。安全软件询问是否允许时，请选择始终允许，并设为不再询问。";

// The MyFrame base is complete before window_access_ is built, so the access object can take the
// dispatcher from interp() in its constructor.
MyUi::MyUi(tk::Interp& interp) : MyFrame(interp), window_access_(std::make_unique<TkWindowAccess>(*this)) {}

void MyUi::choose_folder(std::string_view key, const tk::StringVar& var) {
  const std::string rs = platform::normalize_folder_text(tk::choose_directory(interp()));
  if (rs == ".") return;  // cancelled
  if (!vornDLL) throw std::logic_error("the companion library is not loaded");
  // A folder that GBK cannot encode cannot be stored: label and file stay as they were.
  // A failed write is not reported; the choice then holds for this run only.
  if (vornDLL->ini_set_value(platform::path_from_utf8(g_ovkFilePath), key, rs) ==
      jobs::IniSetResult::NotEncodable) {
    return;
  }
  var.set(rs);
}

void MyUi::on_lblSrcFolder_click(const tk::Event&) { choose_folder("srcpath", sVarLblSrcFolder); }

void MyUi::on_lblSaveFolder_click(const tk::Event&) { choose_folder("savepath", sVarLblSaveFolder); }

void MyUi::on_lblExplain_click(const tk::Event&) { tk::show_info(interp(), kMustReadTitle, kMustReadNote); }

// An empty worker is turned away before start_job, so its button starts no job. The closure holds
// a bare this pointer, so the window must outlive the job.
void MyUi::start(const Worker& worker, void (MyUi::*body)()) {
  if (!worker) return;  // this job is not part of the program yet
  jobs::start_job(window_access(), [this, body] { (this->*body)(); });
}

void MyUi::on_btnMerge_click(const tk::Event&) { start(merge_worker_, &MyUi::run_btnMerge_click); }

void MyUi::on_btnXlsToXlsx_click() { start(conversion_worker_, &MyUi::run_btnXlsToXlsx_click); }

void MyUi::run_btnMerge_click() {
  if (merge_worker_) merge_worker_(window_access());
}

void MyUi::run_btnXlsToXlsx_click() {
  if (conversion_worker_) conversion_worker_(window_access());
}

// The radio button is recognised by its label text, so the layout's labels must equal these
// constants; any other text leaves both inputs as they are.
void MyUi::on_rbtnSelSht_click(const tk::Event& event) {
  const std::string text = interp().eval({event.widget, "cget", "-text"});
  if (text == ui::kAllSheets) {
    sboxShtNum.configure("state", ui::DISABLED);
    entryShtName.configure("state", ui::DISABLED);
  } else if (text == ui::kNthSheet) {
    sboxShtNum.configure("state", ui::NORMAL);
    entryShtName.configure("state", ui::DISABLED);
  } else if (text == ui::kNamedSheet) {
    sboxShtNum.configure("state", ui::DISABLED);
    entryShtName.configure("state", ui::NORMAL);
  }
}

void MyUi::on_rbtnSelCell_click(const tk::Event& event) {
  const std::string text = interp().eval({event.widget, "cget", "-text"});
  if (text == ui::kAllUsedCells) {
    entryCellRange.configure("state", ui::DISABLED);
  } else if (text == ui::kCellRanges) {
    entryCellRange.configure("state", ui::NORMAL);
  }
}

void MyUi::on_cbtnSheetHeader_click(const tk::Event&) {
  // Runs before the click toggles the variable: ticked now means unticked afterwards.
  sboxSheetHeader.configure("state", bVarSheetHeader.get() ? ui::DISABLED : ui::NORMAL);
}

// The variable is taken as it stands: true disables the other checkbox, false enables it again.
// on_cbtnMergeTranserse_click mirrors this.
void MyUi::on_cbtnRangesCol_click() {
  cbtnMergeTransverse.configure("state", bVarRangesCol.get() ? ui::DISABLED : ui::NORMAL);
}

void MyUi::on_cbtnMergeTranserse_click() {
  cbtnRangesCol.configure("state", bVarMergeTransverse.get() ? ui::DISABLED : ui::NORMAL);
}

// The flag is read once, so a job that ends while the question is open does not change what the
// answer does.
void MyUi::on_closing() {
  if (g_working.load() == 1) {
    if (tk::ask_ok_cancel(interp(), "Message:", kCloseQuestion)) destroy();
    return;
  }
  destroy();
}

}  // namespace tabulor::shell
