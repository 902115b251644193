#include "ui/tcl_scripts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace tabulor::ui {
namespace {

// The scripts the interpreter runs are their files' texts byte for byte: quotes,
// backslashes (the note dialog's regular expression), blank lines, `?` and the Chinese
// texts all come through the build step unchanged.
TEST(TclScripts, EachIsItsFileByteForByte) {
  const std::filesystem::path folder = std::filesystem::path(TABULOR_SOURCE_DIR) / "src" / "ui" / "tcl";
  const struct {
    const char* file;
    const char* embedded;
  } scripts[] = {
      {"fonts.tcl", tcl::kFontScript},
      {"theme.tcl", tcl::kThemeScript},
      {"paths.tcl", tcl::kPathScript},
      {"layout.tcl", tcl::kLayoutScript},
      {"note_dialog.tcl", tcl::kNoteDialogScript},
  };
  for (const auto& script : scripts) {
    const std::string text = testing::read_file(folder / script.file);
    ASSERT_FALSE(text.empty()) << script.file;
    EXPECT_EQ(std::string(script.embedded), text) << script.file;
  }
  // The texts that need escaping are really there, so the comparison above covers them.
  EXPECT_NE(std::string(tcl::kNoteDialogScript).find("\\d+x\\d+"), std::string::npos);
  EXPECT_NE(std::string(tcl::kFontScript).find("\"Microsoft YaHei\""), std::string::npos);
  EXPECT_NE(std::string(tcl::kLayoutScript).find("合并哪些Sheet"), std::string::npos);
}

}  // namespace
}  // namespace tabulor::ui
