// Linked into every test program of the Windows build. A test program that crashes (an
// access violation, say) ends at once with status 3 and a line on standard error naming
// the exception, the address and the module it is in. Without this, Wine starts its
// crash debugger (winedbg --auto) for the crashed process, and when the crash happens while
// the process exits the two can wait on each other until CTest's timeout, which looked
// like a test program that passed and never ended.
#ifdef _WIN32

#include <windows.h>

namespace {

void append_hex(char*& out, unsigned long long value) {
  static const char digits[] = "0123456789abcdef";
  char buffer[16];
  int n = 0;
  do {
    buffer[n++] = digits[value & 0xf];
    value >>= 4;
  } while (value != 0);
  *out++ = '0';
  *out++ = 'x';
  while (n > 0) *out++ = buffer[--n];
}

void append_text(char*& out, const char* text) {
  while (*text != '\0') *out++ = *text++;
}

// Only calls that need no lock another thread may hold: no stdio, no heap.
LONG WINAPI report_and_end(EXCEPTION_POINTERS* info) {
  char line[600];
  char* out = line;
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  const auto address = reinterpret_cast<unsigned long long>(record->ExceptionAddress);
  append_text(out, "test program crashed: exception ");
  append_hex(out, record->ExceptionCode);
  append_text(out, " at ");
  append_hex(out, address);
  HMODULE module = nullptr;
  char name[MAX_PATH] = "?";
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<const char*>(record->ExceptionAddress), &module)) {
    GetModuleFileNameA(module, name, sizeof name);
    append_text(out, " (");
    append_text(out, name);
    append_text(out, " + ");
    append_hex(out, address - reinterpret_cast<unsigned long long>(module));
    append_text(out, ")");
  }
  append_text(out, ", thread ");
  append_hex(out, GetCurrentThreadId());
  *out++ = '\n';
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(out - line), &written, nullptr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

const bool installed = [] {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(report_and_end);
  return true;
}();

}  // namespace

#endif
