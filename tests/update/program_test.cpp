// The update end to end with the real program under a display of its own: started from a
// temporary program folder (and another working directory), it finds the newer version at
// the test's server, installs the signed package, asks, and on "yes" starts the new
// executable with its own arguments and ends.
#include <gtest/gtest.h>

// POSIX only: processes, signals and the X tools of a Linux host.
#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "support.h"
#include "support/eventually.h"

extern char** environ;

namespace tabulor::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::Route;
using test::write_file;

// A process started by the test, ended if the test ends before it does: asked first (so
// Xvfb removes its lock file), then killed.
struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      if (wait_for_exit(std::chrono::seconds(3)) == -1 && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  }
  // Exit status once it has ended within the wait, -1 otherwise.
  int wait_for_exit(std::chrono::seconds limit) {
    int code = -1;
    tabulor::testing::eventually(
        [&] {
          int status = 0;
          if (waitpid(pid, &status, WNOHANG) != pid) return false;
          pid = -1;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        limit);
    return code;
  }
};

std::vector<std::string> environment_with(const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "LANG=", 5) != 0) env.emplace_back(*e);
  }
  env.push_back("DISPLAY=" + display);
  env.push_back("LANG=C.UTF-8");
  return env;
}

// Starts argv[0] in cwd with env; stdout and stderr go to log (or are captured by pipe_out).
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, const fs::path& cwd, const fs::path& log,
            int* pipe_out = nullptr) {
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int fds[2] = {-1, -1};
  if (pipe_out) {
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_out) {
    close(fds[1]);
    *pipe_out = fds[0];
  }
  return pid;
}

std::string read_all(int fd) {
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return out;
}

class ProgramUpdate : public ::testing::Test {
 protected:
  test::TempFolder dir;
  fs::path program = dir / "program";
  fs::path elsewhere = dir / "elsewhere";
  fs::path log = dir / "log.txt";
  Child xvfb;
  std::string display;

  void SetUp() override {
    // A display of our own: Xvfb picks a free number and tells it through a pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> words = {"/usr/bin/Xvfb", "-displayfd", "3",  "-screen", "0",
                                      "1280x1024x24",  "-nolisten",  "tcp"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&xvfb.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display = ":" + number;
  }

  // The output of xdotool on our display.
  std::string xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    int out = -1;
    Child child;
    child.pid = spawn(argv, environment_with(display), {}, dir / "xdotool.log", &out);
    const std::string text = read_all(out);
    child.wait_for_exit(10s);
    return text;
  }

  std::string program_log() {
    std::error_code ec;
    return fs::exists(log, ec) ? read_file(log) : std::string();
  }
};

TEST_F(ProgramUpdate, InstallsTheSignedPackageAndRestartsIntoIt) {
  const fs::path built = fs::path(TABULOR_PROGRAM_DIR);
  fs::create_directories(program);
  fs::create_directories(elsewhere);
  fs::copy_file(built / "Tabulor", program / "Tabulor");
  fs::copy_file(UPDATE_TEST_LIBRARY, program / "Tabulor.so");
  if (fs::exists(built / "images")) fs::copy(built / "images", program / "images", fs::copy_options::recursive);
  const std::string old_program = read_file(program / "Tabulor");
  const std::string library = read_file(program / "Tabulor.so");

  // The new version, packaged and signed by the release script: an executable that only
  // tells how it was started (written without its execute bit, which the script gives it),
  // the companion library of that version and an added file.
  const fs::path restarted = dir / "restarted.txt";
  const std::string new_program = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + restarted.string() + "'\n";
  const fs::path release_from = dir / "release-from";
  fs::create_directories(release_from / "images");
  write_file(release_from / "Tabulor", new_program);
  fs::permissions(release_from / "Tabulor", fs::perms(0644));
  fs::copy_file(UPDATE_TEST_NEXT_LIBRARY, release_from / "Tabulor.so");
  const std::string next_library = read_file(release_from / "Tabulor.so");
  write_file(release_from / "images/added.txt", "added");
  test::SigningKey key(UPDATE_TEST_KEY_DIR);
  ASSERT_EQ(test::run({UPDATE_TEST_RELEASE_SCRIPT, "--key", (fs::path(UPDATE_TEST_KEY_DIR) / "test.key").string(),
                       "--from", release_from.string(), "--out", (dir / "release").string(), "--version", "9.9"}),
            0);
  EXPECT_NE(read_file(dir / "release/Tabulor.zip.minisig").find("trusted comment: version:9.9\n"), std::string::npos);
  test::Server server(UPDATE_TEST_HOST, UPDATE_TEST_PORT);
  server.set_routes({{"/ver.html", Route::text(200, "9.9\n", "text/plain")},
                     {"/download/Tabulor.zip", Route::file(dir / "release/Tabulor.zip")},
                     {"/download/Tabulor.zip.minisig", Route::file(dir / "release/Tabulor.zip.minisig")}});

  Child tabulor;
  tabulor.pid = spawn({(program / "Tabulor").string(), "第二 参数"}, environment_with(display), elsewhere, log);
  ASSERT_GT(tabulor.pid, 0);

  // The restart question, once the package is in place.
  std::string question;
  tabulor::testing::eventually(
      [&] {
        question = xdotool({"search", "--name", "^Message:$"});
        return !question.empty();
      },
      30s);
  ASSERT_FALSE(question.empty()) << "no question appeared; program output:\n" << program_log();
  question = question.substr(0, question.find('\n'));
  EXPECT_EQ(read_file(program / "Tabulor"), new_program);
  EXPECT_EQ(read_file(program / "Tabulor_old"), old_program);
  EXPECT_EQ(read_file(program / "Tabulor.so"), next_library);
  EXPECT_EQ(read_file(program / "Tabulor.so_old"), library);
  EXPECT_FALSE(fs::exists(program / "Tabulor.zip"));
  EXPECT_NE(read_file(program / "Tabulor.ovk").find("installedver=9.9"), std::string::npos);
  EXPECT_EQ(read_file(program / "images/added.txt"), "added");

  // "Yes" is the default button.
  xdotool({"windowfocus", "--sync", question});
  xdotool({"key", "Return"});
  EXPECT_EQ(tabulor.wait_for_exit(30s), 0) << program_log();

  const std::string expected = (program / "Tabulor").string() + "\n第二 参数\n";
  EXPECT_TRUE(tabulor::testing::eventually([&] { return read_file(restarted) == expected; }, 10s))
      << "the new version was not started as expected: \"" << read_file(restarted) << "\"; program output:\n"
      << program_log();
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"POST /ver.html 0", "GET /download/Tabulor.zip 0",
                                                         "GET /download/Tabulor.zip.minisig 0"}));
}

// A power failure or a kill during the replacement leaves each program file under its own
// name or its backup; the next start puts every missing one back before it loads anything,
// says so on standard error, and removes an unfinished download. Starting the executable's
// backup itself repairs a folder that lost the executable. Its companion library asks an
// address of its own, so that it never takes the update the other test offers meanwhile.
TEST_F(ProgramUpdate, TheStartRepairsAFolderAnInterruptedUpdateLeft) {
  const fs::path built = fs::path(TABULOR_PROGRAM_DIR);
  const fs::path library = UPDATE_TEST_REPAIR_LIBRARY;
  struct Case {
    const char* what;
    std::vector<std::pair<fs::path, std::string>> files;  // copied from: executable, library
    std::string start;
  } cases[] = {
      {"the library under its backup", {{built / "Tabulor", "Tabulor"}, {library, "Tabulor.so_old"}}, "Tabulor"},
      {"the executable under its backup", {{built / "Tabulor", "Tabulor_old"}, {library, "Tabulor.so"}}, "Tabulor_old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(program);
    fs::create_directories(program);
    fs::create_directories(elsewhere);
    for (const auto& [from, name] : c.files) fs::copy_file(from, program / name);
    if (fs::exists(built / "images")) fs::copy(built / "images", program / "images", fs::copy_options::recursive);
    write_file(program / "Tabulor.zip.download", "half a package");
    fs::remove(log);

    Child tabulor;
    tabulor.pid = spawn({(program / c.start).string()}, environment_with(display), elsewhere, log);
    ASSERT_GT(tabulor.pid, 0);
    const bool window_shown = tabulor::testing::eventually(
        [&] {
          return !xdotool({"search", "--onlyvisible", "--name", "3\\.2"}).empty();
        },
        30s);
    EXPECT_TRUE(window_shown) << "the program did not start; its output:\n" << program_log();
    EXPECT_EQ(read_file(program / "Tabulor"), read_file(built / "Tabulor"));
    EXPECT_EQ(read_file(program / "Tabulor.so"), read_file(library));
    for (const std::string& entry : test::tree(program)) {
      EXPECT_EQ(entry.find("_old"), std::string::npos) << entry;
      EXPECT_EQ(entry.find(".download"), std::string::npos) << entry;
    }
    EXPECT_NE(program_log().find("its backup was put back"), std::string::npos) << program_log();
  }
}

}  // namespace
}  // namespace tabulor::update

#else

TEST(UpdateProgramOnWindows, NotRunHere) {
  GTEST_SKIP() << "spawns the Linux program with posix_spawn under Xvfb, the scripted server and xdotool on the host";
}

#endif
