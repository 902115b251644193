// Runs a shell command on the Linux host from a test program running under Wine, where
// popen would hand it to cmd.exe. The command goes as a file into the spool folder named by
// TABULOR_HOST_BRIDGE, which tests/windows/host_bridge.py watches: it turns the quoted
// Windows paths of the command into host paths, runs it with bash, and leaves its standard
// output, standard error and exit status beside it.
#pragma once

#ifdef _WIN32

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <process.h>

namespace tabulor::testing {

inline int run_host_command(const std::string& command, std::string& out) {
  namespace fs = std::filesystem;
  out.clear();
  const char* spool_env = std::getenv("TABULOR_HOST_BRIDGE");
  if (spool_env == nullptr || *spool_env == '\0') {
    out = "no host bridge: TABULOR_HOST_BRIDGE is not set (run the checks through tests/windows/run-checks)";
    return -1;
  }
  static std::atomic<unsigned> counter{0};
  const fs::path spool(spool_env);
  // Process ids come round again; the start time of the process tells two apart.
  static const auto started = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::string id = std::to_string(_getpid()) + "-" + std::to_string(started) + "-" + std::to_string(++counter);
  const fs::path done = spool / (id + ".done");
  // The command goes into its own file, and an empty marker made after it is closed tells
  // the bridge it is whole. A rename into place would do the same in one step, but under
  // Wine on a loaded machine a rename in the spool folder has failed with an I/O error.
  {
    std::ofstream f(spool / (id + ".request"), std::ios::binary);
    f << command;
  }
  {
    std::ofstream marker(spool / (id + ".cmd"), std::ios::binary);
    if (!marker) {
      out = "cannot hand the command to the host bridge in " + spool.string();
      return -1;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(110);
  while (!fs::exists(done)) {
    if (std::chrono::steady_clock::now() > deadline) {
      out = "no answer from the host bridge in " + spool.string();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::ifstream o(spool / (id + ".out"), std::ios::binary);
  std::ostringstream text;
  text << o.rdbuf();
  out = text.str();
  o.close();
  // The command's standard error goes where it would have gone: to ours.
  std::ifstream e(spool / (id + ".err"), std::ios::binary);
  std::ostringstream err;
  err << e.rdbuf();
  e.close();
  std::fputs(err.str().c_str(), stderr);
  std::ifstream s(done);
  int status = -1;
  s >> status;
  s.close();
  std::error_code ec;
  for (const char* ext : {".request", ".run", ".out", ".err", ".done"}) fs::remove(spool / (id + ext), ec);
  return status;
}

}  // namespace tabulor::testing

#endif
