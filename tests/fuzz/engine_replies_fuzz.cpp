// What the delivery side reads from peers, on any bytes: the reply-code
// reading of SMTP lines, a whole blocking-client dialogue against a peer that
// sends the input as its replies and then closes (greeting, MAIL, RCPT, DATA,
// body, QUIT), and the HTTP response
// reader. The first byte picks the reader; the rest is the peer's stream.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "net/http_get.h"
#include "foundation/nb_socket.h"
#include "outgoing/blocking_client.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The peer's whole stream is written before the reader starts, so the input
// must fit the socket buffers.
constexpr size_t kLongestInput = 32768;

void check_reply_codes(const std::string& stream) {
  size_t start = 0;
  while (start <= stream.size()) {
    size_t end = stream.find('\n', start);
    if (end == std::string::npos) end = stream.size();
    const std::string line = stream.substr(start, end - start);
    const int code = tovel_EmailMessage::ReplyCode(line);
    check(code >= 0 && code <= 999);
    if (line.size() > 3 && line[3] == '-') check(code == 1);
    start = end + 1;
  }
}

void smtp_dialogue(nb_socket& socket) {
  tovel_EmailMessage::ReplyWait = 1;
  tovel_EmailMessage::WriteWait = 1;
  tovel_EmailMessage::BodyReplyWait = 1;
  const std::deque<std::string> lines = {"Subject: x\r\n\r\n", "body\r\n", ".\r\n"};
  tovel_EmailMessage client("fuzz", "sender@example.org", {"rcpt@example.net"}, lines, false);
  // No HELO: its text needs a reverse lookup of this machine, which may wait
  // for a resolver; its reply is read by the same code as the others.
  if (client.doInitialNegotiate(socket) && client.sendMailFrom(socket) && client.sendRcptTo(socket))
    client.sendData(socket);
  client.doDisconnect(socket);
  check(client.status_code() >= 0 && client.status_code() <= 999);
}

void http_response(nb_socket& socket) {
  unsigned long budget = 1;
  std::string headers, body;
  const tovel_result read = tovel_HttpGet::ReadResponse(socket, "GET / HTTP/1.0\r\n\r\n", budget, headers, body);
  check(headers.empty() || headers.size() >= 2);
  if (!headers.empty()) check(headers.compare(headers.size() - 2, 2, "\r\n") == 0);
  if (read != tovel_success && !body.empty()) check(body.rfind("[ERROR: ", 0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kLongestInput) return 0;
  const bool http = (data[0] & 1) == 0;
  const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  check_reply_codes(stream);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  int buffer = 1 << 20;
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  size_t written = 0;
  while (written < stream.size()) {
    const ssize_t n = ::write(pair[1], stream.data() + written, stream.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::shutdown(pair[1], SHUT_WR);
  {
    nb_socket socket(pair[0], 1000);
    if (http)
      http_response(socket);
    else
      smtp_dialogue(socket);
  }
  ::close(pair[0]);
  ::close(pair[1]);
  return 0;
}
