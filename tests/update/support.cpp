#include "support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "platform/text.h"

extern char** environ;

namespace tabulor::update::test {
namespace {

const std::string kPython = "/usr/bin/python3";

// libcurl honours the proxy variables; the test servers are on this machine, so a proxy
// set for the build machine must not stand between them and the check.
const bool kNoProxy = [] {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(name);
  }
  return true;
}();
const fs::path kHere = fs::path(TABULOR_SOURCE_DIR) / "tests" / "update";

std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() /
                         ("tabulor-update-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    if (fs::create_directory(candidate)) {
      path_ = fs::canonical(candidate);
      return;
    }
  }
  throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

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
  start({host_, "0", certificate.string(), key.string()});
}

void Server::start(std::vector<std::string> extra) {
  set_routes({});
  std::vector<std::string> words = {kPython, (kHere / "update_server.py").string(), (dir_ / "routes.json").string(),
                                    (dir_ / "log.txt").string()};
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
      json << ",\"body_file\":" << json_text(r.body_file->string());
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
  if (run({"/usr/bin/minisign", "-G", "-W", "-p", (dir_ / "test.pub").string(), "-s", (dir_ / "test.key").string()}) != 0) {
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
  std::vector<std::string> command = {"/usr/bin/minisign", "-S", "-s", (dir_ / "test.key").string(),
                                      "-m", file.string(), "-x", signature.string(), "-t", "test package"};
  if (legacy) command.push_back("-l");
  if (run(command) != 0) throw std::runtime_error("minisign could not sign " + file.string());
  return signature;
}

void make_zip(const fs::path& out, const std::vector<ZipEntry>& entries) {
  TempDir dir;
  std::ostringstream json;
  json << "{\"out\":" << json_text(out.string()) << ",\"entries\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    const fs::path data = dir / ("data" + std::to_string(i));
    write_file(data, e.text);
    if (i) json << ",";
    json << "{\"name\":" << json_text(e.name) << ",\"data_file\":" << json_text(data.string())
         << ",\"mode\":" << e.mode << ",\"method\":\"" << (e.stored ? "stored" : "deflated") << "\""
         << (e.corrupt ? ",\"corrupt\":true" : "") << "}";
  }
  json << "]}";
  const std::string spec = json.str();
  write_file(dir / "spec.json", spec);
  if (run({kPython, (kHere / "make_zip.py").string(), (dir / "spec.json").string()}) != 0) {
    throw std::runtime_error("make_zip.py failed");
  }
}

std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = fs::relative(it->path(), root).generic_string();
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
