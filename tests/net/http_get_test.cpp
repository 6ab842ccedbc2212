// The HTTP getter against a local web server on 127.0.0.64 (tests/net/http_peer.py).
#include "net/http_get.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "http_peer.h"
#include "tests/support/private_network.h"

namespace {

using HttpGet = HttpPeerTest;

// The four cases pin where headers end and the body begins. The headers keep the CR LF of their
// last line, no header at all gives an empty string, and for /emptyfirst the CR LF that opens the
// body stays in it.
TEST_F(HttpGet, ResponsesOfGoodStatus) {
  const struct {
    const char* path;
    const char* headers;
    const char* body;
  } cases[] = {
      {"/ok", "A: 1\r\nB: 2\r\n", "one\r\ntwo"},
      {"/noheaders", "", "first\r\nsecond"},
      {"/emptyfirst", "A: 1\r\n", "\r\nafter"},
      {"/noend", "A: 1\r\n", "one\r\nrest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The old text must be gone afterwards: PerformGet replaces both strings, even when the answer
    // has no headers.
    std::string headers = "old", body = "old";
    tovel_HttpGet get;
    EXPECT_EQ(get.PerformGet("127.0.0.64", port_, c.path, "", headers, body), tovel_success);
    EXPECT_EQ(headers, c.headers);
    EXPECT_EQ(body, c.body);
  }
  // The log is read once, after all four requests. Its lines end in a bare LF, so the pattern has
  // \n where the request itself has CR LF.
  const std::string sent = requests();
  EXPECT_NE(sent.find("GET /ok HTTP/1.0\nHost: 127.0.0.64:" + std::to_string(port_) + "\nUser-Agent: "),
            std::string::npos)
      << sent;
  // An empty cookie argument leaves the whole header line out, in all four requests.
  EXPECT_EQ(sent.find("Cookie:"), std::string::npos) << sent;
}

// The body of /host is the Host header the server got.
std::string host_seen(unsigned long port) {
  std::string headers, body;
  tovel_HttpGet get;
  EXPECT_EQ(get.PerformGet("127.0.0.64", port, "/host", "", headers, body), tovel_success);
  return body;
}

TEST_F(HttpGet, TheHostHeaderNamesThePortWhenItIsNot80) {
  EXPECT_EQ(host_seen(port_), "127.0.0.64:" + std::to_string(port_));
}

// Port 80 is privileged: the web server needs a network namespace of its own.
class HttpGetOnPort80 : public HttpPeerTest {
  // The check comes before the base SetUp, so that a skipped test starts no server; pid_ is then
  // still -1 and TearDown has nothing to stop.
  void SetUp() override {
    TOVEL_SKIP_IN_SHARED_NETWORK();
    HttpPeerTest::SetUp();
  }
  // The base SetUp passes this number to the server on its command line.
  unsigned long wanted_port() const override { return tovel_HttpGet::kDefaultPort; }
};

TEST_F(HttpGetOnPort80, TheHostHeaderIsTheNameAloneOnPort80) { EXPECT_EQ(host_seen(port_), "127.0.0.64"); }

// The request text is built without a connection, so names and ports no local server could offer
// can be checked too.
TEST(HttpRequest, HostLines) {
  const struct {
    const char* host;
    unsigned long port;
    const char* line;
  } cases[] = {{"www.example.org", 80, "Host: www.example.org\r\n"},
               {"www.example.org", 8080, "Host: www.example.org:8080\r\n"},
               {"10.1.2.3", 81, "Host: 10.1.2.3:81\r\n"}};
  for (const auto& c : cases) {
    const std::string request = tovel_HttpGet::get_message(c.host, c.port, "/p", "");
    // rfind with position 0 tests for a prefix: request line, Host and User-Agent must come in
    // this order, while the agent's value is left open.
    EXPECT_EQ(request.rfind(std::string("GET /p HTTP/1.0\r\n") + c.line + "User-Agent: ", 0), 0u) << request;
  }
}

TEST_F(HttpGet, ABadStatusQuotesTheRequestWithTheCookieHidden) {
  std::string headers, body;
  tovel_HttpGet get;
  EXPECT_EQ(get.PerformGet("127.0.0.64", port_, "/missing", "session=secret42", headers, body), tovel_failure);
  // A bad status gives no headers; the body then carries the report, with the request in it,
  // instead of the server's page.
  EXPECT_TRUE(headers.empty());
  EXPECT_NE(body.find("[ERROR: Response code was not '250 OK'"), std::string::npos) << body;
  EXPECT_NE(body.find("HTTP/1.0 404 Not"), std::string::npos) << body;
  EXPECT_NE(body.find("Cookie: XXXXX"), std::string::npos) << body;
  EXPECT_EQ(body.find("secret42"), std::string::npos) << body;
  std::stringstream lines(body);
  // The report is wrapped. getline takes off only the LF, so a CR before it would count towards
  // the 81.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 81u) << line;
  // The server itself gets the real cookie.
  EXPECT_NE(requests().find("Cookie: session=secret42"), std::string::npos);
}

TEST_F(HttpGet, ARedirectIsNotFollowed) {
  std::string headers, body;
  tovel_HttpGet get;
  EXPECT_EQ(get.PerformGet("127.0.0.64", port_, "/moved", "", headers, body), tovel_failure);
  EXPECT_NE(body.find("HTTP/1.0 302"), std::string::npos) << body;
  // A second request would reach the log a little later; without the pause its absence could just
  // mean that the log was read too soon.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(requests().find("GET /ok"), std::string::npos);
}

TEST_F(HttpGet, AnOpenConnectionEndsWithWhatCame) {
  // ReadWait is static and holds for every getter in the process, so the fixture's TearDown sets
  // it back to 300.
  tovel_HttpGet::ReadWait = 2;
  std::string headers, body;
  tovel_HttpGet get;
  EXPECT_EQ(get.PerformGet("127.0.0.64", port_, "/open", "", headers, body), tovel_success);
  EXPECT_EQ(body, "body");
}

TEST_F(HttpGet, UnreachableHostFailsWithNothing) {
  unsigned long closed_port = 1;
  std::string headers = "x", body = "x";
  tovel_HttpGet get;
  // No answer at all also returns tovel_failure, but with both strings emptied, unlike a bad
  // status, whose report is in the body.
  EXPECT_EQ(get.PerformGet("127.0.0.65", closed_port, "/ok", "", headers, body), tovel_failure);
  EXPECT_TRUE(headers.empty());
  EXPECT_TRUE(body.empty());
}

TEST(HttpStatusLine, Codes) {
  // Digits count up to the first other character, so "2x0" parses as 2. "HTTP/1.0 20" is one digit
  // short and fails, with the code set to 500.
  const struct {
    const char* line;
    uint16_t code;
    bool parsed;
  } cases[] = {{"HTTP/1.0 200 OK", 200, true}, {"HTTP/1.0 404", 404, true}, {"HTTP/1.0 2x0 Odd", 2, true},
               {"HTTP/1.0", 500, false},       {"HTTP/1.0 20", 500, false}};
  for (const auto& c : cases) {
    uint16_t code = 0;
    EXPECT_EQ(tovel_HttpGet::determineResponseCode(c.line, code) == tovel_success, c.parsed) << c.line;
    EXPECT_EQ(code, c.code) << c.line;
  }
}

}  // namespace
