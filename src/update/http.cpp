/*
 * Sends HTTP requests through libcurl and turns reply bodies into UTF-8 text. Each request makes
 * its own handle with make_easy, directs the body to a sink in memory or in a file, and runs
 * through perform, which turns a failed transfer into an HttpError. libcurl holds plain pointers
 * to the error buffer, the sink and the stop token, so these must stay alive until the transfer
 * ends. The POST hands back whatever status arrived, while the two GETs accept only 200 to 299.
 * Decoding is a separate step that works on a finished body and its Content-Type.
 */
#include "update/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/product.h"
#include "platform/text.h"

namespace tabulor::update {
namespace {

// libcurl's global set-up must come before the first handle, and worker threads may get here
// together, hence call_once. If the set-up throws, the flag stays unset and the next request tries
// again.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw HttpError("libcurl could not be initialised");
  });
}

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// Settings shared by every request: http and https only (redirects included), no signals
// (we run on a worker thread), certificate and host checks left on as libcurl sets them.
Easy make_easy(const std::string& url, char* error_buffer) {
  global_init();
  Easy curl(curl_easy_init());
  if (!curl) throw HttpError("libcurl could not create a request");
  CURL* c = curl.get();
  // libcurl copies string options, so neither url nor the local user_agent below has to outlive
  // this function.
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // The buffer is not copied: libcurl writes to it during the transfer. The callers declare it
  // before the handle, so it is destroyed after it.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
  // Newer libcurl takes the protocols as text and deprecates the bit masks of the other branch;
  // both allow the same two.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  // A chain of more than ten redirects fails the transfer instead of looping on.
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to match the host name in the URL.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string user_agent = std::string(platform::kProductName) + "/" + std::string(platform::kProductVersion);
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  return curl;
}

// Ends a transfer once its stop has been requested (libcurl calls this several times a
// second, also while it waits for data).
int abort_when_stopped(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero result makes libcurl abort, so a stopped request leaves perform as an HttpError,
  // just as a network failure does. A caller that must tell them apart has to check its token.
  return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

void perform(CURL* curl, const std::string& url, const char* error_buffer, const std::stop_token& stop) {
  // A default token can never be stopped, so it needs no callback. For the others NOPROGRESS must
  // be switched off, or libcurl would not call the function at all.
  if (stop.stop_possible()) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abort_when_stopped);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stop);
  }
  const CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    std::string what = url + ": ";
    // The buffer holds the detailed message if libcurl wrote one; otherwise the general text for
    // the code is used.
    what += error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
    throw HttpError(what);
  }
}

// The result stays 0 when no response code was received.
long status_of(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// This is stricter than FAILONERROR, which catches only 400 and above: a 304, for example, is
// refused here.
void require_success(CURL* curl, const std::string& url) {
  const long status = status_of(curl);
  if (status < 200 || status > 299) throw HttpError(url + ": status " + std::to_string(status));
}

struct MemorySink {
  std::string* body;
  std::size_t max_bytes;
};

// libcurl delivers the body in pieces and treats a return short of the piece's size as a failure.
// With max_bytes 10 and 8 bytes held, a piece of 2 is kept, but a piece of 3 is refused whole,
// since 11 exceeds 10.
size_t write_to_memory(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<MemorySink*>(user);
  const size_t n = size * count;
  if (sink->body->size() + n > sink->max_bytes) return 0;  // aborts the transfer
  sink->body->append(data, n);
  return n;
}

struct FileSink {
  std::ofstream* out;
  std::uint64_t written;
  std::uint64_t max_bytes;  // 0: no cap
};

size_t write_to_stream(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const size_t n = size * count;
  if (sink->max_bytes != 0 && sink->written + n > sink->max_bytes) return 0;  // aborts the transfer
  sink->written += n;
  sink->out->write(data, static_cast<std::streamsize>(n));
  // A failed write ends the transfer early. The stream is buffered, though, so an error may
  // surface only at close, which is why get_to_file checks again there.
  return sink->out->good() ? n : 0;
}

// The result is a view into the caller's text and lives no longer than it.
std::string_view strip_ascii_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::string> decode_utf8(std::string_view body) {
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);  // a byte-order mark is no text
  if (!platform::is_valid_utf8(body)) return std::nullopt;
  return std::string(body);
}

std::string decode_latin1(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (unsigned char c : body) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // A Latin-1 byte is its own code point, and from 0x80 up it takes two UTF-8 bytes: the top
      // two bits go in the first, the low six in the second. 0xE9 becomes 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

HttpReply post_empty(const std::string& url, std::chrono::milliseconds timeout, const std::stop_token& stop) {
  char error_buffer[CURL_ERROR_SIZE] = {};
  Easy curl = make_easy(url, error_buffer);
  HttpReply reply;
  // The version text is a few bytes; a reply of megabytes is no version page.
  MemorySink sink{&reply.body, 1 << 20};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // Without POSTFIELDS libcurl would ask a read callback for the body; the empty text and the size
  // of 0 make it send none.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
  // libcurl reads 0 as no time limit, so a timeout of zero does not mean an immediate end.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_to_memory);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  perform(c, url, error_buffer, stop);
  reply.status = status_of(c);
  const char* type = nullptr;
  // The text belongs to the handle, so it is copied into the reply before the handle is freed. It
  // is null when the server sent no such header.
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) reply.content_type = type;
  return reply;
}

std::string get_to_memory(const std::string& url, std::size_t max_bytes, const std::stop_token& stop) {
  char error_buffer[CURL_ERROR_SIZE] = {};
  Easy curl = make_easy(url, error_buffer);
  std::string body;
  MemorySink sink{&body, max_bytes};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_to_memory);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  perform(c, url, error_buffer, stop);
  require_success(c, url);
  return body;
}

void get_to_file(const std::string& url, const std::filesystem::path& file, const std::stop_token& stop,
                 std::uint64_t max_bytes) {
  char error_buffer[CURL_ERROR_SIZE] = {};
  Easy curl = make_easy(url, error_buffer);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_to_stream);
  bool complete = false;
  {
    // Opening truncates, so an existing file loses its contents even if the request then fails.
    std::ofstream out = platform::open_output_stream(file, std::ios::binary | std::ios::trunc);
    if (!out) throw HttpError(url + ": cannot write " + platform::path_to_utf8(file));
    FileSink sink{&out, 0, max_bytes};
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    try {
      perform(c, url, error_buffer, stop);
      require_success(c, url);
      out.close();
      // Closing flushes the last buffered bytes, so only now is it known whether the whole body
      // was written.
      complete = !out.fail();
    } catch (...) {
      // The stream is closed before the removal because Windows normally refuses to delete an open
      // file. The removal's own error is dropped so that the first failure is the one reported.
      out.close();
      std::error_code ignored;
      platform::remove(file, ignored);
      throw;
    }
  }
  if (!complete) {
    std::error_code ignored;
    platform::remove(file, ignored);
    throw HttpError(url + ": cannot write " + platform::path_to_utf8(file));
  }
}

// Walks the parameters after the first semicolon and returns the first charset found. For
// text/html; Charset="GBK" the parameter is trimmed, its name compared in lower case, the quotes
// cut off, and the result is gbk.
std::string declared_charset(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    const std::size_t next = rest.find(';');
    std::string_view param = strip_ascii_space(rest.substr(0, next));
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && platform::ascii_lower(strip_ascii_space(param.substr(0, eq))) == "charset") {
      std::string_view value = strip_ascii_space(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return platform::ascii_lower(value);
    }
    // next counts from the start of rest, which lies at pos + 1. In a;b;c the first pos is 1 and
    // next is 1, so the new pos is 3, the second semicolon.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return {};
}

std::optional<std::string> decode_body(std::string_view body, std::string_view content_type) {
  const std::string charset = declared_charset(content_type);
  if (charset.empty()) {
    // UTF-8 is tried first because its byte patterns are strict: GBK text rarely passes as UTF-8,
    // whereas a GBK decoder may accept UTF-8 bytes and yield wrong characters.
    if (auto text = decode_utf8(body)) return text;
    return platform::gbk_to_utf8(body);
  }
  if (charset == "utf-8" || charset == "utf8") return decode_utf8(body);
  if (charset == "gbk" || charset == "gb2312" || charset == "cp936" || charset == "x-gbk" || charset == "windows-936" ||
      charset == "gb18030") {
    return platform::gbk_to_utf8(body);
  }
  if (charset == "us-ascii" || charset == "ascii") {
    // A byte of 0x80 or above contradicts the declared ASCII, so the body is refused rather than
    // guessed at.
    if (std::any_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      return std::nullopt;
    }
    return std::string(body);
  }
  // Latin-1 gives each byte a meaning, so this branch cannot fail on the body's content.
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "latin-1") return decode_latin1(body);
  return std::nullopt;
}

}  // namespace tabulor::update
