// The NNTP session from greeting to end: the session count and limit, the
// line loop with its silence budget, the command table and dispatch, the
// posting buffer, the simple commands, the reply writers and the stuffing of
// data blocks.
#include <exception>
#include <string>
#include <system_error>

#include "data/cache.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/host.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"
#include "net/connection_receiver.h"
#include "foundation/nb_socket.h"
#include "net/nntp_replies.h"
#include "net/nntp_server.h"
#include "data/brand.h"

// Atomic because sessions on other threads read it while it may be changed. The loop loads it
// afresh before each line, so a new value applies from the next read on.
std::atomic<unsigned long> tovel_NNTPServer::read_timeout_seconds{90};
const char* const tovel_NNTPServer::kSupportAddressSetting = "NntpSupportEmail";

namespace {

// Seconds allowed for writing one reply; the silence budget for reads is separate.
constexpr unsigned long kWriteSeconds = 300;
constexpr size_t kSendBufferSize = 1000;
constexpr char kCRLF[] = "\r\n";
constexpr char kPassword[] = "XXXXX";

// The words in table order: the index is the command code.
constexpr const char* kCommandWords[] = {
    "xover", "mode", "help", "article", "body", "head", "stat", "quit", "group", "listgroup", "ihave",
    "last", "list", "newgroups", "newnews", "next", "post", "authinfo", "xpat", "search", "xhdr", "slave"};

// The order must match kCommandWords, because the index found by word picks the handler here:
// "mode" is stored as 1, and entry 1 is do_nntp_mode.
constexpr tovel_NNTPServer::handler kHandlers[] = {
    &tovel_NNTPServer::do_nntp_xover,     &tovel_NNTPServer::do_nntp_mode,      &tovel_NNTPServer::do_nntp_help,
    &tovel_NNTPServer::do_nntp_article,   &tovel_NNTPServer::do_nntp_body,      &tovel_NNTPServer::do_nntp_head,
    &tovel_NNTPServer::do_nntp_stat,      &tovel_NNTPServer::do_nntp_quit,      &tovel_NNTPServer::do_nntp_group,
    &tovel_NNTPServer::do_nntp_listgroup, &tovel_NNTPServer::do_nntp_ihave,     &tovel_NNTPServer::do_nntp_last,
    &tovel_NNTPServer::do_nntp_list,      &tovel_NNTPServer::do_nntp_newgroups, &tovel_NNTPServer::do_nntp_newnews,
    &tovel_NNTPServer::do_nntp_next,      &tovel_NNTPServer::do_nntp_post,      &tovel_NNTPServer::do_nntp_authinfo,
    &tovel_NNTPServer::do_nntp_xpat,      &tovel_NNTPServer::do_nntp_search,    &tovel_NNTPServer::do_nntp_xhdr,
    &tovel_NNTPServer::do_nntp_slave};

// Catches a word added without its handler, or the reverse. It compares lengths only, so two
// swapped entries would still compile.
static_assert(std::size(kCommandWords) == 22 && std::size(kHandlers) == 22);

// Changes A to Z only, whatever the locale, and keeps the length, so a position found in the
// lowered text also fits the original.
std::string lowered_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The line as the trace may show it: whatever follows AUTHINFO PASS is
// hidden, however it is spaced or malformed.
std::string traceable(const std::string& line) {
  deqString words;
  Split(' ', false, line, words);
  // A prefix test, so a password run together with the word, as in "PASSabc", is hidden too.
  if (words.size() < 2 || lowered_ascii(words[0]) != "authinfo" || !lowered_ascii(words[1]).starts_with("pass"))
    return line;
  // The first word is "authinfo", which holds no "pass", so the first hit lies in the second word.
  // For "AUTHINFO PASS abc" the hit is at 9 and rest is 13, which gives "AUTHINFO PASS XXXXX".
  size_t rest = lowered_ascii(line).find("pass") + 4;
  // Only blanks follow, so there is nothing to hide and the trace shows that the argument was
  // missing.
  if (line.find_first_not_of(" \t", rest) == std::string::npos) return line;
  return line.substr(0, rest) + " " + kPassword;
}

}  // namespace

tovel_NNTPServer::tovel_NNTPServer() {
  TOVEL_TRACE("NNTP Active sessions:" + Long2String(place_.number()));
}

tovel_NNTPServer::~tovel_NNTPServer() {
  // After a sendLastResponse this is the session's second leave(), so leave() has to tolerate
  // being repeated.
  const int32_t running = place_.leave();
  TOVEL_TRACE("NNTP server ended '" + IPLong2String(peerAddress) + "' Active Sessions: " + Long2String(running));
}

// The outer barrier for exceptions. command_loop catches those of the handlers itself, so what
// arrives here comes from the steps around it, such as creating the socket.
tovel_result tovel_NNTPServer::DoNntpSession(accepted_connection& accepted) {
  tovel_result retval = tovel_success;
  try {
    retval = ReallyDoNntpSession(accepted);
  } catch (const std::system_error& error) {
    DisplayToCerr(std::string("tovel_NNTPServer::DoNntpSession exception: ") + error.what() + "\n");
  } catch (...) {
    DisplayToCerr("Unknown exception in tovel_NNTPServer::DoNntpSession\n");
  }
  return retval;
}

std::string tovel_NNTPServer::service_banner() const { return serverHostName + " " + Brand::getName(); }

tovel_result tovel_NNTPServer::ReallyDoNntpSession(accepted_connection& accepted) {
  descriptor_ = accepted.descriptor;
  uint32_t local_address = 0;
  try {
    peerAddress = accepted.peer_address;
    uint16_t local_port = 0;
    // When the local address cannot be read, the host name stays empty and the session still goes
    // on.
    if (local_socket_address(descriptor_, local_address, local_port)) serverHostName = IP2Hostname(local_address);
  } catch (const std::system_error&) {
    // The name lookup failed, so the banner shows the numeric address instead. local_address is
    // declared outside the try so that it can be used here.
    serverHostName = IPLong2String(local_address);
    tovel_notice();
  } catch (...) {
    DisplayToCerr("Unknown exception in tovel_NNTPServer::ReallyDoNntpSession\n");
  }
  TOVEL_TRACE("NNTP server start '" + IPLong2String(peerAddress));
  build_command_table();

  nb_socket socket(descriptor_, kSendBufferSize);
  if (place_.number() > MAX_NNTP_INCOMING_SESSIONS) {
    // Set before command_loop is called below, whose condition is then false at once: a refused
    // session never reads a line.
    quitRequested = true;
    // Taken before sendLastResponse gives up the place, so that the notice and the refusal show
    // the same number.
    std::string count = Long2String(place_.number());
    TOVEL_NOTIFY("Note: more than " + count +
                 " incoming NNTP connections requested, so telling new NNTP connectsion requests to try back later.");
    sendLastResponse("502 " + service_banner() + " NNTP Service too busy with " + count +
                         " current connectios, please try again later (posting ok)." + kCRLF,
                     socket);
  } else {
    sendResponse("200 " + service_banner() + " NNTP Service ready (posting ok)." + kCRLF, socket);
  }
  receivingPost = false;
  command_loop(socket);
  return tovel_failure;
}

void tovel_NNTPServer::build_command_table() {
  NntpCommandTable.clear();
  for (size_t code = 0; code < std::size(kCommandWords); ++code)
    NntpCommandTable[kCommandWords[code]] = static_cast<int>(code);
}

// The try encloses the whole loop, so an exception from any handler ends the session rather than
// just the one command.
void tovel_NNTPServer::command_loop(nb_socket& socket) {
  try {
    while (!quitRequested) {
      commandLine.clear();
      unsigned long budget = read_timeout_seconds.load();
      // A budget of 0 after the read counts as silence used up, so a setting of 0 would end the
      // session even after a good read. It is raised to 1 second.
      if (budget == 0) budget = 1;
      tovel_result read = socket.getline(false, commandLine, budget);
      if (read == tovel_line_too_long) {
        // The reader cannot hold more of this line; it would desynchronise
        // everything that follows, so the session ends here.
        sendLastResponse(std::string("500 Line too long") + kCRLF, socket);
        quitRequested = true;
        break;
      }
      // A failed read or a spent budget ends the session without a reply.
      if (read != tovel_success || budget == 0) {
        quitRequested = true;
        break;
      }
      TOVEL_TRACE("NNTP <-- " + traceable(commandLine));
      // While an article is being collected, lines are not looked up as commands: "QUIT" is then
      // article text, and only a lone "." leads back to commands.
      if (receivingPost)
        take_article_line(socket);
      else
        take_command_line(socket);
    }
  } catch (const std::system_error& error) {
    DisplayToCerr(std::string("DoNntpSession exception: \n") + error.what() + "\n");
  } catch (...) {
    DisplayToCerr("Unknown exception in tovel_NNTPServer::DoNntpSession\n");
  }
}

// Collects lines with a bare LF each, which is why SavePostedMessage can look for "\n\n" between
// header and body. A "." sent at once passes on an empty article, which is answered with 441.
void tovel_NNTPServer::take_article_line(nb_socket& socket) {
  if (commandLine == ".") {
    receivingPost = false;
    tovel_result retval = SavePostedMessage(postBuffer, socket);
    postBuffer.clear();
    if (retval != tovel_success) tovel_assertion_failed("retval == tovel_success", __FILE__, __LINE__);
    return;
  }
  // Undoes the sender's dot-stuffing by dropping one leading dot: "..sig" is stored as ".sig". A
  // lone "." was handled above.
  if (commandLine.size() > 1 && commandLine[0] == '.')
    postBuffer.append(commandLine, 1, std::string::npos);
  else
    postBuffer += commandLine;
  postBuffer += '\n';
  // Tested after the append, so the buffer can pass the bound by one line at most. An article of
  // exactly kLargestPost bytes is still taken.
  if (postBuffer.size() > kLargestPost) {
    sendLastResponse(std::string("441 Requested posting action aborted; Exceeded 10mb maximum message size") + kCRLF,
                     socket);
    postBuffer.clear();
    quitRequested = true;
  }
}

void tovel_NNTPServer::take_command_line(nb_socket& socket) {
  // Without a space find gives npos, and the whole line is the word.
  std::string word = lowered_ascii(commandLine.substr(0, commandLine.find(' ')));
  TOVEL_TRACE("NNTP <-- command entered: '" + word + "' from line: " + traceable(commandLine));
  auto entry = NntpCommandTable.find(word);
  if (entry == NntpCommandTable.end()) {
    // An empty line, or one that begins with a space, gives an empty word and is skipped without a
    // reply.
    if (word.empty()) return;
    sendResponse("500 Sorry, unknown command: '" + commandLine + "'" + kCRLF, socket);
    TOVEL_TRACE("NNTP UNKNOWN: " + word);
    return;
  }
  // Must come before the dispatch, because handlers such as do_nntp_mode take their arguments from
  // commandWords.
  Split(' ', false, commandLine, commandWords);
  (this->*kHandlers[entry->second])(socket);
}

// Exceptions from the write are reported and turned into tovel_failure. The handlers here ignore
// the result, so a failed reply does not by itself end the loop.
tovel_result tovel_NNTPServer::sendResponse(const std::string& this_response, nb_socket& socket) {
  if (this_response.empty()) tovel_assertion_failed("this_response.size() > 0", __FILE__, __LINE__);
  try {
    unsigned long budget = kWriteSeconds;
    return socket.write(this_response.data(), this_response.size(), budget);
  } catch (const std::system_error& error) {
    tovel_report_os_exception("tovel_NNTPServer::sendResponse", error.what());
  } catch (...) {
    tovel_report_unknown_exception("tovel_NNTPServer::sendResponse", __FILE__, __LINE__);
  }
  return tovel_failure;
}

// Does not stop the loop: the caller must set quitRequested as well.
void tovel_NNTPServer::sendLastResponse(const std::string& this_response, nb_socket& socket) {
  place_.leave();
  sendResponse(this_response, socket);
}

// Leading dots are not doubled here, unlike in append_stuffed_lines. An empty line still sends CR
// LF, so it does not trip the check for an empty response.
void tovel_NNTPServer::sendResponseConvertingToCRLF(const std::string& text, nb_socket& socket) {
  deqString lines;
  SplitCRLF(true, text, lines, false);
  for (const std::string& line : lines) sendResponse(line + kCRLF, socket);
}

// "a\r\n.b" becomes "a\r\n..b\r\n", and an empty text adds nothing. The closing "." line is left
// to the caller.
void append_stuffed_lines(std::string& out, std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find_first_of("\r\n", begin);
    if (end == std::string_view::npos) end = text.size();
    if (text[begin] == '.') out += '.';
    out.append(text, begin, end - begin);
    out += kCRLF;
    // Steps over the LF of a CR LF pair, which would otherwise be taken for an extra empty line.
    if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++end;
    begin = end + 1;
  }
}

void tovel_NNTPServer::do_nntp_help(nb_socket& socket) {
  std::string admin = Cache->ConfigValue(str.config.AdminEmail, "");
  std::string support = Cache->ConfigValue(kSupportAddressSetting, admin);
  // The default above serves only a missing setting; one that is present but empty falls back to
  // the administrator here.
  if (support.empty()) support = admin;
  sendResponse("100 Legal commands\n  help\nReport problems to <" + support + ">" + kCRLF + "." + kCRLF, socket);
}

void tovel_NNTPServer::do_nntp_mode(nb_socket& socket) {
  if (commandWords.size() == 2 && lowered_ascii(commandWords[1]) == "reader") {
    sendResponse(std::string("200 Hello, you can post.") + kCRLF, socket);
    return;
  }
  // Refused like any other argument, but without the notice below, so only unexpected arguments
  // are logged.
  if (commandWords.size() == 2 && lowered_ascii(commandWords[1]) == "stream") {
    sendResponse(std::string("500 Sorry, but that command is not implemented in this server.") + kCRLF, socket);
    return;
  }
  sendResponse(std::string("500 Sorry, but that command is not implemented in this server") + kCRLF, socket);
  if (debug_trace_is_on) DebugDisplay(commandWords);
  // A bare MODE gets here as well, so the second word is read only if there is one.
  TOVEL_NOTIFY("Unknown 'mode' command: " + (commandWords.size() > 1 ? commandWords[1] : std::string()));
}

void tovel_NNTPServer::do_nntp_quit(nb_socket& socket) {
  sendLastResponse(std::string("205 closing connection - goodbye!") + kCRLF, socket);
  quitRequested = true;
}

void tovel_NNTPServer::do_nntp_slave(nb_socket& socket) {
  sendResponse(std::string("202 unsupported") + kCRLF, socket);
}

// Turns the offer down before any article is sent, so no article lines follow and the session
// stays in command mode.
void tovel_NNTPServer::do_nntp_ihave(nb_socket& socket) {
  sendResponse(std::string("437 article rejected - do not try again") + kCRLF, socket);
}

void tovel_NNTPServer::do_nntp_post(nb_socket& socket) {
  sendResponse(std::string("340 send article to be posted. End with <str.Punctuation.CR-LF>.<str.Punctuation.CR-LF>.") +
                   kCRLF,
               socket);
  // From the next line on, the loop feeds take_article_line. postBuffer is already empty, because
  // it is cleared after each article.
  receivingPost = true;
}

// The session lives for just this call: its place is taken when the object is built and given back
// at the latest by its destructor.
void RunNntpSession(accepted_connection& connection) {
  tovel_NNTPServer session;
  session.DoNntpSession(connection);
}
