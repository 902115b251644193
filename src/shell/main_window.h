// The application's main window: the layout's widgets plus the event handlers, the close
// handler and the two job buttons.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "jobs/window_access.h"
#include "shell/tk_window_access.h"
#include "ui/my_frame.h"

namespace tabulor::shell {

inline constexpr std::string_view kSrcFolderPrompt = "点击选择excel文件所在文件夹";
inline constexpr std::string_view kSaveFolderPrompt = "点击选择合并后保存路径";
inline constexpr std::string_view kCloseQuestion = "修改工作正在进行,确定退出吗?";
inline constexpr std::string_view kMustReadTitle = "必读：";
extern const std::string_view kMustReadNote;

class MyUi : public ui::MyFrame {
 public:
  explicit MyUi(tk::Interp& interp);

  // A job's body; it runs on the job's own thread and uses the window only through the
  // seam it is given.
  using Worker = std::function<void(jobs::WindowAccess& window)>;
  // The merge and the conversion. Until one is installed its button does nothing.
  void set_merge_worker(Worker worker) { merge_worker_ = std::move(worker); }
  void set_conversion_worker(Worker worker) { conversion_worker_ = std::move(worker); }

  // The window as the workers and the version check use it.
  TkWindowAccess& window_access() { return *window_access_; }

  // Folder choice and the usage notes.
  void on_lblSrcFolder_click(const tk::Event& event) override;
  void on_lblSaveFolder_click(const tk::Event& event) override;
  void on_lblExplain_click(const tk::Event& event) override;

  // The two job buttons: start the worker on a thread of its own unless a job runs.
  void on_btnMerge_click(const tk::Event& event) override;
  void on_btnXlsToXlsx_click() override;
  // The job bodies, run on the job's thread.
  void run_btnMerge_click();
  void run_btnXlsToXlsx_click();

  // The option handlers keep the dependent inputs usable only when their option is chosen.
  void on_rbtnSelSht_click(const tk::Event& event) override;
  void on_rbtnSelCell_click(const tk::Event& event) override;
  void on_cbtnSheetHeader_click(const tk::Event& event) override;
  void on_cbtnRangesCol_click() override;
  void on_cbtnMergeTranserse_click() override;

  // The window manager's close request: asks first while a job runs.
  void on_closing();

 private:
  // Chooses a folder, stores it under key and shows it in var.
  void choose_folder(std::string_view key, const tk::StringVar& var);
  void start(const Worker& worker, void (MyUi::*body)());

  std::unique_ptr<TkWindowAccess> window_access_;
  Worker merge_worker_;
  Worker conversion_worker_;
};

}  // namespace tabulor::shell
