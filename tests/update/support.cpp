/*
 * Starts and feeds the outside programs the update tests rely on: an HTTP server and a zip writer
 * run by Python, and minisign. A server and its test share a temporary folder: the reply table
 * goes in as routes.json before the process starts and is replaced while it runs, and the requests
 * come back out through log.txt. The port travels once, as the first line the server prints. Key,
 * signature and zip calls go through run(), which gives back an exit status, and their callers
 * throw when it is not zero, so a broken helper stops the test with its own message.
 */
#include "support.h"

#ifdef _WIN32
#include <cctype>
#include <mutex>

#include "windows/host_command.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; posix_spawn gets it so the server inherits this
// process's environment.
extern char** environ;
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/paths.h"
#include "support/eventually.h"
#include "support/run_command.h"

namespace tabulor::update::test {
namespace {

const std::string kPython = "/usr/bin/python3";

// libcurl honours the proxy variables; the test servers are on this machine, so a proxy
// set for the build machine must not stand between them and the check.
const bool kNoProxy = [] {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
#ifdef _WIN32
    // Setting an empty value removes the variable with this call, so both branches end alike.
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
  }
  return true;
}();
// The helper scripts, named for the host that runs them.
const std::string kHereText = std::string(TABULOR_SOURCE_DIR) + "/tests/update";

#ifdef _WIN32
// Under Wine the helpers run on the Linux host and read the paths they are given, also
// inside their JSON files, as host paths. The host bridge names the root of each Wine
// drive when asked (it turns every quoted Windows path of a command into the host's).
std::string host_text(const fs::path& path) {
  std::string text = platform::path_to_utf8(fs::absolute(path));
  std::replace(text.begin(), text.end(), '\\', '/');
  // A text without a drive, such as a share's "//server/x", has no root to look up and keeps its
  // form.
  if (text.size() < 3 || text[1] != ':' || text[2] != '/') return text;
  static std::mutex mutex;
  static std::map<char, std::string> roots;
  const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  // Held during the host call too, so two threads cannot ask for one drive at once or change the
  // map under each other.
  std::lock_guard lock(mutex);
  auto root = roots.find(drive);
  if (root == roots.end()) {
    const std::string command = std::string("printf '%s' '") + drive + ":\\'";
    std::string out;
    if (tabulor::testing::run_host_command(command, out) != 0 || out.empty()) {
      throw std::runtime_error("the host bridge did not name drive " + std::string(1, drive) + ": " + out);
    }
    // The root must end in a slash because substr(3) drops "C:/": root "/srv/c" and "C:/a/b" give
    // "/srv/c/a/b".
    if (out.back() != '/') out += '/';
    root = roots.emplace(drive, out).first;
  }
  return root->second + text.substr(3);
}
#else
std::string host_text(const fs::path& path) { return platform::path_to_utf8(path); }

// The pointers lead into the strings of words, so words must outlive the result and stay
// unchanged; exec-style calls need the closing null.
std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}
#endif

}  // namespace

int run(const std::vector<std::string>& command) {
  std::string line;
  for (std::string word : command) {
#ifdef _WIN32
    // A host path as Wine names it ("/home/me/tabulor\\build\\key"): the host's separators.
    if (word.starts_with("/")) std::replace(word.begin(), word.end(), '\\', '/');
#endif
    line += tabulor::testing::shell_quote(std::string_view(word)) + " ";
  }
  // Empty standard input keeps a helper from waiting for someone to type.
  return tabulor::testing::run_command(line + "</dev/null >/dev/null 2>&1").exit_code;
}

std::string json_text(const std::string& utf8) {
  std::string out = "\"";
  // Read as unsigned, or bytes from 0x80 up would be negative where char is signed and count as
  // control characters.
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string json_string(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x80) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Port 0 lets the system choose a free port, which start() then learns.
Server::Server(const std::string& host, int port) : host_(host) { start({host, std::to_string(port)}); }

Server::Server(const fs::path& certificate, const fs::path& key) : host_("127.0.0.1"), scheme_("https") {
  start({host_, "0", host_text(certificate), host_text(key)});
}

#ifdef _WIN32
// The server runs on the host, in the background; its first line (the port) goes to a file.
void Server::start(std::vector<std::string> extra) {
  set_routes({});
  auto quote = [](const std::string& word) { return tabulor::testing::shell_quote(std::string_view(word)); };
  std::string command = quote(kPython) + " " + quote(kHereText + "/update_server.py") + " " +
                        quote(host_text(dir_ / "routes.json")) + " " + quote(host_text(dir_ / "log.txt"));
  for (const std::string& word : extra) command += " " + quote(word);
  // With the server's streams redirected, the command's own output is just the process number from
  // echo, which the destructor needs.
  command += " </dev/null >" + quote(host_text(dir_ / "port.txt")) + " 2>" + quote(host_text(dir_ / "server.err")) +
             " & echo $!";
  std::string out;
  if (tabulor::testing::run_host_command(command, out) != 0) {
    throw std::runtime_error("cannot start the test server: " + out);
  }
  pid_ = std::stoi(out);
  std::string line;
  tabulor::testing::eventually(
      [&] {
        std::ifstream in(dir_ / "port.txt");
        // A line that ended at end of file has no line break yet: "PORT 80" may be half of "PORT
        // 8080", so wait on.
        if (std::getline(in, line) && !in.eof()) return true;
        line.clear();
        return false;
      },
      std::chrono::seconds(30));
  if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("the test server did not start: " + line);
  port_ = std::stoi(line.substr(5));
}

Server::~Server() {
  if (pid_ > 0) {
    std::string out;
    tabulor::testing::run_host_command("kill -9 " + std::to_string(pid_) + " 2>/dev/null; true", out);
  }
}
#else
void Server::start(std::vector<std::string> extra) {
  set_routes({});
  std::vector<std::string> words = {kPython, kHereText + "/update_server.py",
                                    platform::path_to_utf8(dir_ / "routes.json"),
                                    platform::path_to_utf8(dir_ / "log.txt")};
  // Added before argv_of takes its pointers, as growing the vector can move the strings.
  words.insert(words.end(), extra.begin(), extra.end());
  std::vector<char*> argv = argv_of(words);
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this process held the write end, the loop below would never see end of file from a
  // server that died early.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start the test server");
  }
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("the test server did not start: " + line);
  port_ = std::stoi(line.substr(5));
}

Server::~Server() {
  // A pid of -1 would make kill signal every process it may.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    // Waiting reaps the process, and it is gone before dir_ is removed after this body.
    waitpid(pid_, nullptr, 0);
  }
}
#endif

std::string Server::base_url() const { return scheme_ + "://" + host_ + ":" + std::to_string(port_) + "/"; }

// Replaces the whole table: a path left out of routes is gone.
void Server::set_routes(const std::map<std::string, Route>& routes) {
  std::ostringstream json;
  json << "{";
  bool first = true;
  for (const auto& [path, r] : routes) {
    if (!first) json << ",";
    first = false;
    json << json_string(path) << ":{\"status\":" << r.status << ",\"delay\":" << r.delay_seconds;
    if (r.body_file) {
      // A file name is text and a body is bytes, hence the two encoders; body_file wins when both
      // are set.
      json << ",\"body_file\":" << json_text(host_text(*r.body_file));
    } else {
      json << ",\"body\":" << json_string(r.body);
    }
    if (!r.content_type.empty()) json << ",\"content_type\":" << json_string(r.content_type);
    json << "}";
  }
  json << "}";
  // Written beside and renamed, so the server never reads half a file.
  write_file(dir_ / "routes.json.new", json.str());
  fs::rename(dir_ / "routes.json.new", dir_ / "routes.json");
}

std::vector<std::string> Server::requests() const {
  std::vector<std::string> lines;
  // Before the log exists the stream fails to open and the list is empty.
  std::ifstream in(dir_.path() / "log.txt");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

SigningKey::SigningKey() : dir_(made_.path()) {
  // -W makes a key without a password, so signing asks nothing. made_ is declared before dir_, so
  // its path exists by then.
  if (run({"/usr/bin/minisign", "-G", "-W", "-p", platform::path_to_utf8(dir_ / "test.pub"), "-s",
           platform::path_to_utf8(dir_ / "test.key")}) != 0) {
    throw std::runtime_error("minisign could not make a key");
  }
  std::istringstream pub(read_file(dir_ / "test.pub"));
  std::getline(pub, public_line_);
  // The second read overwrites the file's comment line with the key.
  std::getline(pub, public_line_);
}

SigningKey::SigningKey(const fs::path& dir) : dir_(dir) {
  std::istringstream pub(read_file(dir_ / "test.pub"));
  std::getline(pub, public_line_);
  std::getline(pub, public_line_);
}

fs::path SigningKey::sign(const fs::path& file, bool legacy, const std::string& trusted_comment) const {
  fs::path signature = file;
  signature += ".minisig";
  std::vector<std::string> command = {"/usr/bin/minisign",
                                      "-S",
                                      "-s",
                                      platform::path_to_utf8(dir_ / "test.key"),
                                      "-m",
                                      platform::path_to_utf8(file),
                                      "-x",
                                      platform::path_to_utf8(signature),
                                      "-t",
                                      trusted_comment};
  if (legacy) command.push_back("-l");
  if (run(command) != 0) throw std::runtime_error("minisign could not sign " + platform::path_to_utf8(file));
  return signature;
}

void make_zip(const fs::path& out, const std::vector<ZipEntry>& entries) {
  TempFolder dir;
  std::ostringstream json;
  json << "{\"out\":" << json_text(host_text(out)) << ",\"entries\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    // Numbered files keep the data apart even for entries that share a name.
    const fs::path data = dir / ("data" + std::to_string(i));
    write_file(data, e.text);
    if (i) json << ",";
    // The stream prints the mode in decimal, as JSON has no octal: 0100644 becomes 33188.
    json << "{\"name\":" << json_text(e.name) << ",\"data_file\":" << json_text(host_text(data))
         << ",\"mode\":" << e.mode << ",\"method\":\"" << (e.stored ? "stored" : "deflated") << "\""
         << (e.corrupt ? ",\"corrupt\":true" : "") << (e.made_on_windows ? ",\"windows\":true" : "") << "}";
  }
  json << "]}";
  const std::string plan = json.str();
  write_file(dir / "plan.json", plan);
  if (run({kPython, kHereText + "/make_zip.py", platform::path_to_utf8(dir / "plan.json")}) != 0) {
    throw std::runtime_error("make_zip.py failed");
  }
}

std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = platform::path_to_utf8(fs::relative(it->path(), root));
    std::replace(name.begin(), name.end(), '\\', '/');
    // Links come first because is_directory follows them and would list a link to a folder as a
    // folder.
    if (it->is_symlink())
      name += "@";
    else if (it->is_directory())
      name += "/";
    out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tabulor::update::test
