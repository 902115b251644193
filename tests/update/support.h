// Shared pieces of the update tests: temporary folders, running helper programs, the
// scripted HTTP server, minisign keys and signatures, zip archives made by Python, and
// recording fakes of the window, the companion library and the timer.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "jobs/window_access.h"
#include "update/version_check.h"
#include "vornkit/vornkit.h"

namespace tabulor::update::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const;  // name in UTF-8

 private:
  fs::path path_;
};

std::string read_file(const fs::path& file);
void write_file(const fs::path& file, const std::string& bytes);

// Runs a program (no shell) and returns its exit status; its output is discarded.
int run(const std::vector<std::string>& argv);

// A string as a JSON string literal; bytes >= 0x80 become \u00XX, so the server sends
// them back as the same bytes.
std::string json_string(const std::string& bytes);
// A UTF-8 text as a JSON string literal, its characters kept as they are.
std::string json_text(const std::string& utf8);

struct Route {
  static Route text(int status, std::string body, std::string content_type = "", double delay_seconds = 0) {
    Route r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    r.delay_seconds = delay_seconds;
    return r;
  }
  static Route file(fs::path body_file, int status = 200) {
    Route r;
    r.status = status;
    r.body_file = std::move(body_file);
    return r;
  }
  int status = 200;
  std::string body;
  std::optional<fs::path> body_file;
  std::string content_type;
  double delay_seconds = 0;
};

// The scripted server (update_server.py) on 127.0.0.1 and an ephemeral port, or on the
// address and port given. Routes can be changed while it runs.
class Server {
 public:
  explicit Server(const std::string& host = "127.0.0.1", int port = 0);
  // HTTPS with the certificate and key of these PEM files.
  Server(const fs::path& certificate, const fs::path& key);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:<port>/" (https with a certificate)
  int port() const { return port_; }
  void set_routes(const std::map<std::string, Route>& routes);
  // The requests seen so far, as "METHOD PATH BODY_LENGTH".
  std::vector<std::string> requests() const;

 private:
  void start(std::vector<std::string> extra);
  TempDir dir_;
  std::string host_;
  std::string scheme_ = "http";
  pid_t pid_ = -1;
  int port_ = 0;
};

// A test key pair made by minisign in a folder of its own.
class SigningKey {
 public:
  SigningKey();
  // A key pair made earlier (test.pub and test.key in dir).
  explicit SigningKey(const fs::path& dir);
  // The base64 key line of the public key file.
  const std::string& public_key_line() const { return public_line_; }
  // Signs file into file + ".minisig" (prehashed; legacy = the old "Ed" algorithm) and
  // returns that path.
  fs::path sign(const fs::path& file, bool legacy = false) const;

 private:
  TempDir made_;
  fs::path dir_;
  std::string public_line_;
};

struct ZipEntry {
  std::string name;
  std::string text;
  unsigned mode = 0100644;
  bool stored = false;
  bool corrupt = false;
};
// Writes the archive with Python's zipfile.
void make_zip(const fs::path& out, const std::vector<ZipEntry>& entries);

// Every file and folder below root, as relative paths with '/', links marked "@".
std::vector<std::string> tree(const fs::path& root);

class FakeWindow : public jobs::WindowAccess {
 public:
  std::string get_var(std::string_view) override { return {}; }
  bool get_bool_var(std::string_view) override { return false; }
  void set_var(std::string_view, std::string_view) override {}
  std::string widget_text(std::string_view) override { return {}; }
  void set_widget_option(std::string_view widget, std::string_view option, std::string_view value) override;
  bool show_message(jobs::MessageBox kind, std::string_view title, std::string_view message) override;
  void set_progress(std::size_t, std::size_t) override {}

  std::vector<std::string> calls() const;
  std::atomic<bool> answer{false};  // answer to a question
  std::atomic<bool> gone{false};    // every call throws WindowGone

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class FakeCompanion : public Companion {
 public:
  std::optional<std::string> http_base() const override { return base; }
  std::optional<std::string> version_path() const override { return version_page; }
  std::optional<std::int32_t> check_ver(std::string_view version) const override;
  std::optional<std::string> package_folder() const override { return folder; }
  std::optional<std::string> public_key() const override { return key; }

  std::optional<std::string> base;
  std::optional<std::string> version_page = std::string("ver.html");
  std::optional<std::string> folder = std::string("download/");
  std::optional<std::string> key;
  std::int32_t verdict = 0;  // what check_ver answers
  std::vector<std::string> versions_asked() const;

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> versions_;
};

class FakeTimer : public vornkit::Timer {
 public:
  void Start() override { running = true; }
  void Stop() override {
    running = false;
    ++stops;
  }
  bool IsRunning() const override { return running; }
  void StopAndWait() override { Stop(); }
  std::atomic<bool> running{true};
  std::atomic<int> stops{0};
};

}  // namespace tabulor::update::test
