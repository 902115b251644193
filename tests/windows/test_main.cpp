// The main of every test program of the Windows build. It runs the tests as gtest's own
// main does, then ends the process at once with their status, as the program itself ends:
// test programs leave detached job and timer threads behind on purpose, and under Wine a
// process that exits through the C runtime with such threads (or with the companion DLL
// still to be unloaded) now and then never finishes exiting.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  return status;
}
