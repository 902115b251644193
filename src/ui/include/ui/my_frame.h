// The main window's layout: every widget and Tk variable of the window, and the event
// bindings that call the handler methods below. MyFrame knows nothing of merging; the
// application's window class derives from it and overrides the handlers.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tk/interp.h"
#include "tk/widgets.h"
#include "ui/texts.h"

namespace tabulor::ui {

// Widget states as the handlers set them.
inline constexpr const char* NORMAL = "normal";
inline constexpr const char* DISABLED = "disabled";

// The density the window is laid out for, in dots per inch: its fonts and every distance
// grow by dpi / 96 from the 96-dpi layout (at 144 dpi the window is one and a half times
// the size and laid out the same). Called before the window is built and before
// use_chinese_text; without it the window is laid out at 96 dpi.
void set_display_density(tk::Interp& interp, int dpi);

// Sets the fonts of every text Tk draws, the window's and the standard dialogs', to the
// first Chinese font present, and the dialogs' buttons to Chinese (确定, 取消, 是, 否).
// Returns the font family. Safe to call again; the window calls it as it is built, and
// start-up before a box it shows when it fails before the window exists.
std::string use_chinese_text(tk::Interp& interp);

class MyFrame {
 public:
  // Builds the window in the interpreter's main window ".", which must exist.
  explicit MyFrame(tk::Interp& interp);
  virtual ~MyFrame() = default;
  MyFrame(const MyFrame&) = delete;
  MyFrame& operator=(const MyFrame&) = delete;

  tk::Interp& interp() const { return *interp_; }

  // Tk variables.
  tk::StringVar sVarLblSrcFolder;
  tk::StringVar sVarLblSaveFolder;
  tk::StringVar sVarLblShowFilePath;
  tk::StringVar sVarSelSht;
  tk::StringVar sVarCellSel;
  tk::StringVar sVarSheetHeaderNum;
  tk::BoolVar bVarAddFileNameCol;
  tk::BoolVar bVarAddSheetNameCol;
  tk::BoolVar bVarSheetHeader;
  tk::BoolVar bVarRangesCol;
  tk::BoolVar bVarMergeTransverse;
  tk::BoolVar bVarAlignByHeader;       // columns lined up by header names
  tk::BoolVar bVarAllKinds;            // also .xlsm, .xltx, .xltm, .xls and .csv files
  tk::BoolVar bVarAddRowNumber;        // the source row's number after the name columns
  tk::BoolVar bVarFileNameWithFolder;  // the file-name column holds the path below the source folder
  tk::BoolVar bVarReport;              // the sheet "合并清单" after the result's

  // Widgets the program reads or switches.
  tk::Widget lblSrcFolder;
  tk::Widget lblSaveFolder;
  tk::Widget lblExplain;
  tk::Widget lblShowFilePath;
  tk::Widget lblSerExplain;
  tk::Widget rbtnAllSht;
  tk::Widget rbtnNthSht;
  tk::Widget rbtnNamedSht;
  tk::Widget rbtnAllCells;
  tk::Widget rbtnCellRanges;
  tk::Widget sboxShtNum;
  tk::Widget entryShtName;
  tk::Widget entryCellRange;
  tk::Widget cbtnAddFileNameCol;
  tk::Widget cbtnAddSheetNameCol;
  tk::Widget cbtnSheetHeader;
  tk::Widget sboxSheetHeader;
  tk::Widget cbtnRangesCol;
  tk::Widget cbtnMergeTransverse;
  tk::Widget cbtnAlignByHeader;       // usable only with a header and the stacked layout
  tk::Widget cbtnAllKinds;            // always usable
  tk::Widget cbtnAddRowNumber;        // always usable
  tk::Widget cbtnFileNameWithFolder;  // always usable
  tk::Widget cbtnReport;              // always usable
  tk::Widget btnMerge;
  tk::Widget btnXlsToXlsx;
  tk::Widget pbarProgress;

  // A note shown after the status line's text until that text changes, and an aside after
  // the note, shown only when both fit (always in the tooltip of the shortened line).
  void set_status_note(std::string_view note, std::string_view aside = {});
  // The note with its aside.
  std::string status_note() const;

  // The progress bar: done of total (total 0 empties it).
  void set_progress(std::size_t done, std::size_t total);

  // Operations on the main window.
  void title(std::string_view text);
  std::string title() const;
  void geometry(std::string_view text);
  int winfo_screenwidth() const;
  int winfo_screenheight() const;
  // The window icon. Windows takes the .ico itself; X11 cannot read .ico, so the picture
  // is taken from the PNG of the same name beside it. Throws tk::Error when it cannot be read.
  void iconbitmap(const std::filesystem::path& ico_file);
  void protocol(const std::string& name, std::function<void()> handler);
  void mainloop();
  void destroy();

  // Event handlers, bound by the layout; the application's window overrides them.
  virtual void on_lblSrcFolder_click(const tk::Event& event);
  virtual void on_lblSaveFolder_click(const tk::Event& event);
  virtual void on_lblExplain_click(const tk::Event& event);
  virtual void on_btnMerge_click(const tk::Event& event);
  virtual void on_btnXlsToXlsx_click();
  // The option handlers run after the widget has changed its variable (the radio
  // handlers learn the widget from the event).
  virtual void on_rbtnSelSht_click(const tk::Event& event);
  virtual void on_rbtnSelCell_click(const tk::Event& event);
  virtual void on_cbtnSheetHeader_click(const tk::Event& event);
  virtual void on_cbtnRangesCol_click();
  virtual void on_cbtnMergeTransverse_click();

 private:
  void set_up_fonts_and_theme();
  void build();
  void bind_handlers();

  tk::Interp* interp_;
  std::string font_family_;
};

}  // namespace tabulor::ui
