// The main of every test program of the Windows build: it runs the tests and returns
// their status, and the process exits normally. No test leaves a thread running (jobs,
// timers and version checks are joined by their owners), so nothing holds the exit up.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
