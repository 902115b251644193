/*
 * Checks path text against tables that pair an input with its expected result. Functions that take
 * a PathStyle run under the Windows and the Posix rules on either system; system_path takes none,
 * so its cases are split by _WIN32. The name comparison is checked in steps: fixed orders between
 * neighbours, then zero for equal names alone, then sort_names_natural against std::sort with that
 * same comparison.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tabulor::platform {
namespace {

// The two expected columns are also inputs: IsIdempotent feeds them back in, so a value entered
// here must already be in its final form.
struct NormCase {
  const char* in;
  const char* windows;
  const char* posix;
};

// The folder chooser hands back forward slashes on every system; the window shows the
// system's own form.
const NormCase kNormCases[] = {
    {"D:/data/in", "D:\\data\\in", "D:/data/in"},
    {"D:/", "D:\\", "D:"},
    {"D:\\", "D:\\", "D:\\"},
    {"D:/data/in/", "D:\\data\\in", "D:/data/in"},
    {"D://data//./in/.", "D:\\data\\in", "D:/data/in"},
    {"d:/Data", "d:\\Data", "d:/Data"},
    {"D:", "D:", "D:"},
    {"D:data/x", "D:data\\x", "D:data/x"},
    {"//server/share/dir", "\\\\server\\share\\dir", "/server/share/dir"},
    {"//server/share", "\\\\server\\share", "/server/share"},
    {"//server/share/", "\\\\server\\share", "/server/share"},
    {"\\\\server\\share\\dir\\", "\\\\server\\share\\dir", "\\\\server\\share\\dir\\"},
    {"/a//b/./c/", "\\a\\b\\c", "/a/b/c"},
    {"/", "\\", "/"},
    {"///", "\\", "/"},
    {"", ".", "."},
    {".", ".", "."},
    {"./", ".", "."},
    {"./a", "a", "a"},
    {"a/../b", "a\\..\\b", "a/../b"},
    {"/home/用户/数据 2024/", "\\home\\用户\\数据 2024", "/home/用户/数据 2024"},
    {" /a/b ", " \\a\\b ", " /a/b "},
    // A long-path prefix is the system's business, never part of the folder shown.
    {"\\\\?\\D:\\data\\in", "D:\\data\\in", "\\\\?\\D:\\data\\in"},
    {"\\\\?\\UNC\\server\\share\\dir", "\\\\server\\share\\dir", "\\\\?\\UNC\\server\\share\\dir"},
};

// The style decides what a separator and a root are. "D:/" becomes "D:\" for Windows, as a drive
// root keeps its separator, but "D:" for Posix, where D: is a plain name and loses its trailing
// slash. Repeated separators and "." segments go, but ".." stays, since dropping "a/.." could lead
// elsewhere if a is a link.
TEST(NormalizeFolderText, WindowsAndPosixForms) {
  for (const NormCase& c : kNormCases) {
    EXPECT_EQ(normalize_folder_text(c.in, PathStyle::Windows), c.windows) << "in: " << c.in;
    EXPECT_EQ(normalize_folder_text(c.in, PathStyle::Posix), c.posix) << "in: " << c.in;
  }
}

// A second pass must change nothing. The delicate case is a Windows share: the double backslash
// that opens "\\server\share" has to survive, although doubled separators further in are
// collapsed.
TEST(NormalizeFolderText, IsIdempotent) {
  for (const NormCase& c : kNormCases) {
    EXPECT_EQ(normalize_folder_text(c.windows, PathStyle::Windows), c.windows) << c.windows;
    EXPECT_EQ(normalize_folder_text(c.posix, PathStyle::Posix), c.posix) << c.posix;
  }
}

TEST(StripLongPathPrefix, GivesThePathAsTheUserKnowsIt) {
  struct Case {
    const char* in;
    const char* windows;
  };
  const Case cases[] = {
      {"\\\\?\\C:\\数据\\a.xlsx", "C:\\数据\\a.xlsx"},
      {"\\\\?\\UNC\\server\\share\\a", "\\\\server\\share\\a"},
      {"\\\\?\\unc\\server\\share", "\\\\server\\share"},
      {"\\\\?\\UNCfolder\\a", "UNCfolder\\a"},  // a relative name that begins UNC... is not a share
      {"C:\\a", "C:\\a"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\.\\COM1", "\\\\.\\COM1"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_long_path_prefix(c.in, PathStyle::Windows), c.windows) << c.in;
    EXPECT_EQ(strip_long_path_prefix(c.in, PathStyle::Posix), c.in) << c.in;
  }
}

#ifdef _WIN32
// The system's form of paths: the full form behind the \\?\ prefix from kLongPathLimit
// characters on, everything else as given.
TEST(SystemPath, LongPathsGetThePrefixAndShortOnesStayAsGiven) {
  // Folder names of 20 characters, Chinese ones among them, to lengths past the limit.
  const auto folders = [](std::size_t count, wchar_t separator) {
    std::wstring text;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) text += separator;
      // Five characters and a number of 15 digits make 20. The number starts at 10^14 so that
      // adding i does not change its width, and 15 names with 14 separators come to 15 * 20 + 14 =
      // 314.
      text += L"深层目录_" + std::to_wstring(100000000000000 + i);
    }
    return text;
  };
  const std::wstring deep = folders(15, L'\\');  // 314 characters
  const std::wstring deep_slashes = folders(15, L'/');
  std::wstring up_out_of_deep;  // back up out of every folder of deep
  for (int i = 0; i < 15; ++i) up_out_of_deep += L"..\\";
  // C:\ and a name that together are exactly n characters long.
  const auto drive_path_of_length = [](std::size_t n) { return L"C:\\" + std::wstring(n - 3, L'a'); };
  // A relative path's full form depends on the working directory, so the expected text is built
  // from it. Its first two characters serve as the drive, which needs a working directory on a
  // drive letter.
  const std::wstring cwd = std::filesystem::current_path().native();
  const std::wstring drive = cwd.substr(0, 2);

  struct Case {
    const char* what;
    std::wstring in;
    std::wstring expected;
  };
  const Case cases[] = {
      {"short drive path", L"C:\\数据\\in.xlsx", L"C:\\数据\\in.xlsx"},
      {"short, with forward slashes and dots", L"C:/数据/./x/../in.xlsx", L"C:/数据/./x/../in.xlsx"},
      {"short UNC path", L"\\\\server\\share\\in.xlsx", L"\\\\server\\share\\in.xlsx"},
      {"short relative path", L"in.xlsx", L"in.xlsx"},
      {"long drive path", L"C:\\" + deep, L"\\\\?\\C:\\" + deep},
      {"long UNC path", L"\\\\server\\share\\" + deep, L"\\\\?\\UNC\\server\\share\\" + deep},
      {"long UNC path with forward slashes", L"//server/share/" + deep_slashes, L"\\\\?\\UNC\\server\\share\\" + deep},
      {"long, with forward slashes", L"C:/" + deep_slashes, L"\\\\?\\C:\\" + deep},
      {"long, with . and .. segments", L"C:\\x\\..\\" + deep + L"\\.\\y\\..\\z.xlsx",
       L"\\\\?\\C:\\" + deep + L"\\z.xlsx"},
      {"long text whose full form is short", L"C:\\" + deep + L"\\" + up_out_of_deep + L"in.xlsx",
       L"C:\\" + deep + L"\\" + up_out_of_deep + L"in.xlsx"},
      {"long relative path", deep, L"\\\\?\\" + cwd + L"\\" + deep},
      {"long path from the root of the current drive", L"\\" + deep, L"\\\\?\\" + drive + L"\\" + deep},
      {"already prefixed", L"\\\\?\\C:\\" + deep, L"\\\\?\\C:\\" + deep},
      {"already prefixed, left alone whatever it holds", L"\\\\?\\C:/" + deep_slashes, L"\\\\?\\C:/" + deep_slashes},
      {"already prefixed and short", L"\\\\?\\C:\\a", L"\\\\?\\C:\\a"},
      {"a device", L"\\\\.\\COM1", L"\\\\.\\COM1"},
      {"one below the limit", drive_path_of_length(kLongPathLimit - 1), drive_path_of_length(kLongPathLimit - 1)},
      {"exactly at the limit", drive_path_of_length(kLongPathLimit), L"\\\\?\\" + drive_path_of_length(kLongPathLimit)},
      {"at the limit once resolved", L"C:\\b\\..\\" + drive_path_of_length(kLongPathLimit).substr(3),
       L"\\\\?\\" + drive_path_of_length(kLongPathLimit)},
  };
  ASSERT_GE(deep.size(), 300u);
  for (const Case& c : cases) {
    EXPECT_EQ(system_path(std::filesystem::path(c.in)).native(), c.expected) << c.what;
  }
}
#else
TEST(SystemPath, EveryPathStaysAsGiven) {
  const std::string deep(400, 'a');
  // The literals are wrapped in std::string because a braced list in a range for needs one element
  // type.
  for (const std::string& text : {std::string("/data/in.xlsx"), "/" + deep, deep, std::string("\\\\?\\C:\\a")}) {
    EXPECT_EQ(system_path(path_from_utf8(text)), path_from_utf8(text)) << text;
  }
}
#endif

struct DirCase {
  const char* argv0;
  const char* expected;
};

// Blanks around the text are dropped, then the name and the separators before it, except where
// those belong to a root. "C:\Tabulor.exe" gives "C:\" because "C:" alone would mean the current
// directory of that drive, which is the right answer for "C:Tabulor.exe".
TEST(DirectoryPart, WindowsStyle) {
  const DirCase cases[] = {
      {"C:\\Tabulor\\Tabulor.exe", "C:\\Tabulor"},
      {"C:\\Tabulor.exe", "C:\\"},
      {"C:/Tabulor/Tabulor.exe", "C:/Tabulor"},
      {"  C:\\Program Files\\T\\Tabulor.exe \t", "C:\\Program Files\\T"},
      {"C:\\T\\\\Tabulor.exe", "C:\\T"},
      {"Tabulor.exe", ""},
      {"", ""},
      {"C:Tabulor.exe", "C:"},
      {".\\Tabulor.exe", "."},
      {"\\Tabulor.exe", "\\"},
      {"\\\\server\\share\\Tabulor.exe", "\\\\server\\share\\"},
      {"\\\\server\\share\\dir\\Tabulor.exe", "\\\\server\\share\\dir"},
      {"D:\\数据\\工具\\Tabulor.exe", "D:\\数据\\工具"},
  };
  for (const DirCase& c : cases) EXPECT_EQ(directory_part(c.argv0, PathStyle::Windows), c.expected) << c.argv0;
}

// A backslash does not separate here, so "a\b" has no directory. Just the separators before the
// name go: "/opt//t//Tabulor" gives "/opt//t", with the inner pair kept, unlike in
// normalize_folder_text.
TEST(DirectoryPart, PosixStyle) {
  const DirCase cases[] = {
      {"/opt/tabulor/Tabulor", "/opt/tabulor"},
      {"/Tabulor", "/"},
      {"./Tabulor", "."},
      {"build/program/Tabulor", "build/program"},
      {"Tabulor", ""},
      {"", ""},
      {"   ", ""},
      {" /opt/t/Tabulor\n", "/opt/t"},
      {"/opt//t//Tabulor", "/opt//t"},
      {"/home/用户/程序/Tabulor", "/home/用户/程序"},
      {"a\\b", ""},
  };
  for (const DirCase& c : cases) EXPECT_EQ(directory_part(c.argv0, PathStyle::Posix), c.expected) << c.argv0;
}

TEST(PathText, Utf8RoundTrip) {
  const std::string text = "/tmp/数据 目录/合并结果.xlsx";
  const std::filesystem::path p = path_from_utf8(text);
  EXPECT_EQ(path_to_utf8(p), text);
  EXPECT_EQ(path_to_utf8(p.filename()), "合并结果.xlsx");
}

// An executable's file name as the system names it: "name.exe" on Windows.
std::string executable_name(const std::string& name) {
#ifdef _WIN32
  return name + ".exe";
#else
  return name;
#endif
}

TEST(OwnExecutablePath, IsThisTestProgram) {
  const std::filesystem::path exe = own_executable_path();
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_TRUE(std::filesystem::is_regular_file(exe));
  EXPECT_EQ(exe.filename(), path_from_utf8(executable_name("platform_tests")));
}

// Runs of digits compare by value, so "x9" comes before "x00010", and case does not count at
// first, so B falls between a and c. The longest numbers are past what a 64-bit integer holds.
TEST(CompareNamesNatural, ExplorerOrder) {
  // Each list is in the expected order.
  const std::vector<std::vector<std::string>> orders = {
      {"file1.xlsx", "file2.xlsx", "file10.xlsx", "file100.xlsx"},
      {"a.xlsx", "B.xlsx", "c.xlsx"},
      {"File2", "file10"},
      {"x9", "x00010"},
      {"数据2.xlsx", "数据10.xlsx"},
      {"report", "report 2", "report1"},
      {"file99999999999999999999", "file100000000000000000000"},
      {"1", "2", "10", "a"},
  };
  for (const auto& order : orders) {
    for (size_t i = 0; i + 1 < order.size(); ++i) {
      EXPECT_LT(compare_names_natural(order[i], order[i + 1]), 0) << order[i] << " / " << order[i + 1];
      EXPECT_GT(compare_names_natural(order[i + 1], order[i]), 0) << order[i + 1] << " / " << order[i];
    }
  }
}

TEST(CompareNamesNatural, OnlyEqualNamesCompareEqual) {
  EXPECT_EQ(compare_names_natural("Book1.xlsx", "Book1.xlsx"), 0);
  // Equal ignoring case or leading zeros: still a strict, antisymmetric order.
  for (auto [a, b] : {std::pair{"abc", "ABC"}, std::pair{"x01", "x1"}}) {
    const int ab = compare_names_natural(a, b);
    EXPECT_NE(ab, 0) << a << " / " << b;
    // Asks for the same size as well as the opposite sign: 1 one way and -2 the other would fail.
    EXPECT_EQ(ab, -compare_names_natural(b, a)) << a << " / " << b;
  }
  std::vector<std::string> names = {"b10", "B2", "a", "b2", "A"};
  std::sort(names.begin(), names.end(), [](const auto& x, const auto& y) { return compare_names_natural(x, y) < 0; });
  // Case decides only between names otherwise equal: B2 and b2 both come before b10, as 2 is less
  // than 10, and A precedes a by its smaller byte.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "B2", "b2", "b10"}));
}

// Sorting a list gives the order of the comparison, ties by bytes included.
TEST(CompareNamesNatural, SortingAListGivesTheSameOrder) {
  std::vector<std::string> names = {"file10.xlsx",
                                    "File2.xlsx",
                                    "file2.xlsx",
                                    "数据10.xlsx",
                                    "数据2.xlsx",
                                    "x00010",
                                    "x9",
                                    "x010",
                                    "report 2",
                                    "report1",
                                    "report",
                                    "ABC",
                                    "abc",
                                    "Äpfel",
                                    "äpfel",
                                    "1",
                                    "01",
                                    "a",
                                    "B",
                                    "file99999999999999999999",
                                    "file100000000000000000000",
                                    ""};
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end(),
            [](const auto& x, const auto& y) { return compare_names_natural(x, y) < 0; });
  // A different starting order must not matter: the names all differ and none may compare equal,
  // so exactly one sorted order exists.
  std::reverse(names.begin(), names.end());
  sort_names_natural(names);
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace tabulor::platform
