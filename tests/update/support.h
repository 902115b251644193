// Shared pieces of the update and zip tests: running helper programs, the scripted HTTP
// server, minisign keys and signatures, and zip archives made by Python. Temporary folders
// and whole-file reads and writes come from the test-support library.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace tabulor::update::test {

namespace fs = std::filesystem;

// The program's own files in the program folder.
#ifdef _WIN32
inline const std::string kExecutable = "Tabulor.exe";
inline const std::string kLibrary = "Tabulor.dll";
#else
inline const std::string kExecutable = "Tabulor";
inline const std::string kLibrary = "Tabulor.so";
#endif

using tabulor::testing::read_file;
using tabulor::testing::TempFolder;
using tabulor::testing::write_file;

// Runs a program with its arguments (each word quoted for the shell; on the host under
// Wine) and returns its exit status; its output is discarded.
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
  std::optional<fs::path> body_file;  // read by the server at each request
  std::string content_type;
  double delay_seconds = 0;  // before the reply's first byte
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
  // The requests seen so far, as "METHOD PATH BODY_LENGTH"; a request is logged as soon
  // as it arrives, before its reply's delay.
  std::vector<std::string> requests() const;

 private:
  void start(std::vector<std::string> extra);
  TempFolder dir_;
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
  // Signs file into file + ".minisig" (prehashed; legacy = the old "Ed" algorithm) with the
  // trusted comment given (the release's form "version:<version>") and returns that path.
  fs::path sign(const fs::path& file, bool legacy = false, const std::string& trusted_comment = "version:3.3") const;

 private:
  TempFolder made_;
  fs::path dir_;
  std::string public_line_;
};

struct ZipEntry {
  std::string name;
  std::string text;
  unsigned mode = 0100644;
  bool stored = false;
  bool corrupt = false;
  bool made_on_windows = false;  // no Unix mode recorded, as Windows zip tools write
};
// Writes the archive with Python's zipfile.
void make_zip(const fs::path& out, const std::vector<ZipEntry>& entries);

// Every file and folder below root, as relative paths with '/', links marked "@".
std::vector<std::string> tree(const fs::path& root);

}  // namespace tabulor::update::test
