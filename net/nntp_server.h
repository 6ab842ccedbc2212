// tovel_NNTPServer: one news-reader session on an accepted NNTP connection.
// Every list open to news readers (NoNNTP not "T") is a newsgroup of the same
// name, its archived postings are the articles (article number = archive
// MessageID), and a posted article becomes one inbound-queue row per list it
// names. The session greets (or, as the 101st running session, refuses),
// then reads one line at a time within a silence budget and dispatches it
// through a per-session table of 22 command words; it ends on QUIT, on a
// failed or silent read, on a line over the socket's line bound, on an
// article over 10 MB, or on an exception, and never replies after that; it
// leaves the count of running sessions before that last reply.
// Reading a group's articles needs the access rule isAuthenticated; the set
// of groups granted only grows during a session. Replies end in CR LF; data
// blocks are dot-stuffed line by line and end with ".". Passwords never
// reach the trace. One object belongs to one session thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "data/lists.h"
#include "data/messages.h"
#include "foundation/result.h"
#include "foundation/stringlists.h"
#include "net/connection_receiver.h"

class nb_socket;

class tovel_NNTPServer {
 public:
  // Running sessions beyond this many are told to try again later.
  static constexpr int32_t MAX_NNTP_INCOMING_SESSIONS = 100;
  // A posted article may hold this many bytes (one LF per line counted).
  static constexpr size_t kLargestPost = 10485760;
  // Seconds of silence before a session ends; tests lower it.
  static std::atomic<unsigned long> read_timeout_seconds;
  // The setting that names the support address shown by HELP; without it
  // the server administrator's address (AdminEmail) is shown.
  static const char* const kSupportAddressSetting;

  tovel_NNTPServer();
  ~tovel_NNTPServer();
  tovel_NNTPServer(const tovel_NNTPServer&) = delete;
  tovel_NNTPServer& operator=(const tovel_NNTPServer&) = delete;

  // The receiver's entry point: the whole session, guarded; always true.
  tovel_result DoNntpSession(accepted_connection& accepted);
  tovel_result ReallyDoNntpSession(accepted_connection& accepted);

  // The text as given, in as few writes as the socket takes it: a reply is
  // made whole first and handed over in one call, however many lines it has.
  tovel_result sendResponse(const std::string& this_response, nb_socket& socket);
  // The reply after which the session ends: the session leaves the count
  // first, so that its reader may connect again as soon as it has read it.
  void sendLastResponse(const std::string& this_response, nb_socket& socket);
  // Every line of the text (split at LF, CR LF or CR) with CR LF, one write each.
  void sendResponseConvertingToCRLF(const std::string& text, nb_socket& socket);

  // Whether this session may read the group; may grant it (and others).
  bool isAuthenticated(const std::string& group);
  // Selects a group open to news readers; false leaves the session as it was.
  bool setGroup(const std::string& group);
  // Stores a collected article as inbound rows and answers the client.
  tovel_result SavePostedMessage(const std::string& article, nb_socket& socket);

  // The command handlers, one per word of the command table.
  using handler = void (tovel_NNTPServer::*)(nb_socket&);
  void do_nntp_xover(nb_socket& socket);
  void do_nntp_mode(nb_socket& socket);
  void do_nntp_help(nb_socket& socket);
  void do_nntp_article(nb_socket& socket);
  void do_nntp_body(nb_socket& socket);
  void do_nntp_head(nb_socket& socket);
  void do_nntp_stat(nb_socket& socket);
  void do_nntp_quit(nb_socket& socket);
  void do_nntp_group(nb_socket& socket);
  void do_nntp_listgroup(nb_socket& socket);
  void do_nntp_ihave(nb_socket& socket);
  void do_nntp_last(nb_socket& socket);
  void do_nntp_list(nb_socket& socket);
  void do_nntp_newgroups(nb_socket& socket);
  void do_nntp_newnews(nb_socket& socket);
  void do_nntp_next(nb_socket& socket);
  void do_nntp_post(nb_socket& socket);
  void do_nntp_authinfo(nb_socket& socket);
  void do_nntp_xpat(nb_socket& socket);
  void do_nntp_search(nb_socket& socket);
  void do_nntp_xhdr(nb_socket& socket);
  void do_nntp_slave(nb_socket& socket);

  // Appends the overview lines (XOVER) of the current group's articles within
  // the bounds, in the archive's order, to the reply.
  void AppendXOver(const std::string& low, const std::string& high, std::string& reply);
  // One search result line (SEARCH) per id that loads, in the order given.
  void DisplaySearchResults(const deqString& ids, nb_socket& socket);

 private:
  void build_command_table();
  void command_loop(nb_socket& socket);
  // One line of an article being posted.
  void take_article_line(nb_socket& socket);
  void take_command_line(nb_socket& socket);
  // The greeting's or refusal's first words.
  std::string service_banner() const;


  // Article commands' shared steps (the article files).
  void read_article_argument();
  bool load_article();
  std::string status_line(const char* code, const char* word) const;
  // BODY, HEAD and STAT: the checks before the reply; true when it may follow.
  bool prepare_current_group_article(nb_socket& socket);
  // The status line, the header block and the body (either may be absent;
  // an empty line between them when both are there), stuffed, and the end.
  void send_article_reply(const char* code, const char* word, const std::string* header, const std::string* body,
                          nb_socket& socket);
  void step_through_group(nb_socket& socket, bool forward);
  // The lists a member or administrator's credentials open (isAuthenticated 3).
  bool grant_by_credentials(const std::string& group);
  // Listing, overview and search steps (the listings files).
  void send_data_line(const std::string& line, nb_socket& socket);
  void append_group_ranges(const tovel_StringList& names, const char* flag, bool keep_empty, std::string& reply);
  bool may_read_current_group(nb_socket& socket);
  void read_bounds(const std::string& argument, bool dash_opens, bool ids_allowed, const char* too_many,
                   std::string& low, std::string& high);
  bool start_header_command(nb_socket& socket, size_t words_needed, const char* unknown, std::string& low,
                            std::string& high);
  void fetch_range(const std::string& low, const std::string& high, deqString& ids);
  bool load_listed_article(const std::string& id);
  // One data line of a range command from an article's columns.
  using line_maker = std::function<void(const tovel_RowColumns& row, std::string& line)>;
  void append_group_lines(const std::string& kind, const std::string& low, const std::string& high,
                          const tovel_StringList& columns, const line_maker& make, std::string& reply);

  int descriptor_ = -1;
  uint32_t peerAddress = 0;
  std::string serverHostName;
  std::set<std::string> readableGroups;
  tovel_Lists listRecord;
  tovel_Messages articleRecord;
  std::string groupSmtpFrom;
  std::string currentGroup;
  std::string currentArticle;
  std::string authUser;
  std::string authPassword;
  std::string commandLine;
  deqString commandWords;
  bool readsAllGroups = false;
  // Whether the last credentials check found member lists or a people row.
  bool credentials_found_ = false;
  bool quitRequested = false;
  bool receivingPost = false;
  session_place place_{tcp_service::nntp};
  std::map<std::string, int> NntpCommandTable;
  std::string postBuffer;
};
