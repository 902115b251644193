// The two requests against the scripted server, and reading the version page's body.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <stop_token>

#include "platform/paths.h"
#include "support.h"
#include "support/eventually.h"
#include "update/http.h"

namespace tabulor::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Route;

TEST(DecodeBody, DeclaredCharsetOrUtf8ElseGbk) {
  // A declared charset is binding: B0 E6 is a GBK character, but B0 cannot begin one in UTF-8, so
  // with utf-8 declared the result is nullopt and GBK is not tried. The byte-order mark stands in
  // a literal of its own because a hex escape takes in every hex digit after it, and would swallow
  // the 3.
  struct Case {
    std::string body, content_type;
    std::optional<std::string> text;
  } cases[] = {
      {"3.3", "", "3.3"},
      {"版本 3.3", "text/plain", "版本 3.3"},             // valid UTF-8, none declared
      {"\xb0\xe6\xb1\xbe 3.3", "text/html", "版本 3.3"},  // GBK, none declared
      {"\xb0\xe6\xb1\xbe 3.3", "text/html; charset=GBK", "版本 3.3"},
      {"\xb0\xe6\xb1\xbe", "text/html;charset=\"gb2312\"", "版本"},
      {"版本", "text/plain; charset=utf-8", "版本"},
      {"\xef\xbb\xbf"
       "3.3",
       "text/plain; charset=UTF-8", "3.3"},                     // byte-order mark
      {"\xb0\xe6", "text/plain; charset=utf-8", std::nullopt},  // not what it says
      {"caf\xe9", "text/plain; charset=ISO-8859-1", "café"},
      {"3.3", "text/plain; format=flowed; charset=us-ascii", "3.3"},
      {"\x80", "text/plain; charset=us-ascii", std::nullopt},
      {"3.3", "text/plain; charset=koi8-r", std::nullopt},  // a charset we cannot read
      {"\xff\xff", "", std::nullopt},                       // neither UTF-8 nor GBK
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_body(c.body, c.content_type), c.text) << c.content_type << " / " << c.body;
  }
}

class Http : public ::testing::Test {
 protected:
  test::Server server;
  test::TempFolder dir;
};

// An error status is an ordinary reply for the POST, with its body and content type kept; the two
// GET functions throw on one.
TEST_F(Http, PostSendsAnEmptyBodyAndReturnsAnyStatus) {
  server.set_routes({{"/ver.html", Route::text(500, "3.3 but broken", "text/plain; charset=gbk")}});
  const HttpReply reply = post_empty(server.base_url() + "ver.html", 1000ms);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "3.3 but broken");
  EXPECT_EQ(reply.content_type, "text/plain; charset=gbk");
  EXPECT_EQ(server.requests(), std::vector<std::string>{"POST /ver.html 0"});
}

TEST_F(Http, PostGivesUpAfterItsTimeout) {
  // The reply is held back for 3 seconds, ten times the 300 ms allowed, so the timeout has to end
  // the request.
  server.set_routes({{"/ver.html", Route::text(200, "3.3", "", 3.0)}});
  EXPECT_THROW(post_empty(server.base_url() + "ver.html", 300ms), HttpError);
}

TEST_F(Http, NothingButHttpAndHttps) {
  // The file exists and holds a plausible version, so the exceptions come from refusing the scheme
  // and not from a failed read.
  test::write_file(dir / "secret", "3.3");
  EXPECT_THROW(post_empty("file://" + tabulor::platform::path_to_utf8(dir / "secret"), 1000ms), HttpError);
  EXPECT_THROW(get_to_memory("file://" + tabulor::platform::path_to_utf8(dir / "secret"), 100), HttpError);
  EXPECT_THROW(post_empty("", 1000ms), HttpError);
  EXPECT_THROW(post_empty("not an address", 1000ms), HttpError);
}

TEST_F(Http, GetToFileReplacesTheFileAndAnErrorStatusLeavesNone) {
  const fs::path file = dir / "Tabulor.zip";
  // The length is given because the body starts with a NUL, at which a plain C string would end.
  const std::string body("\x00\x01 binary \xff", 11);
  test::write_file(dir / "served", body);
  // The old content has 41 bytes against 11 in the new body, so a file overwritten without being
  // truncated would keep a tail and fail the comparison.
  test::write_file(file, "an older package, longer than the new one");
  server.set_routes({{"/pkg", Route::file(dir / "served")},
                     {"/gone", Route::text(404, "missing")},
                     {"/broken", Route::text(500, "oops")}});
  get_to_file(server.base_url() + "pkg", file);
  EXPECT_EQ(test::read_file(file), body);

  // In the first pass the package downloaded above is still there and must go; in the second the
  // file is absent and no error page may take its place.
  for (const char* path : {"gone", "broken"}) {
    EXPECT_THROW(get_to_file(server.base_url() + path, file), HttpError) << path;
    EXPECT_FALSE(fs::exists(file)) << path;
  }
}

TEST_F(Http, AStopEndsARequestWaitingForItsReplyAtOnce) {
  struct Case {
    const char* what;
    std::function<void(const std::stop_token&)> request;
  };
  const fs::path file = dir / "Tabulor.zip";
  const Case cases[] = {
      {"post", [&](const std::stop_token& stop) { post_empty(server.base_url() + "slow", 120000ms, stop); }},
      {"get to memory", [&](const std::stop_token& stop) { get_to_memory(server.base_url() + "slow", 100, stop); }},
      {"get to file", [&](const std::stop_token& stop) { get_to_file(server.base_url() + "slow", file, stop); }},
  };
  server.set_routes({{"/slow", Route::text(200, "3.3", "", 60)}});  // far longer than the test may take
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Requests add up over the three cases, so the arrival of this one shows as a count above the
    // one noted here.
    const std::size_t seen = server.requests().size();
    std::stop_source stop;
    // The async policy gives the request a thread of its own. The future is declared after the
    // stop source and its destructor waits for that thread, so the captured references stay valid
    // even when an ASSERT leaves the test early.
    auto waiting = std::async(std::launch::async, [&] { c.request(stop.get_token()); });
    // The stop is sent once the server has seen the request, so it meets a request waiting for its
    // reply and not one still to be made.
    ASSERT_TRUE(tabulor::testing::eventually([&] { return server.requests().size() > seen; }, 30s));
    stop.request_stop();
    // Five seconds is far below the 60 second delay and the POST's 120 second timeout, so neither
    // of them can be what ended the request.
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    // The exception thrown on the other thread is kept in the future, and get() throws it again
    // here.
    EXPECT_THROW(waiting.get(), HttpError);
    EXPECT_FALSE(fs::exists(file));
  }
  // A stop requested before the request is made ends it as well, with no waiting.
  std::stop_source stopped;
  stopped.request_stop();
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_THROW(get_to_file(server.base_url() + "slow", file, stopped.get_token()), HttpError);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(Http, GetToMemoryHasALimit) {
  server.set_routes({{"/sig", Route::text(200, std::string(5000, 's'))}, {"/none", Route::text(404, "x")}});
  // The limit is inclusive: 5000 bytes fit into 5000, while with 4999 the call throws instead of
  // returning a shortened body. The 404 throws although its single byte is well within the limit.
  EXPECT_EQ(get_to_memory(server.base_url() + "sig", 5000).size(), 5000u);
  EXPECT_THROW(get_to_memory(server.base_url() + "sig", 4999), HttpError);
  EXPECT_THROW(get_to_memory(server.base_url() + "none", 5000), HttpError);
}

TEST(Https, AnUntrustedCertificateIsRefused) {
  test::TempFolder dir;
  const fs::path cert = dir / "cert.pem", key = dir / "key.pem";
  ASSERT_EQ(test::run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                       tabulor::platform::path_to_utf8(key), "-out", tabulor::platform::path_to_utf8(cert)}),
            0);
  test::Server server(cert, key);
  server.set_routes({{"/ver.html", Route::text(200, "3.3")}, {"/pkg", Route::text(200, "package")}});
  // The server itself works for a client that trusts its certificate...
  ASSERT_EQ(test::run({"/usr/bin/python3", "-c",
                       "import ssl, sys, urllib.request\n"
                       "ctx = ssl.create_default_context(cafile=sys.argv[2])\n"
                       "sys.exit(0 if urllib.request.urlopen(sys.argv[1], context=ctx).read() == b'3.3' else 1)",
                       server.base_url() + "ver.html", tabulor::platform::path_to_utf8(cert)}),
            0);
  // ...and the check, which trusts only the system's authorities, refuses it.
  EXPECT_THROW(post_empty(server.base_url() + "ver.html", 10000ms), HttpError);
  EXPECT_THROW(get_to_memory(server.base_url() + "pkg", 100), HttpError);
  // The refusal comes before any content is accepted, so the target file must not appear either.
  EXPECT_THROW(get_to_file(server.base_url() + "pkg", dir / "Tabulor.zip"), HttpError);
  EXPECT_FALSE(fs::exists(dir / "Tabulor.zip"));
}

}  // namespace
}  // namespace tabulor::update
