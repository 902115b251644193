// The shipped binaries of the program folder load their libraries and modules from that
// folder alone: no path of the build tree is compiled into them, and their run paths name
// only $ORIGIN (and, for the LibreOffice module, LibreOffice's own system folder, where
// its runtime libraries are).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

#include "support/run_command.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using tabulor::testing::run_command;
using tabulor::testing::shell_quote;

#ifndef _WIN32
TEST(ShippedFiles, NoBuildTreePathAndNoRunPathOutsideTheProgramFolder) {
  const fs::path program_dir = TABULOR_PROGRAM_DIR;
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(program_dir)) {
    if (!entry.is_regular_file()) continue;
    const fs::path file = entry.path();
    const std::string name = file.filename().string();
    // Only ELF files: the program, its companion library, the tools and the module.
    if (run_command("head -c 4 " + shell_quote(file) + " | grep -q ELF").exit_code != 0) continue;
    SCOPED_TRACE(name);
    ++checked;

    const auto dynamic = run_command("readelf -d " + shell_quote(file));
    ASSERT_EQ(dynamic.exit_code, 0);
    std::istringstream lines(dynamic.output);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("(RPATH)") == std::string::npos && line.find("(RUNPATH)") == std::string::npos) continue;
      const std::string paths = line.substr(line.find('[') + 1, line.rfind(']') - line.find('[') - 1);
      std::istringstream each(paths);
      for (std::string path; std::getline(each, path, ':');) {
        const bool origin = path.rfind("$ORIGIN", 0) == 0;
        const bool libreoffice = name == "tabulor_office_uno.so" && path == "/usr/lib/libreoffice/program";
        EXPECT_TRUE(origin || libreoffice) << "run path " << path;
      }
    }

    // The debugging sections name the sources by design; what is loaded must not.
    tabulor::testing::TempFolder dir;
    const fs::path stripped = dir / name;
    ASSERT_EQ(run_command("objcopy --strip-debug " + shell_quote(file) + " " + shell_quote(stripped)).exit_code, 0);
    for (const std::string& tree : {std::string(TABULOR_BINARY_DIR), std::string(TABULOR_SOURCE_DIR)}) {
      const auto found =
          run_command("strings " + shell_quote(stripped) + " | grep -F -- " + shell_quote(std::string_view(tree)));
      EXPECT_NE(found.exit_code, 0) << "the build tree's path is in it:\n" << found.output;
    }
  }
  EXPECT_GE(checked, 2) << "neither the program nor its companion library was found";
}
#endif

}  // namespace
