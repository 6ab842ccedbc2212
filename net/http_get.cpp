/*
 * Fetches a page over one socket in a fixed order: find the address, connect, write the request,
 * read the answer. PerformGet drives these steps and leaves the reading to ReadResponse, which
 * judges the status line first and then sorts the remaining lines into headers and body. The first
 * step that fails ends the call. Both outputs are cleared at the start, and a refused status puts
 * an error text into body.
 */
#include "net/http_get.h"

#include <deque>
#include <exception>
#include <system_error>

#include "dns/mail_dns.h"
#include "dns/record_caches.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/host.h"
#include "foundation/program_identity.h"
#include "foundation/stringmanip.h"
#include "foundation/textlayout.h"
#include "foundation/nb_socket.h"

unsigned long tovel_HttpGet::ConnectWait = 120;
unsigned long tovel_HttpGet::SendWait = 120;
unsigned long tovel_HttpGet::ReadWait = 300;

namespace {

// The cookie is a secret of the page owner: every copy the server shows or
// mails carries this in its place.
const char kHidden[] = "XXXXX";

// A dotted quad is converted without asking DNS; a name takes the first address of its A look-up,
// and the others are not tried.
bool address_of(const std::string& host, uint32_t& address) {
  if (IsIpAddress(host)) {
    address = IPString2ULong(host);
    return true;
  }
  type_Dns_Caches caches;
  std::deque<uint32_t> found;
  if (tovel_MailDns::ALookup(caches, host, found, false) != tovel_success || found.empty()) return false;
  address = found.front();
  return true;
}

void activity(const std::string& text) {
  if (thread_stat_is_on.load()) LogThreadActivity("[HTTPGET] " + text, __FILE__, __LINE__);
}

}  // namespace

// With a cookie, PerformGet calls this twice: once with the real one to send, once with kHidden
// for traces and error texts. Port 8080 on example.com gives "Host: example.com:8080".
std::string tovel_HttpGet::get_message(const std::string& host, unsigned long port, const std::string& path,
                                       const std::string& cookie_shown) {
  std::string request = "GET " + path + " HTTP/1.0\r\n";
  // A server holding several sites by name picks the page by this line.
  request += "Host: " + host + (port == kDefaultPort ? std::string() : ":" + ULong2String(port)) + "\r\n";
  request += "User-Agent: " + specific::ProgramVersion() + "\r\n";
  if (!cookie_shown.empty()) request += "Cookie: " + cookie_shown + "\r\n";
  request += "\r\n";
  return request;
}

tovel_result tovel_HttpGet::determineResponseCode(const std::string& line, uint16_t& code) {
  // Set before the checks, so that a caller that ignores the result, as ReadResponse does, still
  // sees a code outside 200-299.
  code = 500;
  const size_t blank = line.find(' ');
  // In "HTTP/1.0 200 OK" the blank is at 8 and 15 - 8 - 1 = 6 characters follow it; "HTTP/1.0 20"
  // leaves 2 and fails.
  if (blank == std::string::npos || line.size() - blank - 1 < 3) return tovel_failure;
  code = static_cast<uint16_t>(String2ULong(line.substr(blank + 1, 3)));
  TOVEL_TRACE("Code: " + ULong2String(code) + " line: " + line);
  return tovel_success;
}

tovel_result tovel_HttpGet::ReadResponse(nb_socket& socket, const std::string& shown, unsigned long& budget,
                                         std::string& headers, std::string& body) {
  headers.clear();
  body.clear();
  activity("Getting HTTP response line for GET");
  std::string line;
  if (socket.getline(false, line, budget) != tovel_success) return tovel_failure;
  TOVEL_TRACE("Received response: " + line);
  uint16_t code = 500;
  determineResponseCode(line, code);
  if (code < 200 || code > 299) {
    body = SimpleWordWrap("[ERROR: Response code was not '250 OK' in the response line '" + line +
                              "' from the GET command:\n" + shown + "]",
                          80);
    TOVEL_NOTIFY(body);
    return tovel_failure;
  }

  bool header_mode = true;
  bool first_body_line = true;
  // Once the status is accepted the result is success however the loop ends, with budget at 0 or
  // with getline failing, so body may hold only the part that arrived.
  while (budget != 0) {
    line.clear();
    if (socket.getline(false, line, budget) != tovel_success) {
      // A rest without a line end, handed over when the peer closed.
      if (!line.empty()) {
        if (!body.empty()) body += "\r\n";
        body += line;
      }
      break;
    }
    TOVEL_TRACE("Received response: " + line);
    // A blank line before any header opens the body at once. While headers and body are both
    // empty, further blank lines land here too and are dropped.
    if (line.empty() && body.empty() && headers.empty()) {
      header_mode = false;
      first_body_line = true;
    } else if (header_mode && line.empty()) {
      TOVEL_TRACE("Detected header/body separator");
      header_mode = false;
      first_body_line = true;
    } else if (header_mode) {
      headers += line + "\r\n";
      first_body_line = false;
    } else {
      // CR LF goes between lines, not after the last. The flag, rather than body.empty(), keeps a
      // blank first line that follows real headers.
      if (!first_body_line) body += "\r\n";
      body += line;
      first_body_line = false;
    }
  }
  TOVEL_TRACE(body);
  return tovel_success;
}

tovel_result tovel_HttpGet::PerformGet(const std::string& host, unsigned long& port, const std::string& path,
                                       const std::string& cookie, std::string& headers, std::string& body) {
  headers.clear();
  body.clear();
  uint32_t address = 0;
  if (!address_of(host, address)) return tovel_failure;
  activity("HTTP session making connection to " + IPLong2String(address) + ":" + ULong2String(port));
  try {
    nb_socket socket(1000);
    // connect counts this copy down, as the test for 0 below relies on; passing ConnectWait itself
    // would shorten the wait of later calls.
    unsigned long wait = ConnectWait;
    if (socket.connect(make_socket_address(address, static_cast<uint16_t>(port)), wait) != tovel_success) {
      if (wait == 0) TOVEL_TRACE("HTTP connect timed out");
      return tovel_failure;
    }
    activity("HTTP session send GET");
    const std::string request = get_message(host, port, path, cookie);
    const std::string shown = cookie.empty() ? request : get_message(host, port, path, kHidden);
    TOVEL_TRACE(shown);
    wait = SendWait;
    if (socket.write(request.data(), request.size(), wait) != tovel_success) return tovel_failure;

    unsigned long budget = ReadWait;
    const tovel_result read = ReadResponse(socket, shown, budget, headers, body);
    socket.close();
    return read;
  } catch (const std::system_error& error) {
    DisplayToCerr(std::string("tovel_HttpGet::PerformGet 2 exception: \n") + error.what() +
                  "\nIf the error above says 'system_call_failure: ::socket' then you are most likely out of file "
                  "descriptors and need to tell your system to allocate more.");
  } catch (...) {
    DisplayToCerr("Unknown exception in tovel_HttpGet::PerformGet");
  }
  return tovel_failure;
}
