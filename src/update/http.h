// The two requests of the version check, over libcurl: the version page by POST with an
// empty body and a time-out, and a file by GET. Redirects are followed within http and
// https only; TLS certificates and host names are always checked.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

namespace tabulor::update {

// No reply at all: no connection, time-out, TLS failure, a body that could not be stored,
// or (for the GETs) a reply with an error status. what() says which.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpReply {
  long status = 0;
  std::string content_type;  // the Content-Type header as sent, empty when none
  std::string body;
};

// POST with an empty body. Whatever status the server answers with, its reply is
// returned; only a missing reply throws. timeout covers connecting and the whole reply.
// Every request ends with HttpError soon after its stop token is set.
HttpReply post_empty(const std::string& url, std::chrono::milliseconds timeout, const std::stop_token& stop = {});

// GET into memory, at most max_bytes of body. An error status (>= 400) throws.
std::string get_to_memory(const std::string& url, std::size_t max_bytes, const std::stop_token& stop = {});

// GET with no time-out (only a stop ends it); the body replaces `file`. An error status, a
// body longer than max_bytes (0: no cap), or any failure while receiving, throws and leaves
// no file of that name behind.
void get_to_file(const std::string& url, const std::filesystem::path& file, const std::stop_token& stop = {},
                 std::uint64_t max_bytes = 0);

// The charset parameter of a Content-Type value, lower case, quotes removed; empty when
// none is declared.
std::string declared_charset(std::string_view content_type);

// The body of a reply as UTF-8 text: in the declared charset (UTF-8, the GBK family,
// ASCII or ISO-8859-1), or, when none is declared, as UTF-8 if it is valid UTF-8 and as GBK
// otherwise. nullopt when the body is not valid in that charset or the charset is one we
// cannot read.
std::optional<std::string> decode_body(std::string_view body, std::string_view content_type);

}  // namespace tabulor::update
