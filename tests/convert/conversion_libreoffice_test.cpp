// The conversion job with the real LibreOffice, and the tabulor-convert command. Every
// output is read back by openpyxl and compared with what xlrd reads from its source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>

#include "jobs/jobs.h"
#include "jobs/xls_conversion.h"
#include "support.h"
#include "platform/paths.h"

namespace tabulor::jobs {
namespace {

using ::testing::HasSubstr;
using tabulor::testing::RecordingWindow;
using tabulor::testing::TempDir;
using tabulor::testing::read_file;
using tabulor::testing::run_command;
using tabulor::testing::sh_quote;
using tabulor::testing::write_file;
namespace fs = std::filesystem;

const fs::path kXls = fs::path(TABULOR_SHARED_DIR) / "corpus" / "xls";
const fs::path kXlsx = fs::path(TABULOR_SHARED_DIR) / "corpus" / "xlsx";
const std::string kCompare = std::string(TABULOR_SOURCE_DIR) + "/tests/conversion/compare_values.py";
const std::string kConvert = std::string(TABULOR_PROGRAM_DIR) + "/tabulor-convert";

void copy_workbook(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// Runs the compare script over source/output pairs; empty when all values agree.
std::string value_differences(const std::vector<std::pair<fs::path, fs::path>>& pairs) {
  std::string command = "/usr/bin/python3 " + sh_quote(kCompare);
  for (const auto& [source, output] : pairs) command += " " + sh_quote(tabulor::platform::path_to_utf8(source)) + " " + sh_quote(tabulor::platform::path_to_utf8(output));
  auto result = run_command(command);
  return result.exit_code == 0 ? std::string() : result.out + " (exit " + std::to_string(result.exit_code) + ")";
}

int result_count(const std::string& status) {
  static const std::regex pattern(R"(成功转换(\d+)个文件，耗时\d+\.\d\d?秒!)");
  std::smatch m;
  return std::regex_match(status, m, pattern) ? std::stoi(m[1]) : -1;
}

std::vector<fs::path> profiles_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (tabulor::platform::path_to_utf8(e.path().filename()).starts_with("tabulor-libreoffice-")) out.push_back(e.path());
  return out;
}

// The installed environment, with LibreOffice's profile folder made under parent.
ConversionEnvironment with_profiles_in(const fs::path& parent) {
  ConversionEnvironment env = ConversionEnvironment::installed();
  env.start_application = [parent] { return office::start_libreoffice({.program_dir = {}, .profile_parent = parent}); };
  return env;
}

// Workbooks that LibreOffice converts without changing a value, of every BIFF version:
// BIFF5 and BIFF8, the 1904 date system, dates and times, rich and CJK text, two sheets
// of which one is hidden, sheet names in a double-byte code page.
const char* const kRobustXls[] = {
    "calamine__date_1904.xls",       "libxls__biff5-label-records.xls", "poi__chinese-provinces.xls",
    "poi__TwoSheetsOneHidden.xls",   "xlrd__Formate.xls",               "poi__DBCSSheetName.xls",
    "sheetjs__biff5__rich_text_stress.xls",
};

TEST(ConversionWithLibreOffice, CorpusWorkbooksKeepTheirValuesAndRelativePaths) {
  TempDir dir;
  const fs::path src = dir.path() / tabulor::platform::path_from_utf8("源"), save = dir.path() / "out";
  fs::create_directories(save);
  std::vector<std::pair<fs::path, fs::path>> expected;
  int i = 0;
  for (const char* name : kRobustXls) {
    const fs::path rel = (i++ % 2 == 0) ? fs::path(name) : tabulor::platform::path_from_utf8("子目录") / tabulor::platform::path_from_utf8("深") / name;
    copy_workbook(kXls / name, src / rel);
    expected.emplace_back(src / rel, save / tabulor::platform::path_from_utf8(tabulor::platform::path_to_utf8(rel) + "x"));
  }
  // The ending in capitals: saved under its own name with an X in the same case.
  copy_workbook(kXls / "sheetjs__crlf__CRLFX5_5.XLS", src / "DATA.XLS");
  expected.emplace_back(src / "DATA.XLS", save / "DATA.XLSX");
  copy_workbook(kXlsx / "calamine__date.xlsx", src / tabulor::platform::path_from_utf8("子目录") / "book.xlsx");
  expected.emplace_back(src / tabulor::platform::path_from_utf8("子目录") / "book.xlsx", save / tabulor::platform::path_from_utf8("子目录") / "book.xlsx");

  // Chinese names must survive a process without a UTF-8 locale.
  setenv("LC_ALL", "C", 1);
  RecordingWindow window(tabulor::platform::path_to_utf8(src), tabulor::platform::path_to_utf8(save));
  run_btnXlsToXlsx_click(window);
  unsetenv("LC_ALL");

  EXPECT_TRUE(window.boxes_shown().empty());
  EXPECT_EQ(result_count(window.status()), static_cast<int>(expected.size())) << window.status();
  for (const auto& [source, output] : expected) EXPECT_TRUE(fs::exists(output)) << output;
  EXPECT_FALSE(fs::exists(save / "DATA.XLSx"));
  EXPECT_EQ(value_differences(expected), "");
}

TEST(ConversionWithLibreOffice, SameSourceAndSaveFolder) {
  TempDir dir;
  const fs::path folder = dir.path() / "both";
  copy_workbook(kXls / "poi__chinese-provinces.xls", folder / "a.xls");
  copy_workbook(kXlsx / "calamine__date.xlsx", folder / "a.xlsx");
  copy_workbook(kXls / "xlrd__Formate.xls", folder / "sub" / "f.xls");
  copy_workbook(kXlsx / "calamine__date.xlsx", dir.path() / "original.xlsx");

  RecordingWindow window(tabulor::platform::path_to_utf8(folder), tabulor::platform::path_to_utf8(folder));
  run_btnXlsToXlsx_click(window);
  EXPECT_TRUE(window.boxes_shown().empty());
  EXPECT_EQ(result_count(window.status()), 3) << window.status();
  // Each .xls gets its .xlsx beside it, the .xlsx is saved over itself, and the .xls whose
  // name the .xlsx already has does not destroy it.
  EXPECT_EQ(value_differences({{folder / "a.xls", folder / "a (2).xlsx"},
                               {dir.path() / "original.xlsx", folder / "a.xlsx"},
                               {folder / "sub" / "f.xls", folder / "sub" / "f.xlsx"}}),
            "");
  EXPECT_TRUE(fs::exists(folder / "a.xls"));
}

// A folder with good workbooks around damaged ones.
struct DamagedFolder {
  TempDir dir;
  fs::path src = dir.path() / "src";
  fs::path save = dir.path() / "save";
  DamagedFolder() {
    fs::create_directories(save);
    copy_workbook(kXls / "poi__chinese-provinces.xls", src / "1 good.xls");
    write_file(src / "2 damaged.xls", read_file(kXls / "libxls__types.xls").substr(0, 3000));
    write_file(src / "3 text.xls", "name,value\nx,1\n");
    write_file(src / "4 empty.xlsx", "");
    copy_workbook(kXls / "xlrd__Formate.xls", src / "5 good.xls");
  }
};

TEST(ConversionWithLibreOffice, DamagedFilesAnsweredYesAreSkipped) {
  DamagedFolder f;
  RecordingWindow window(tabulor::platform::path_to_utf8(f.src), tabulor::platform::path_to_utf8(f.save));
  run_btnXlsToXlsx_click(window);
  ASSERT_EQ(window.boxes_shown().size(), 3u);
  for (const auto& box : window.boxes_shown()) EXPECT_EQ(box.text, kOpenFailedQuestion);
  EXPECT_EQ(result_count(window.status()), 2) << window.status();
  EXPECT_EQ(value_differences({{f.src / "1 good.xls", f.save / "1 good.xlsx"},
                               {f.src / "5 good.xls", f.save / "5 good.xlsx"}}),
            "");
  EXPECT_FALSE(fs::exists(f.save / "2 damaged.xlsx"));
  EXPECT_FALSE(fs::exists(f.save / "4 empty.xlsx"));
}

TEST(ConversionWithLibreOffice, DamagedFileAnsweredNoEndsTheJobAndFreesTheFlag) {
  DamagedFolder f;
  TempDir profiles;
  RecordingWindow window(tabulor::platform::path_to_utf8(f.src), tabulor::platform::path_to_utf8(f.save));
  window.answers = {false};
  ASSERT_EQ(g_working.load(), 0);
  ASSERT_TRUE(start_job(window, [&window, env = with_profiles_in(profiles.path())] { run_xls_conversion(window, env); }));
  ASSERT_TRUE(tabulor::testing::eventually([] { return g_working.load() == 0; }));
  ASSERT_EQ(window.boxes_shown().size(), 1u);
  EXPECT_EQ(window.boxes_shown()[0].flag_while_shown, 1);
  EXPECT_EQ(window.status(), tabulor::platform::path_to_utf8(f.src / "2 damaged.xls"));
  EXPECT_TRUE(fs::exists(f.save / "1 good.xlsx"));
  EXPECT_FALSE(fs::exists(f.save / "5 good.xlsx"));
  EXPECT_TRUE(profiles_in(profiles.path()).empty());
}

TEST(ConversionWithLibreOffice, EmptyFolderStartsAndQuitsTheApplication) {
  TempDir dir;
  fs::create_directories(dir.path() / "src");
  int started = 0, quit = 0;
  // The installed application, watched.
  class Watched : public office::Application {
   public:
    Watched(std::unique_ptr<office::Application> app, int& quit) : app_(std::move(app)), quit_(quit) {}
    std::string name() const override { return app_->name(); }
    void set_visible(bool v) override { app_->set_visible(v); }
    void set_display_alerts(bool v) override { app_->set_display_alerts(v); }
    std::unique_ptr<office::Workbook> open(const fs::path& p) override { return app_->open(p); }
    void quit() override {
      app_->quit();
      ++quit_;
    }

   private:
    std::unique_ptr<office::Application> app_;
    int& quit_;
  };
  ConversionEnvironment env = ConversionEnvironment::installed();
  env.start_application = [&]() -> std::unique_ptr<office::Application> {
    auto app = office::start_libreoffice({.program_dir = {}, .profile_parent = dir.path()});
    if (!app) return nullptr;
    ++started;
    return std::make_unique<Watched>(std::move(app), quit);
  };
  RecordingWindow window(tabulor::platform::path_to_utf8(dir.path() / "src"), tabulor::platform::path_to_utf8(dir.path()));
  run_xls_conversion(window, env);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(quit, 1);
  EXPECT_EQ(result_count(window.status()), 0) << window.status();
  EXPECT_TRUE(profiles_in(dir.path()).empty());
}

TEST(ConvertCommand, PrintsEachFileAndTheResult) {
  TempDir dir;
  copy_workbook(kXls / "poi__chinese-provinces.xls", dir.path() / "src" / "a.xls");
  copy_workbook(kXls / "xlrd__Formate.xls", dir.path() / "src" / "s" / "b.xls");
  fs::create_directories(dir.path() / "out");
  auto r = run_command(sh_quote(kConvert) + " " + sh_quote(tabulor::platform::path_to_utf8(dir.path() / "src")) + " " +
                       sh_quote(tabulor::platform::path_to_utf8(dir.path() / "out")));
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr(tabulor::platform::path_to_utf8(dir.path() / "src" / "a.xls") + "\n"));
  EXPECT_THAT(r.out, HasSubstr(tabulor::platform::path_to_utf8(dir.path() / "src" / "s" / "b.xls") + "\n"));
  EXPECT_THAT(r.out, ::testing::ContainsRegex("成功转换2个文件，耗时[0-9.]+秒!"));
  EXPECT_EQ(value_differences({{dir.path() / "src" / "s" / "b.xls", dir.path() / "out" / "s" / "b.xlsx"}}), "");
}

TEST(ConvertCommand, ReportsAndSkipsFilesThatDoNotOpenAndFails) {
  DamagedFolder f;
  auto r = run_command(sh_quote(kConvert) + " " + sh_quote(tabulor::platform::path_to_utf8(f.src)) + " " + sh_quote(tabulor::platform::path_to_utf8(f.save)));
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr(tabulor::platform::path_to_utf8(f.src / "2 damaged.xls")));
  EXPECT_THAT(r.out, HasSubstr(kOpenFailedQuestion));
  EXPECT_THAT(r.out, HasSubstr("成功转换2个文件"));
  EXPECT_TRUE(fs::exists(f.save / "5 good.xlsx"));
}

TEST(ConvertCommand, WrongUsageAndMissingFolders) {
  auto usage = run_command(sh_quote(kConvert) + " only-one");
  EXPECT_EQ(usage.exit_code, 2) << usage.out;
  TempDir dir;
  auto missing = run_command(sh_quote(kConvert) + " " + sh_quote(tabulor::platform::path_to_utf8(dir.path() / "nope")) + " " + sh_quote(dir.str()));
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.out, HasSubstr(kSourceFolderMissing));
}

// Root writes into read-only folders, so the case runs the command as the unprivileged
// user "nobody" when the tests run as root.
TEST(ConvertCommand, UnwritableOutputFolderFailsWithTheSaveMessage) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  copy_workbook(kXls / "poi__chinese-provinces.xls", dir.path() / "src" / "a.xls");
  fs::permissions(dir.path() / "src", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  std::string prefix;
  if (geteuid() == 0) {
    if (run_command("command -v setpriv").exit_code != 0) GTEST_SKIP() << "setpriv is needed to drop root";
    // nobody needs a home of its own for LibreOffice's lock and cache files.
    const fs::path home = dir.path() / "home";
    fs::create_directories(home);
    run_command("chown nobody " + sh_quote(tabulor::platform::path_to_utf8(home)));
    prefix = "env HOME=" + sh_quote(tabulor::platform::path_to_utf8(home)) + " TMPDIR=" + sh_quote(tabulor::platform::path_to_utf8(home)) +
             " setpriv --reuid=nobody --regid=nogroup --clear-groups ";
    if (run_command(prefix + "test -x " + sh_quote(kConvert)).exit_code != 0)
      GTEST_SKIP() << "the build folder is not reachable for the user nobody";
  }
  auto r = run_command(prefix + sh_quote(kConvert) + " " + sh_quote(tabulor::platform::path_to_utf8(dir.path() / "src")) + " " +
                       sh_quote(tabulor::platform::path_to_utf8(out)));
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr(kSaveFailed));
  EXPECT_FALSE(fs::exists(out / "a.xlsx"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("成功转换")));
}

}  // namespace
}  // namespace tabulor::jobs
