// Runs a command-line tool on a console of its own, as a user starts it from a console
// window, for the Windows checks under Wine:
//
//   console_probe capture OUT PROGRAM [ARGS...]
//       runs PROGRAM on a new console whose output code page is 936 (a Chinese Windows
//       console, on which UTF-8 bytes show as other characters) and, once it has ended,
//       writes what the console's screen shows to the file OUT in UTF-8, one line a row
//       with its trailing blanks cut. Exits with PROGRAM's exit status.
//   console_probe interrupt FOLDER PREFIX PROGRAM [ARGS...]
//       runs PROGRAM on a new console, waits until a file whose name begins with PREFIX
//       appears in FOLDER (the merge's temporary result), then presses Ctrl-C on that
//       console. Exits with PROGRAM's exit status; 200 when the file never appeared,
//       201 when PROGRAM did not end within a minute of the Ctrl-C (it is then ended).
//
// Under Wine a new console (AllocConsole) needs a display: the checks run with Xvfb.
// Wine generates only CTRL_C_EVENT for a whole console (not CTRL_BREAK_EVENT, nor an
// event for one process group), so the tool shares the probe's group, and the probe
// keeps itself alive with a handler of its own.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

void fail(const char* what) { std::fprintf(stderr, "console_probe: %s (error %lu)\n", what, GetLastError()); }

// A console of the probe's own, in place of whatever it was started with, with a screen
// buffer large enough that nothing scrolls away. Its output handle, or null.
HANDLE new_console(UINT code_page) {
  FreeConsole();
  if (!AllocConsole()) {
    fail("cannot make a console");
    return nullptr;
  }
  const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (screen == INVALID_HANDLE_VALUE) {
    fail("cannot open the console's screen");
    return nullptr;
  }
  if (code_page != 0) SetConsoleOutputCP(code_page);
  SetConsoleScreenBufferSize(screen, COORD{200, 500});
  return screen;
}

// Starts the program on the probe's console: it inherits the console's own handles.
bool start(int argc, wchar_t** argv, int first, PROCESS_INFORMATION& process) {
  std::wstring command_line;
  for (int i = first; i < argc; ++i) {
    if (!command_line.empty()) command_line += L' ';
    command_line += quoted(argv[i]);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessW(argv[first], command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    fail("cannot start the program");
    return false;
  }
  CloseHandle(process.hThread);
  return true;
}

DWORD exit_status_of(const PROCESS_INFORMATION& process, DWORD limit_ms, bool& ended) {
  ended = WaitForSingleObject(process.hProcess, limit_ms) == WAIT_OBJECT_0;
  if (!ended) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  return status;
}

int capture(int argc, wchar_t** argv) {
  const HANDLE screen = new_console(936);
  PROCESS_INFORMATION process{};
  if (screen == nullptr || !start(argc, argv, 3, process)) return 100;
  bool ended = false;
  const DWORD status = exit_status_of(process, 120'000, ended);
  if (!ended) fail("the program did not end within two minutes");

  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(screen, &info)) {
    fail("cannot read the console's size");
    return 100;
  }
  std::string text;
  for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
    std::wstring cells(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(screen, cells.data(), static_cast<DWORD>(cells.size()), COORD{0, row}, &read);
    cells.resize(read);
    while (!cells.empty() && cells.back() == L' ') cells.pop_back();
    text += utf8(cells) + "\n";
  }
  std::FILE* out = _wfopen(argv[2], L"wb");
  if (out == nullptr) {
    fail("cannot write the screen's text");
    return 100;
  }
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
  return static_cast<int>(status);
}

BOOL WINAPI keep_running(DWORD) { return TRUE; }

bool file_appeared(const std::wstring& folder, const std::wstring& prefix) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder + L"\\" + prefix + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

int interrupt(int argc, wchar_t** argv) {
  if (new_console(0) == nullptr) return 100;
  SetConsoleCtrlHandler(keep_running, TRUE);
  PROCESS_INFORMATION process{};
  if (!start(argc, argv, 4, process)) return 100;
  bool appeared = false;
  for (int waited = 0; waited < 120'000 && !appeared; waited += 1) {
    appeared = file_appeared(argv[2], argv[3]);
    if (!appeared) {
      if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0) break;  // ended first
    }
  }
  if (!appeared) {
    fail("the file never appeared");
    bool ended = false;
    exit_status_of(process, 0, ended);
    return 200;
  }
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) fail("cannot press Ctrl-C");
  bool ended = false;
  const DWORD status = exit_status_of(process, 60'000, ended);
  if (!ended) {
    fail("the program did not end within a minute of Ctrl-C");
    return 201;
  }
  return static_cast<int>(status);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 4 && std::wstring(argv[1]) == L"capture") return capture(argc, argv);
  if (argc >= 5 && std::wstring(argv[1]) == L"interrupt") return interrupt(argc, argv);
  std::fprintf(stderr,
               "usage: console_probe capture OUT PROGRAM [ARGS...]\n"
               "       console_probe interrupt FOLDER PREFIX PROGRAM [ARGS...]\n");
  return 100;
}
