// tovel_OneIncoming: one received message while the server processes it.
// Built from an inmail row (an incoming worker) or from a record the SMTP
// receiver holds in memory; building it classifies the message by the address
// it was sent to, go() runs the one handler of that destination once, and
// destroying it marks the row "done" (never for an in-memory message),
// unless a table write failed on its thread meanwhile (a full disk): then
// the row stays undone and the claim loop takes it up again after a pause.
// What a stored row makes (queued mail, archive, moderation and log rows) is
// made once however often a kill or a failed write makes it run again.
// Every step a handler takes is recorded with AppendToInMailTransact, in the
// row's Transact and in the live map of messages in progress.
// Received mail (ByEmail "T") never drives a merge: building the object
// disarms the merge tags of its Body, HdrAll and HdrSubject, and the row is
// stored so. An object belongs to the thread that built it; the class-level
// statistics and the live map are shared under InMailInProcessLock.
#pragma once

#include <deque>
#include <memory>
#include <set>
#include <string>

#include "data/inmail.h"
#include "data/lists.h"
#include "data/members.h"
#include "data/outmail.h"
#include "data/road.h"
#include "data/sites.h"
#include "foundation/maphelpers.h"
#include "foundation/stringlists.h"
#include "foundation/result.h"
#include "foundation/mail_header.h"

class tovel_OneIncoming {
 public:
  enum MessageDestination {
    DEST_NONE = 0,
    DEST_COMMAND = 1,
    DEST_LIST_COMMAND = 2,
    DEST_OWNER = 3,
    DEST_CONFIRM = 4,
    DEST_UNSUB_CONFIRM = 5,
    DEST_LIST = 6,
    DEST_RESPONDER = 7,
    DEST_ERROR = 8,
  };

  // Loads the row of the id; a failed load leaves an empty record, which
  // classifies as DEST_NONE and gets no reply.
  explicit tovel_OneIncoming(const std::string& inmail_id);
  // Copies a record held in memory; nothing of it is ever stored.
  explicit tovel_OneIncoming(const tovel_InMail& in_memory);
  ~tovel_OneIncoming();
  tovel_OneIncoming(const tovel_OneIncoming&) = delete;
  tovel_OneIncoming& operator=(const tovel_OneIncoming&) = delete;

  tovel_result GetInfoForInMail();
  void go();

  tovel_result process_unknown();
  tovel_result process_error();
  // The handlers of the destinations; a refusal is told by a reply, not by
  // the result.
  tovel_result process_listserv();
  tovel_result process_owner();
  tovel_result process_confirm();
  tovel_result process_unsubscribe_confirm();
  tovel_result process_list();
  tovel_result process_responder();

  // Steps of the posting pipeline that check the posting; each sets rejected
  // to true when it refused the posting and leaves it alone otherwise.
  tovel_result process_list_check_automated_message(tovel_Members& member, tovel_Lists& list,
                                                    tovel_mail_header& header, bool& rejected);
  tovel_result process_list_check_for_command(const std::string& sender, const std::string& member_id,
                                              bool& rejected);
  tovel_result process_list_check_for_autoresponder_hints(bool& rejected);
  // The administrators' action phrases for this message: action becomes
  // "none" or "reject".
  tovel_result CheckForActionPhrases(std::string list, std::string& action);

  // The posting pipeline's own steps (incoming/posting*.cpp). Each check
  // sets rejected to true when it refused the posting and leaves it alone
  // otherwise; all of them answer success.
  tovel_result process_list_determine_member(tovel_Members& member, tovel_Lists& list, const std::string& address,
                                             const std::string& name, bool& rejected);
  tovel_result process_list_check_member_status(tovel_Members& member, tovel_Lists& list,
                                                const std::string& address, bool& rejected);
  tovel_result process_list_regex_checks(tovel_Members& member, const std::string& address, bool& rejected);
  tovel_result process_list_max_per_day(tovel_Members& member, tovel_Lists& list, const std::string& address,
                                        bool& rejected);
  tovel_result process_list_check_for_blank_body(tovel_Members& member, tovel_Lists& list,
                                                 const std::string& address, bool& rejected);
  tovel_result process_list_check_for_max_messages_per_user(tovel_Members& member, tovel_Lists& list,
                                                            const std::string& address, bool& rejected);
  tovel_result process_list_check_for_max_quoting(tovel_Members& member, tovel_Lists& list,
                                                  const std::string& address, bool& rejected);
  tovel_result process_list_check_for_posting_pass(tovel_Members& member, tovel_Lists& list,
                                                   const std::string& domain, const std::string& address,
                                                   bool& rejected);
  tovel_result process_list_check_crossposting(tovel_Members& member, tovel_Lists& list,
                                               const std::string& address, deqString& crossPostLists,
                                               bool& rejected);
  // Failure when the held posting or its notice could not be stored.
  tovel_result process_list_moderate_this_message(tovel_Members& member, tovel_Sites& site, tovel_OutMail& outmail,
                                                  tovel_Lists& list);
  tovel_result process_list_remove_purgeid_brackets(const std::string& list, const std::string& domain);
  tovel_result process_list_check_anonymous(tovel_Lists& list, tovel_mail_header& header);
  tovel_result process_list_delete_bad_headers(tovel_mail_header& header);
  tovel_result process_list_get_memberids_to_send_to(tovel_Lists& list, const deqString& crossPostLists,
                                                     deqString& recipients);
  // These two answer failure when their row could not be stored.
  tovel_result process_list_save_in_archives(tovel_Lists& list, tovel_Members& member, bool subjectPrefixed,
                                             const std::string& archiveSubject, bool messRecips,
                                             const std::string& recipients, std::string& archiveId);
  tovel_result process_list_log_save(const deqString& recipients, const std::string& siteName,
                                     const std::string& outmailId, tovel_Lists& list, const std::string& archiveId);
  // Set by process_list_determine_member when the poster's row was found by
  // display name alone: anyone can type a name, so such a poster never acts
  // as a list administrator and no reply carries that member's addresses.
  bool posterFoundByName = false;

  // Sets destination and listName.
  tovel_result determineType();

  // Command mail: the interpreter, the guarded command handlers (each guard
  // turns an exception into a line on standard error and success), the reply
  // parts they add and the questions they ask about this message.
  enum ReviewTypes {
    REVIEW_FULL = 0,
    REVIEW_NAMES = 1,
    REVIEW_UNCONFIRMED = 2,
    REVIEW_PRIVATE = 3,
    REVIEW_EXPIRED = 4,
    REVIEW_HELD = 5,
    REVIEW_UNSUBSCRIBED = 6,
    REVIEW_ALL = 7,
    REVIEW_DEFAULT = 8,
  };
  using Words = std::deque<std::string>;
#define TOVEL_COMMAND_HANDLERS(X)                                                                          \
  X(Subscribe, (const std::string& address, const std::string& name, const std::string& list, const Words& words), \
    (address, name, list, words))                                                                           \
  X(Unsubscribe, (const std::string& address, const std::string& name, const std::string& list, const Words& words), \
    (address, name, list, words))                                                                           \
  X(Purge, (const std::string& address, const std::string& name, const Words& words), (address, name, words)) \
  X(Review, (const std::string& address, const std::string& name, const std::string& list, bool admin,    \
             ReviewTypes type), (address, name, list, admin, type))                                         \
  X(Set, (const std::string& address, const std::string& name, const std::string& list, const Words& words), \
    (address, name, list, words))                                                                           \
  X(Query, (const std::string& address, const std::string& name, const std::string& list, const Words& words), \
    (address, name, list, words))                                                                           \
  X(Get, (const std::string& address, const std::string& name, const std::string& list, const Words& words), \
    (address, name, list, words))                                                                           \
  X(Lists, (const std::string& address), (address))                                                         \
  X(Unhold, (const std::string& address), (address))                                                        \
  X(Which, (const std::string& address, const std::string& name, bool admin, const Words& words),          \
    (address, name, admin, words))                                                                          \
  X(Search, (const std::string& address, const std::string& name, const std::string& list, const Words& words), \
    (address, name, list, words))                                                                           \
  X(Unknown, (const std::string& address), (address))                                                       \
  X(Help, (const std::string& address), (address))                                                          \
  X(Info, (const std::string& address), (address))                                                          \
  X(Send, (const std::string& address, const std::string& name, const std::string& document, const Words& words), \
    (address, name, document, words))                                                                       \
  X(Add, (const std::string& list, const Words& words, const std::string& admin_address), (list, words, admin_address)) \
  X(Del, (const Words& words, const std::string& list, const std::string& admin_address), (words, list, admin_address)) \
  X(Report, (const std::string& address, const std::string& list, const Words& words), (address, list, words)) \
  X(Member, (const std::string& address, const std::string& name, const std::string& action, const Words& words), \
    (address, name, action, words))                                                                         \
  X(Moderate, (const std::string& address, const std::string& name, const std::string& action, const Words& words), \
    (address, name, action, words))                                                                         \
  X(Login, (const std::string& address, const std::string& name, const std::string& password),             \
    (address, name, password))
#define TOVEL_DECLARE_COMMAND(Name, params, args) \
  tovel_result command_##Name params;             \
  tovel_result do_command_##Name params;
  TOVEL_COMMAND_HANDLERS(TOVEL_DECLARE_COMMAND)
#undef TOVEL_DECLARE_COMMAND

  // Only the subject and the text reach the reply; the other arguments are
  // those of the message the handler would otherwise send. Always success.
  tovel_result AppendToResponse(const std::string& list, const std::string& type, const std::string& member_id,
                                const std::string& reply_to, const std::string& from, const std::string& to,
                                const std::string& subject, const std::string& text,
                                const std::string& reply_to_name, const std::string& from_name, bool try_once);
  std::string WhatSite();
  bool IsAllowedToAdminThisList(const std::string& list);
  bool CheckIfBadSubscribeAddress(const std::string& address);
  tovel_result DetermineReviewType(const std::string& option, ReviewTypes& type);
  std::string DetermineReviewDesc(ReviewTypes type);
  // The listing of one member type of the list, in byte order of address and
  // ending in its count sentence; failure (listing empty) for REVIEW_FULL
  // and REVIEW_ALL, which are made of other listings.
  tovel_result DoOneKindOfTypeReview(const std::string& list, ReviewTypes type, std::string& listing);

  // The documents every new membership receives, one message per list
  // addressed to its members and merged for each when sent.
  tovel_result SendHelloDocument(const deqString& member_ids, const std::string& note);
  tovel_result SendConfirmDocument(const deqString& member_ids, const std::string& note, tovel_Lists& list);
  std::string GetFromDescriptionForHelloAndConfirm(tovel_Lists& list);
  // Applies option words to one member record held in memory; summary gets
  // one line per option, trailing the lines of known command words that are
  // no options. The summary quotes passwords: never transcribed.
  tovel_result DoCommandSetToOneMember(const Words& words, bool simple_subscription, tovel_Members& member,
                                       std::string& summary, std::string& trailing);

  // The membership report of a list for the stored dates start to end
  // (inclusive): as plain text into body, or (csv) as the first part of a
  // MIME multipart body into body with the CSV parts appended to
  // attachments. Builds texts only, needs no message; always success.
  static tovel_result DoSubReport(const std::string& list, const std::string& start, const std::string& end,
                                  bool detail, bool chart, std::string& body, std::string& attachments,
                                  std::string boundary, bool csv);
  // The text under one section of the plain report: a day-by-day chart of the
  // dates' counts (with the addresses when detail is on), or without the
  // chart one line per date of the map.
  static void DoSubReportDateSummary(const mapStringDeqString& dates, const std::string& start,
                                     const std::string& end, bool detail, bool chart, std::string& out);

  void AppendToInMailTransact(const std::string& line);
  std::string FromTovelAddress();

  // The sender of the message; false when it names none.
  tovel_result ExtractNameAndEmail(std::string& address, std::string& name);
  // True when the rules (one per line, "~" lines are exceptions while
  // nothing has caught the address) catch the address; matched_rule is then
  // the last rule that did.
  static bool IsThisPersonBanned(const std::string& rules, const std::string& address, std::string& matched_rule);

  // The member-id trace "<" + E + "-" (in_body) or "Message-Id: <" + E + "-"
  // (header form), E the upper-case e-mail name; member_id is the number
  // after it, "0" when none. False when the marker is not there.
  static bool ExtractMemberId(bool in_body, const std::string& text, std::string& member_id);

  // Thread bodies and the class-level statistics and live transcripts.
  static void* ProcessOneIncomingMessage(void* id_text);
  static bool InmailSessionsAreAvailable();
  static bool InmailSessionsInMemoryAreAvailable();
  static void AddIdToCurrentlyBeingProcessed(const std::string& id, const std::string& line);
  static bool CheckIfInmailIdIsCurrentlyBeingProcessed(const std::string& id);
  static void RemoveIdFromCurrentlyBeingProcessed(const std::string& id);
  static void IncrementOneOfTrackingByMessageType(const std::string& text);
  static std::string GetIncomingStats();
  // A row whose processing lost a write: the claim loop starts it again
  // once IncomingLoopWaits.retry_pause has passed on the server's clock,
  // its idle wait ending then.
  static void RetryLater(const std::string& id);
  // Moves the rows whose pause has passed into ids.
  static void TakeDueRetries(tovel_StringList& ids);
  // Whether a table write failed on this thread since the object was built.
  bool LostAWrite() const;

  // Fields, in the order every handler relies on.
  bool inMemory = false;
  std::string toAddress;
  std::string toLocalPart;
  std::string listName;
  std::string toDomain;
  MessageDestination destination = DEST_NONE;
  std::set<std::string> adminLists;
  bool isServerAdmin = false;
  std::set<std::string> adminSites;
  std::string currentCommandLine;
  std::deque<std::string> responseParts;
  std::string responseSubject;
  tovel_InMail inMail;
  // In force while a stored row is processed (built with the object, ended
  // after the destructor marked the row "done"): the outputs of the row are
  // numbered and recorded, so a restart after a kill finishes the row and
  // makes none of them twice.
  std::unique_ptr<tovel_Road> road;
  // The state of one command message while process_listserv runs: whom the
  // commands act for, the login and whether the sender asked for silence.
  std::string actingAddress;
  std::string actingName;
  bool loggedIn = false;
  std::string loginAddress;
  bool quietReply = false;
  bool becomeInForce = false;
  // Set once the message to a command-word address has been turned into a
  // command message (its notices sent, its command block put in front): a
  // classification made again afterwards keeps that destination and does
  // neither a second time.
  bool convertedToCommands = false;

 private:
  void disarm_received_text();

  uint64_t writeFailuresAtStart = 0;
};

// The thread function of "Incoming email processing" (app/service_threads.h):
// the claim loop until the program exits, or nothing when the command line
// switched incoming mail off; the argument is ignored.
void* ProcessIncomingMail(void* ignored);
// The claim loop of the incoming-mail thread; returns after shutdown once no
// session runs any more.
tovel_result DoProcessIncomingMail();
// One claimed row, on its worker thread; releases the worker's session count.
tovel_result DoProcessOneIncomingMessage(const std::string& inmail_id);

// The waits of the claim loop, in milliseconds; tests shorten them.
struct incoming_loop_waits {
  uint32_t start_delay = 5000;      // before the first claim
  uint32_t idle_step = 2000;        // between new-mail flag tests
  uint32_t idle_steps = 120;        // flag tests before the table is asked again
  uint32_t busy_step = 1000;        // while every worker session is taken
  uint32_t shutdown_step = 1000;    // while sessions finish after shutdown
  uint32_t allocation_retry = 5000; // after a failed allocation
  uint32_t retry_pause = 60000;     // before a row that lost a write runs again
};
extern incoming_loop_waits IncomingLoopWaits;

// How the claim loop starts one worker with its id (the thread owns and
// frees the string); success when it runs. Tests record starts here.
extern tovel_result (*StartIncomingWorker)(std::string* inmail_id);

// Sends one notice to every member of the list who receives administrative
// mail, each merged for its member; always success.
tovel_result sendMessageToListOwners(const std::string& list, const std::string& reply_to,
                                     const std::string& subject, const std::string& body);
