#include "support.h"

#ifdef _WIN32
#include <process.h>

#include "../windows/host_command.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/paths.h"
#include "platform/text.h"

namespace tabulor::update::test {
namespace {

const std::string kPython = "/usr/bin/python3";

// libcurl honours the proxy variables; the test servers are on this machine, so a proxy
// set for the build machine must not stand between them and the check.
const bool kNoProxy = [] {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
#ifdef _WIN32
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
int process_id() { return _getpid(); }

// Under Wine the helpers run on the Linux host. Wine's drive Z: is the host's root, so the
// temporary folders live there and the host's name of a path is plain to compute.
fs::path temp_base() {
  const fs::path host_tmp = platform::path_from_utf8("Z:\\tmp");
  std::error_code ec;
  return fs::is_directory(host_tmp, ec) ? host_tmp : fs::temp_directory_path();
}

std::string host_text(const fs::path& path) {
  std::string text = platform::path_to_utf8(path);
  if (text.size() >= 2 && (text[0] == 'Z' || text[0] == 'z') && text[1] == ':') text.erase(0, 2);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}
#else
int process_id() { return getpid(); }
fs::path temp_base() { return fs::temp_directory_path(); }
std::string host_text(const fs::path& path) { return platform::path_to_utf8(path); }

std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}
#endif

}  // namespace

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = temp_base() /
                         ("tabulor-update-" + std::to_string(process_id()) + "-" + std::to_string(rd()));
    if (fs::create_directory(candidate)) {
      path_ = fs::canonical(candidate);
      return;
    }
  }
  throw std::runtime_error("no temporary folder");
}

fs::path TempDir::operator/(const std::string& name) const { return path_ / platform::path_from_utf8(name); }

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + platform::path_to_utf8(file));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + platform::path_to_utf8(file));
}

#ifdef _WIN32
// Under Wine the helper programs (minisign, openssl, Python) are the Linux host's: the
// command goes through the host bridge, which turns quoted Windows paths into host paths.
int run(const std::vector<std::string>& command) {
  std::string line;
  for (std::string word : command) {
    // A host path as Wine names it ("/work/main\\build\\key"): the host's separators.
    if (word.starts_with("/")) std::replace(word.begin(), word.end(), '\\', '/');
    std::string quoted = "'";
    for (char c : word) {
      if (c == '\'') quoted += "'\\''";
      else quoted += c;
    }
    line += quoted + "' ";
  }
  std::string out;
  return tabulor::testing::run_host_command(line + "</dev/null >/dev/null 2>&1", out);
}
#else
int run(const std::vector<std::string>& command) {
  std::vector<std::string> words = command;
  std::vector<char*> argv = argv_of(words);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot run " + command[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

std::string json_text(const std::string& utf8) {
  std::string out = "\"";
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

Server::Server(const std::string& host, int port) : host_(host) { start({host, std::to_string(port)}); }

Server::Server(const fs::path& certificate, const fs::path& key) : host_("127.0.0.1"), scheme_("https") {
  start({host_, "0", host_text(certificate), host_text(key)});
}

#ifdef _WIN32
// The server runs on the host, in the background; its first line (the port) goes to a file.
void Server::start(std::vector<std::string> extra) {
  set_routes({});
  auto quote = [](const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
      if (c == '\'') quoted += "'\\''";
      else quoted += c;
    }
    return quoted + "'";
  };
  std::string command = quote(kPython) + " " + quote(kHereText + "/update_server.py") + " " +
                        quote(host_text(dir_ / "routes.json")) + " " + quote(host_text(dir_ / "log.txt"));
  for (const std::string& word : extra) command += " " + quote(word);
  command += " </dev/null >" + quote(host_text(dir_ / "port.txt")) + " 2>" + quote(host_text(dir_ / "server.err")) +
             " & echo $!";
  std::string out;
  if (tabulor::testing::run_host_command(command, out) != 0) throw std::runtime_error("cannot start the test server: " + out);
  pid_ = std::stoi(out);
  std::string line;
  for (int i = 0; i < 3000; ++i) {
    std::ifstream in(dir_ / "port.txt");
    if (std::getline(in, line) && !in.eof()) break;
    line.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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
  std::vector<std::string> words = {kPython, kHereText + "/update_server.py", platform::path_to_utf8(dir_ / "routes.json"),
                                    platform::path_to_utf8(dir_ / "log.txt")};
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
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}
#endif

std::string Server::base_url() const { return scheme_ + "://" + host_ + ":" + std::to_string(port_) + "/"; }

void Server::set_routes(const std::map<std::string, Route>& routes) {
  std::ostringstream json;
  json << "{";
  bool first = true;
  for (const auto& [path, r] : routes) {
    if (!first) json << ",";
    first = false;
    json << json_string(path) << ":{\"status\":" << r.status << ",\"delay\":" << r.delay_seconds;
    if (r.body_file) {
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
  std::ifstream in(dir_.path() / "log.txt");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

SigningKey::SigningKey() : dir_(made_.path()) {
  if (run({"/usr/bin/minisign", "-G", "-W", "-p", platform::path_to_utf8(dir_ / "test.pub"), "-s", platform::path_to_utf8(dir_ / "test.key")}) != 0) {
    throw std::runtime_error("minisign could not make a key");
  }
  std::istringstream pub(read_file(dir_ / "test.pub"));
  std::getline(pub, public_line_);
  std::getline(pub, public_line_);
}

SigningKey::SigningKey(const fs::path& dir) : dir_(dir) {
  std::istringstream pub(read_file(dir_ / "test.pub"));
  std::getline(pub, public_line_);
  std::getline(pub, public_line_);
}

fs::path SigningKey::sign(const fs::path& file, bool legacy) const {
  fs::path signature = file;
  signature += ".minisig";
  std::vector<std::string> command = {"/usr/bin/minisign", "-S", "-s", platform::path_to_utf8(dir_ / "test.key"),
                                      "-m", platform::path_to_utf8(file), "-x", platform::path_to_utf8(signature), "-t", "test package"};
  if (legacy) command.push_back("-l");
  if (run(command) != 0) throw std::runtime_error("minisign could not sign " + platform::path_to_utf8(file));
  return signature;
}

void make_zip(const fs::path& out, const std::vector<ZipEntry>& entries) {
  TempDir dir;
  std::ostringstream json;
  json << "{\"out\":" << json_text(host_text(out)) << ",\"entries\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    const fs::path data = dir / ("data" + std::to_string(i));
    write_file(data, e.text);
    if (i) json << ",";
    json << "{\"name\":" << json_text(e.name) << ",\"data_file\":" << json_text(host_text(data))
         << ",\"mode\":" << e.mode << ",\"method\":\"" << (e.stored ? "stored" : "deflated") << "\""
         << (e.corrupt ? ",\"corrupt\":true" : "") << "}";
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
    if (it->is_symlink()) name += "@";
    else if (it->is_directory()) name += "/";
    out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void FakeWindow::set_widget_option(std::string_view widget, std::string_view option, std::string_view value) {
  if (gone) throw jobs::WindowGone();
  std::lock_guard lock(mutex_);
  calls_.push_back(std::string(widget) + "." + std::string(option) + "=" + std::string(value));
}

bool FakeWindow::show_message(jobs::MessageBox kind, std::string_view title, std::string_view message) {
  if (gone) throw jobs::WindowGone();
  std::lock_guard lock(mutex_);
  calls_.push_back(std::string(kind == jobs::MessageBox::YesNo ? "askyesno " : "box ") + std::string(title) + " " +
                   std::string(message));
  return kind == jobs::MessageBox::YesNo ? answer.load() : true;
}

std::vector<std::string> FakeWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<std::int32_t> FakeCompanion::check_ver(std::string_view version) const {
  std::lock_guard lock(mutex_);
  versions_.emplace_back(version);
  // The loaded library's wrapper refuses a text that GBK cannot encode.
  if (!platform::utf8_to_gbk(version)) return std::nullopt;
  return verdict;
}

std::vector<std::string> FakeCompanion::versions_asked() const {
  std::lock_guard lock(mutex_);
  return versions_;
}

}  // namespace tabulor::update::test
