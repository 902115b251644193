#include "office/libreoffice/soffice_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "office/application.h"
#include "office/libreoffice/leftovers.h"

namespace tabulor::office {

namespace fs = std::filesystem;

namespace {

// The environment of soffice: ours, with the character type forced to UTF-8. soffice turns
// file URLs into file names in the encoding of its locale, so under LC_ALL=C it cannot
// open or write a file named in Chinese. The other locale categories stay as they are
// (a value of LC_ALL moves to LANG, which LC_CTYPE then overrides).
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  std::string lc_all;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("LC_ALL=")) {
      lc_all = entry.substr(7);
      continue;
    }
    if (entry.starts_with("LC_CTYPE=")) continue;
    env.emplace_back(entry);
  }
  if (!lc_all.empty()) {
    std::erase_if(env, [](const std::string& e) { return e.starts_with("LANG="); });
    env.push_back("LANG=" + lc_all);
  }
  env.push_back("LC_CTYPE=C.UTF-8");
  return env;
}

// Whether a process of group is still running. A member that has exited but is not yet
// reaped (a zombie, which the system's first process may take a second or more to reap
// in a container) holds no file and writes nothing: it does not count.
bool group_has_running_member(pid_t group) {
  if (kill(-group, 0) != 0) return false;
  std::error_code ec;
  fs::directory_iterator entries("/proc", ec);
  if (ec) return true;  // no /proc: the signal test is all there is
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::FILE* stat = std::fopen((entry.path() / "stat").c_str(), "r");
    if (stat == nullptr) continue;
    std::string text(512, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), stat));
    std::fclose(stat);
    // "pid (name) S ppid pgrp ...": the fields after the last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = '?';
    long parent = 0, pgrp = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld %ld", &state, &parent, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

// soffice hands its work to child processes of its own group, which may outlive the
// process we started by a moment: waits, for a bounded time, until the whole group is gone.
void await_group_end(pid_t group) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (group_has_running_member(group) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

std::string file_url(const fs::path& path) {
  static const char* const hex = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : fs::absolute(path).lexically_normal().string()) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

SofficeProcess::SofficeProcess(const fs::path& program_dir, const fs::path& profile_parent) {
  make_profile_dir(profile_parent);
  try {
    spawn(program_dir);
  } catch (...) {
    end(false);
    throw;
  }
}

SofficeProcess::~SofficeProcess() { end(false); }

void SofficeProcess::make_profile_dir(const fs::path& parent_hint) {
  std::error_code ec;
  fs::path parent = parent_hint.empty() ? fs::temp_directory_path(ec) : parent_hint;
  if (ec) throw Error("找不到临时文件夹: " + ec.message());
  remove_what_ended_programs_left(parent);
  std::string pattern = (parent / (kProfilePrefix + std::to_string(getpid()) + "-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr)
    throw Error("无法创建 LibreOffice 配置文件夹: " + std::generic_category().message(errno));
  profile_dir_ = buffer.data();
}

void SofficeProcess::spawn(const fs::path& program_dir) {
  fs::path soffice = program_dir / "soffice";
  if (access(soffice.c_str(), X_OK) != 0) throw Error("找不到 " + soffice.string());
  pipe_name_ = "tabulor_" + unique_token();
  std::vector<std::string> args = {
      soffice.string(),
      "--headless",
      "--invisible",
      "--nologo",
      "--norestore",
      "--nodefault",
      "--nolockcheck",
      "--nofirststartwizard",
      "-env:UserInstallation=" + file_url(profile_dir_),
      "--accept=pipe,name=" + pipe_name_ + ";urp;",
  };
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // LibreOffice is started by a guardian process of ours, the leader of a process group
  // that holds soffice, oosplash and soffice.bin. The guardian waits on a pipe whose
  // only writing end this process keeps: when this process ends, however it ends (also
  // by SIGKILL), the pipe reads its end and the guardian kills the whole group. It
  // leaves by itself once LibreOffice has exited. Between fork and exec only calls that
  // are safe in the child of a threaded process are made; everything is prepared above.
  int guard[2];
  if (pipe2(guard, O_CLOEXEC) != 0)
    throw Error("无法启动 " + soffice.string() + ": " + std::generic_category().message(errno));
  const int watch = guard[0];
  const char* const program = soffice.c_str();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    // Nothing of ours stays open (the window's display connection, a caller's pipe,
    // another instance's guard), only the pipe watched.
    if (watch > 3) close_range(3, static_cast<unsigned>(watch) - 1, 0);
    close_range(static_cast<unsigned>(watch) + 1, ~0U, 0);
    // No signal blocked and the usual stop signals at their defaults, whatever the
    // thread that forked had set.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const pid_t office = fork();
    if (office == 0) {
      close(watch);
      // Its own output is noise ("failed to launch javaldx"); failures come back
      // through UNO.
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (null > 2) close(null);
      }
      execve(program, argv.data(), envp.data());
      _exit(127);
    }
    if (office < 0) _exit(127);
    for (;;) {
      struct pollfd ends = {watch, POLLIN, 0};
      if (poll(&ends, 1, 50) > 0) kill(0, SIGKILL);  // this process is gone: so is the group
      int status = 0;
      if (waitpid(office, &status, WNOHANG) == office) _exit(0);
    }
  }
  const int fork_error = errno;
  close(guard[0]);
  if (pid < 0) {
    close(guard[1]);
    throw Error("无法启动 " + soffice.string() + ": " + std::generic_category().message(fork_error));
  }
  setpgid(pid, pid);  // also here, so that a kill of the group cannot come before it exists
  std::lock_guard lock(mutex_);
  pid_ = pid;
  guard_fd_ = guard[1];
}

bool SofficeProcess::exited() {
  std::lock_guard lock(mutex_);
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    pid_ = 0;
    return true;
  }
  return false;
}

bool SofficeProcess::reaped() {
  std::lock_guard lock(mutex_);
  return pid_ <= 0;
}

void SofficeProcess::kill_group() {
  std::lock_guard lock(mutex_);
  if (pid_ > 0) kill(-pid_, SIGKILL);
}

void SofficeProcess::end(bool graceful) {
  if (pid_ > 0) {
    const pid_t group = pid_;
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const auto grace = graceful ? std::chrono::seconds(10) : std::chrono::seconds(0);
    bool terminated = false;
    while (!exited()) {
      const auto waited = clock::now() - start;
      if (waited >= grace + std::chrono::seconds(3)) {
        std::lock_guard lock(mutex_);
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
        break;
      }
      if (!terminated && waited >= grace) {
        std::lock_guard lock(mutex_);
        kill(-pid_, SIGTERM);
        terminated = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (group > 0) await_group_end(group);
  }
  if (guard_fd_ >= 0) {
    close(guard_fd_);
    guard_fd_ = -1;
  }
  remove_pipe_socket();
  if (!profile_dir_.empty()) {
    std::error_code ec;
    fs::remove_all(profile_dir_, ec);
    profile_dir_.clear();
  }
}

// The socket of the instance's pipe, which an instance that was ended leaves behind.
void SofficeProcess::remove_pipe_socket() {
  if (pipe_name_.empty()) return;
  const std::string name = pipe_socket_name(pipe_name_);
  for (const fs::path& folder : pipe_folders()) {
    std::error_code ec;
    if (fs::is_socket(folder / name, ec)) fs::remove(folder / name, ec);
  }
}

}  // namespace tabulor::office
