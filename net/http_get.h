// tovel_HttpGet: one HTTP/1.0 GET for the HTML merge tags. One request with a
// Host header (the port only when it is not 80); no redirect is followed (a
// 3xx status fails) and no transfer encoding is decoded; the body comes line
// by line, joined with CR LF. A status outside 200-299 fails with an error
// text in the body, wrapped at 80 characters, that quotes the request with
// its cookie written "XXXXX".
#pragma once

#include <cstdint>
#include <string>

#include "foundation/result.h"

class nb_socket;

class tovel_HttpGet {
 public:
  // Waits in seconds; tests shorten them.
  static unsigned long ConnectWait;  // 120
  static unsigned long SendWait;     // 120
  static unsigned long ReadWait;     // 300, shared by every line of the response

  // host: dotted quad or a name looked up in DNS. Success once a status
  // line with a code from 200 to 299 was read.
  tovel_result PerformGet(const std::string& host, unsigned long& port, const std::string& path,
                          const std::string& cookie, std::string& headers, std::string& body);
  // Reads the response on a connected socket within budget seconds; a bad
  // status puts the error text, quoting shown (the request as it may be
  // shown), into body.
  static tovel_result ReadResponse(nb_socket& socket, const std::string& shown, unsigned long& budget,
                                   std::string& headers, std::string& body);
  // The code of a status line ("HTTP/1.0 200 OK" gives 200); 500 and
  // failure when the line has no blank followed by 3 characters.
  static tovel_result determineResponseCode(const std::string& line, uint16_t& code);
  static constexpr unsigned long kDefaultPort = 80;

  // The request to host and port; the cookie line shows cookie_shown.
  static std::string get_message(const std::string& host, unsigned long port, const std::string& path,
                                 const std::string& cookie_shown);
};
