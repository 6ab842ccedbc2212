// One incoming message: construction (with its classification), the
// dispatch by destination, the "no-user" reply, error mail and the
// transcript.
#include "incoming/one_incoming.h"

#include "db/table.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/stringmanip.h"
#include "foundation/textlayout.h"
#include "foundation/threads.h"
#include "foundation/vocab.h"
#include "incoming/fakeable_calls.h"
#include "incoming/personal_addresses.h"
#include "data/brand.h"
#include "outgoing/disarm_merge.h"
#include "foundation/mail_header.h"
#include "outgoing/server_messages.h"

namespace {

// Longest domain part kept of the recipient.
constexpr size_t kMaxToDomainLength = 1000;

const std::string& command_mail_text() {
  // The configured e-mail name is fixed for the life of the process.
  static const std::string text = "Processing " + Brand::getEmailNameAt() + " mail";
  return text;
}

}  // namespace

tovel_OneIncoming::tovel_OneIncoming(const std::string& inmail_id)
    : writeFailuresAtStart(tovel_Table::WriteFailuresOfThisThread()) {
  const tovel_result stored = inMail.setMessageID(inmail_id);
  tovel_assert(stored == tovel_success);
  tovel_assert(!inMail.getMessageID().empty());
  const tovel_result loaded = inMail.retrieveFromMessageID();
  tovel_assert(loaded == tovel_success);
  road = std::make_unique<tovel_Road>(inMail);
  disarm_received_text();
  GetInfoForInMail();
}

tovel_OneIncoming::tovel_OneIncoming(const tovel_InMail& in_memory)
    : writeFailuresAtStart(tovel_Table::WriteFailuresOfThisThread()) {
  set_thread_priority(3);
  inMemory = true;
  inMail = in_memory;
  disarm_received_text();
  GetInfoForInMail();
}

// A row whose processing lost a write is not done: what it should have
// stored may be missing, so it runs again later (each step of the road
// finds what an earlier run of the row already made).
tovel_OneIncoming::~tovel_OneIncoming() {
  bool again = false;
  if (!inMemory && LostAWrite()) {
    again = true;
  } else if (!inMemory) {
    const tovel_result status = inMail.setStatus(str.status.done);
    tovel_assert(status == tovel_success);
    AppendToInMailTransact("Done");
    if (inMail.getList().empty() && !listName.empty()) {
      const tovel_result list = inMail.setList(listName);
      tovel_assert(list == tovel_success);
    }
    again = inMail.updateDatabase() != tovel_success;
  }
  // The run ends before its retry is due: the loop passes over a due row it
  // finds still running, and the retry it took for it would be gone.
  RemoveIdFromCurrentlyBeingProcessed(inMail.getMessageID());
  if (again) RetryLater(inMail.getMessageID());
}

bool tovel_OneIncoming::LostAWrite() const {
  return tovel_Table::WriteFailuresOfThisThread() != writeFailuresAtStart;
}

// A sender's text could otherwise make the server fetch any address, or put
// members' passwords into the copies, once a handler merges it. Text an
// administrator stored through WCP keeps its tags.
void tovel_OneIncoming::disarm_received_text() {
  if (!String2Bool(inMail.getByEmail())) return;
  std::string body = DisarmMergeTags(inMail.getBody());
  if (body != inMail.getBody()) inMail.swapBody(body);
  const std::string header = DisarmMergeTags(inMail.getHdrAll());
  if (header != inMail.getHdrAll()) inMail.setHdrAll(header);
  const std::string subject = DisarmMergeTags(inMail.getHdrSubject());
  if (subject != inMail.getHdrSubject()) inMail.setHdrSubject(subject);
}

tovel_result tovel_OneIncoming::GetInfoForInMail() {
  toAddress = ToLowerCase(inMail.getTo());
  const size_t at = toAddress.find('@');
  if (at == std::string::npos) {
    toLocalPart = toAddress;
    toDomain.clear();
  } else {
    toLocalPart = toAddress.substr(0, at);
    toDomain = toAddress.substr(at + 1, kMaxToDomainLength);
  }
  return determineType();
}

namespace {

struct dispatch_entry {
  tovel_OneIncoming::MessageDestination destination;
  const char* statistics;  // nullptr: the command-mail text
  const char* transcript;  // nullptr: the statistics text; "": none
  tovel_result (tovel_OneIncoming::*handler)();
  const char* handler_name;
};

using I = tovel_OneIncoming;

constexpr dispatch_entry kDispatch[] = {
    {I::DEST_COMMAND, nullptr, nullptr, &I::process_listserv, "process_listserv"},
    {I::DEST_LIST_COMMAND, nullptr, nullptr, &I::process_listserv, "process_listserv"},
    {I::DEST_OWNER, "Mail for list owners, listname-owner@", "Processing owner-listname mail", &I::process_owner,
     "process_owner"},
    {I::DEST_CONFIRM, "Subscription confirmations", "Processing subscribe-confirmation mail", &I::process_confirm,
     "process_confirm"},
    {I::DEST_UNSUB_CONFIRM, "Unsubscribe confirmations, unsubscribe-confirm",
     "Processing unsubscribe-confirmation mail", &I::process_unsubscribe_confirm, "process_unsubscribe_confirm"},
    {I::DEST_LIST, "Mailing list postings, listname@", "", &I::process_list, "process_list"},
    {I::DEST_RESPONDER, "Mail sent to an autoresponder, autoresponder@", "Processing autoresponder mail",
     &I::process_responder, "process_responder"},
    {I::DEST_ERROR, "Mail sent to an error mail address, processed in database", "Processing error-mail",
     &I::process_error, "process_error"},
};

constexpr dispatch_entry kUnknownDestination = {I::DEST_NONE, "Mail sent to an unknown address",
                                                "Processing unknown-type mail", &I::process_unknown,
                                                "process_unknown"};

const dispatch_entry& dispatch_for(tovel_OneIncoming::MessageDestination destination) {
  for (const dispatch_entry& entry : kDispatch)
    if (entry.destination == destination) return entry;
  return kUnknownDestination;
}

}  // namespace

void tovel_OneIncoming::go() {
  if (inMail.getStatus() == str.status.done) {
    tovel_notice();
    return;
  }
  AppendToInMailTransact("The ID number of this incoming mail message is: " + inMail.getMessageID());
  const dispatch_entry& entry = dispatch_for(destination);
  const std::string statistics = entry.statistics != nullptr ? entry.statistics : command_mail_text();
  IncrementOneOfTrackingByMessageType(statistics);
  const std::string transcript = entry.transcript != nullptr ? entry.transcript : statistics;
  if (!transcript.empty()) AppendToInMailTransact(transcript);
  if ((this->*entry.handler)() != tovel_success)
    TOVEL_TRACE(std::string(entry.handler_name) + "() returned tovel_failure");
}

void tovel_OneIncoming::AppendToInMailTransact(const std::string& line) {
  inMail.appendTransact(line);
  AddIdToCurrentlyBeingProcessed(inMail.getMessageID(), line);
}

std::string tovel_OneIncoming::FromTovelAddress() { return DetermineFromTovelAddress(listName, toAddress); }

tovel_result tovel_OneIncoming::process_unknown() {
  std::string sender, name;
  if (ExtractNameAndEmail(sender, name) != tovel_success) return tovel_failure;
  std::string quoted;
  QuoteMessage(inMail.getBody(), quoted);
  const std::string body = "Sorry, but there is no email address by the name of '" + toLocalPart + "'.\n" +
                           "Because of this, " + Brand::getName() +
                           " was unable to deliver your email message.\n\n" + quoted;
  const std::string server = Brand::getEmailNameAt() + FromTovelAddress();
  const tovel_mail_header header(inMail.getHdrAll());
  SendIncomingServerMessage(listName, "no-user", "0", server, server, sender, "Re: " + header.get("subject"), body, "",
                            "", "", false, "7");
  return tovel_success;
}

tovel_result tovel_OneIncoming::process_error() {
  std::string member_id, list;
  if (!IsBounceMail(inMail.getTo(), member_id, list)) {
    const std::string text = inMail.getHdrAll() + "\n\n" + inMail.getBody();
    ExtractMemberId(true, text, member_id);
    // A trace anyone can type changes a member only with the member's check.
    if (!MemberTraceIsChecked(member_id, MemberTraceCheck(true, text))) member_id.clear();
  }
  if (!member_id.empty() && UnpadNumber(member_id) != "0")
    CountIncomingMemberBounce(member_id, inMail.getHdrAll(), inMail.getBody(), "", 0);
  return tovel_success;
}
