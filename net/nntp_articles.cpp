// Groups and articles of the NNTP session: GROUP and LISTGROUP select a list
// as the newsgroup, ARTICLE, BODY, HEAD and STAT fetch one archived posting by
// its number (or by a message id, read for its number only), LAST and NEXT
// move through the group. Article numbers are archive MessageIDs, shared by
// every list, so a group's numbers ascend with gaps. Data blocks carry exactly
// the stored lines, dot-stuffed, and end with "."; each reply leaves whole.
#include <string>

#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/stringmanip.h"
#include "net/nntp_replies.h"
#include "net/nntp_server.h"
#include "foundation/mail_header.h"

namespace {

constexpr const char* kEnd = kNntpEnd;
constexpr const char* kMembersOnly = kNntpMembersOnly;
constexpr const char* kNotInGroup = kNntpNotInGroup;
constexpr char kBadNumber[] = "423 Bad article number\r\n";
constexpr char kNoCurrent[] = "420 No current article has been selected.\r\n";

std::string no_such_group(const std::string& name) {
  return "411 sorry, there is no newsgroup by the name of '" + name + "'\r\n";
}

std::string raised(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

// The selection changes only at the end: when the name is not found or the list is closed to NNTP,
// currentGroup and groupSmtpFrom still belong to the newsgroup selected before. Callers answer 411
// in both cases.
bool tovel_NNTPServer::setGroup(const std::string& group) {
  if (listRecord.setName(group) != tovel_success) tovel_assertion_failed("retval == tovel_success", __FILE__, __LINE__);
  if (listRecord.retrieveFromName() != tovel_success || String2Bool(listRecord.getNoNNTP())) return false;
  groupSmtpFrom = listRecord.getSMTPFrom();
  currentGroup = group;
  return true;
}

// Needs commandWords[1], so callers test the size first. "<12@news>" gives "12"; the part after
// the number is not compared with any list. A lone "<" is kept and fails the number test in
// load_article.
void tovel_NNTPServer::read_article_argument() {
  const std::string& argument = commandWords[1];
  if (argument.size() > 1 && argument[0] == '<')
    currentArticle = ULong2String(String2ULong(argument.substr(1)));
  else
    currentArticle = argument;
}

// Fills articleRecord, from which status_line and the text getters then read, so it has to succeed
// before they are used. Whether the article's list fits is left to the callers.
bool tovel_NNTPServer::load_article() {
  if (currentArticle.empty()) {
    tovel_assertion_failed("aMessage.getMessageID().size() > 0", __FILE__, __LINE__);
    return false;
  }
  // Only the number as the archive writes it names an article: the number
  // column would also match "01" or "1x" to article 1.
  if (!isULong(currentArticle) || currentArticle[0] == '0') return false;
  articleRecord.setMessageID(currentArticle);
  return articleRecord.retrieveFromMessageID() == tovel_success;
}

// Article 12 of list news with "220" and "article" gives "220 12 <12@news> article".
std::string tovel_NNTPServer::status_line(const char* code, const char* word) const {
  return std::string(code) + " " + currentArticle + " <" + currentArticle + "@" + articleRecord.getList() + "> " +
         word + "\r\n";
}

void tovel_NNTPServer::do_nntp_group(nb_socket& socket) {
  if (commandWords.size() < 2) {
    sendResponse("501 newsgroup\r\n", socket);
    return;
  }
  const std::string& name = commandWords[1];
  if (!setGroup(name)) {
    sendResponse(no_such_group(name), socket);
    return;
  }
  articleRecord.setList(name);
  uint32_t count = 0;
  std::string lowest, highest;
  // The current article becomes the lowest one, where NEXT then starts. Articles 5, 9 and 19 of
  // news give "211 3 5 19 news".
  if (articleRecord.getCountFirstLastMessageIDFromList(count, lowest, highest) == tovel_success) {
    currentArticle = lowest;
    sendResponse("211 " + ULong2String(count) + " " + lowest + " " + highest + " " + name + "\r\n", socket);
  } else {
    sendResponse("211 0 0 0 " + name + "\r\n", socket);
  }
}

void tovel_NNTPServer::do_nntp_listgroup(nb_socket& socket) {
  if (commandWords.size() > 1 && commandWords[1] != currentGroup && !setGroup(commandWords[1])) {
    sendResponse(no_such_group(commandWords[1]), socket);
    return;
  }
  articleRecord.setList(currentGroup);
  if (!isAuthenticated(currentGroup)) {
    sendResponse(kMembersOnly, socket);
    return;
  }
  deqString ids;
  std::string reply = "211 Article list follows\r\n";
  // A failed look-up gives the same reply as an empty list: the 211 line and the end line with
  // nothing between.
  if (articleRecord.getAllFromList(ids) == tovel_success)
    for (const std::string& id : ids) reply += id + "\r\n";
  reply += kEnd;
  sendResponse(reply, socket);
}

// Unlike BODY, HEAD and STAT, this loads the article by its number alone and then makes the
// article's own list the current newsgroup.
void tovel_NNTPServer::do_nntp_article(nb_socket& socket) {
  if (commandWords.size() < 2) {
    sendResponse("423 Too few parameters in 'article' command: should specify article number\r\n", socket);
    return;
  }
  read_article_argument();
  if (!load_article()) {
    sendResponse(kBadNumber, socket);
    return;
  }
  std::string list = articleRecord.getList();
  if (list != currentGroup && !setGroup(list)) {
    sendResponse(no_such_group(list), socket);
    return;
  }
  // Has to follow setGroup: by now currentGroup is the article's own list, so membership is tested
  // for the list whose text would be sent.
  if (!isAuthenticated(currentGroup)) {
    sendResponse(kMembersOnly, socket);
    return;
  }
  std::string header = articleRecord.getNNTPHdrAll();
  if (!groupSmtpFrom.empty()) {
    tovel_mail_header block(header);
    block.set("From", groupSmtpFrom);
    header = block.getHeader();
  }
  const std::string body = articleRecord.getBody();
  send_article_reply("220", "article", &header, &body, socket);
}

// A null header or body is a part the command does not send; the separating blank line appears
// only when both are there.
void tovel_NNTPServer::send_article_reply(const char* code, const char* word, const std::string* header,
                                          const std::string* body, nb_socket& socket) {
  std::string reply = status_line(code, word);
  // Room for the text, a CR per line and some stuffing, so that the reply
  // grows once or not at all.
  const size_t text = (header ? header->size() : 0) + (body ? body->size() : 0);
  reply.reserve(reply.size() + text + text / 16 + 8);
  if (header) append_stuffed_lines(reply, *header);
  if (header && body) reply += "\r\n";
  if (body) append_stuffed_lines(reply, *body);
  // Added after the stuffing, not through it: a stuffed end line would read as text and the client
  // would wait on.
  reply += kEnd;
  sendResponse(reply, socket);
}

// On true, articleRecord holds an article of the current group. On false the callers return
// without a reply of their own, so a refusal must be sent before returning.
bool tovel_NNTPServer::prepare_current_group_article(nb_socket& socket) {
  if (!may_read_current_group(socket)) return false;
  if (commandWords.size() > 1) read_article_argument();
  if (!load_article()) {
    sendResponse(kBadNumber, socket);
    return false;
  }
  // Numbers are shared by all lists, so one from another list loads and has to be refused here.
  // Case is ignored because currentGroup can keep the client's spelling, "News" for "news".
  if (raised(articleRecord.getList()) != raised(currentGroup)) {
    sendResponse("423 no such article number in this group.\r\n", socket);
    return false;
  }
  return true;
}

void tovel_NNTPServer::do_nntp_body(nb_socket& socket) {
  if (!prepare_current_group_article(socket)) return;
  const std::string body = articleRecord.getBody();
  send_article_reply("222", "body", nullptr, &body, socket);
}

void tovel_NNTPServer::do_nntp_head(nb_socket& socket) {
  if (!prepare_current_group_article(socket)) return;
  const std::string header = articleRecord.getNNTPHdrAll();
  send_article_reply("221", "head", &header, nullptr, socket);
}

void tovel_NNTPServer::do_nntp_stat(nb_socket& socket) {
  if (!prepare_current_group_article(socket)) return;
  sendResponse(status_line("223", "status"), socket);
}

void tovel_NNTPServer::step_through_group(nb_socket& socket, bool forward) {
  if (currentGroup.empty()) {
    sendResponse(kNotInGroup, socket);
    return;
  }
  if (!isAuthenticated(currentGroup)) {
    sendResponse(kMembersOnly, socket);
    return;
  }
  if (currentArticle.empty()) {
    sendResponse(kNoCurrent, socket);
    return;
  }
  articleRecord.setList(currentGroup);
  // The search starts from this number, and the record then holds the one found. With 5, 9 and 19
  // in the group, NEXT from 9 gives 19; from 19 it gets 421 and currentArticle stays 19.
  articleRecord.setMessageID(currentArticle);
  tovel_result found = forward ? articleRecord.getNextID() : articleRecord.getPreviousID();
  if (found != tovel_success) {
    sendResponse(forward ? "421 No next article in this group.\r\n" : "422 No previous to retrieve.\r\n", socket);
    return;
  }
  currentArticle = articleRecord.getMessageID();
  sendResponse("223 " + currentArticle + " <" + currentArticle + "@" + currentGroup +
                   "> Article retrieved; request text separately.\r\n",
               socket);
}

// LAST means one step back, not the end of the group.
void tovel_NNTPServer::do_nntp_last(nb_socket& socket) { step_through_group(socket, false); }
void tovel_NNTPServer::do_nntp_next(nb_socket& socket) { step_through_group(socket, true); }
