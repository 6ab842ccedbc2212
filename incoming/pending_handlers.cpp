// The classification and the handlers of incoming mail that are not built
// yet. The classification finds bounce mail, error mail without an envelope
// sender, the destination of each known address type and the member-id
// traces of unknown addresses; the checks for automated mail and the rewrite
// of command-word mail are not there yet, and the transcript says so. Each
// handler records "<what> is not available yet." and answers failure, so the
// row is only counted and marked "done". Later work replaces these bodies.
#include "data/cache.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/semaphores.h"
#include "incoming/one_incoming.h"
#include "incoming/special_addresses.h"

namespace {

struct address_type_entry {
  const char* type;
  tovel_OneIncoming::MessageDestination destination;
  bool needs_checks;  // automated-mail checks or command rewriting apply
};

using I = tovel_OneIncoming;

constexpr address_type_entry kAddressTypes[] = {
    {"owner", I::DEST_OWNER, false},
    {"error", I::DEST_ERROR, false},
    {"request", I::DEST_LIST_COMMAND, false},
    {"confirm", I::DEST_CONFIRM, false},
    {"unsubscribe-confirm", I::DEST_UNSUB_CONFIRM, false},
    {"listserv", I::DEST_COMMAND, true},
    {"list", I::DEST_LIST, true},
    {"responder", I::DEST_RESPONDER, true},
};

const address_type_entry* entry_of(const std::string& type) {
  for (const address_type_entry& entry : kAddressTypes)
    if (type == entry.type) return &entry;
  return nullptr;
}

tovel_result not_available(tovel_OneIncoming& message, const char* what) {
  message.AppendToInMailTransact(std::string(what) + " is not available yet.");
  return tovel_failure;
}

}  // namespace

tovel_result tovel_OneIncoming::determineType() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::DetermineTypeLock));
  destination = DEST_NONE;
  listName.clear();
  std::string member_id;
  if (IsBounceMail(inMail.getTo(), member_id, listName)) destination = DEST_ERROR;
  if (inMail.getHdrFromSpc().empty() && String2Bool(inMail.getByEmail())) destination = DEST_ERROR;
  if (destination != DEST_ERROR && Cache != nullptr) {
    std::string type, priority;
    if (Cache->CommandAddressLookup(toLocalPart, listName, type, priority) == tovel_success) {
      const address_type_entry* entry = entry_of(type);
      destination = entry != nullptr ? entry->destination : DEST_LIST_COMMAND;
      if (entry == nullptr || entry->needs_checks)
        AppendToInMailTransact("Checking and rewriting mail to '" + type + "' addresses is not available yet.");
    } else {
      listName.clear();
    }
  }
  if (destination == DEST_NONE) {
    std::string traced;
    if (ExtractMemberId(true, inMail.getBody(), traced) || ExtractMemberId(false, inMail.getHdrAll(), traced)) {
      destination = DEST_ERROR;
      listName.clear();
    }
  }
  if (!listName.empty()) inMail.setList(listName);
  if (destination == DEST_NONE) inMail.setType("0");
  if (destination == DEST_ERROR)
    TOVEL_TRACE("Message from " + inMail.getHdrFromSpc() + " identified as ERROR MAIL");
  TOVEL_TRACE("For email address: '" + toAddress + "' we extracted type: '" + ULong2String(destination) +
              "' and list: '" + listName + "'");
  return tovel_success;
}

tovel_result tovel_OneIncoming::process_listserv() { return not_available(*this, "Command mail processing"); }
tovel_result tovel_OneIncoming::process_owner() { return not_available(*this, "Owner mail processing"); }
tovel_result tovel_OneIncoming::process_confirm() {
  return not_available(*this, "Subscription confirmation processing");
}
tovel_result tovel_OneIncoming::process_unsubscribe_confirm() {
  return not_available(*this, "Unsubscribe confirmation processing");
}
tovel_result tovel_OneIncoming::process_responder() { return not_available(*this, "Auto-responder processing"); }

// The checks pass until they are built: a posting they would refuse goes on.
tovel_result tovel_OneIncoming::process_list_check_automated_message(tovel_Members&, tovel_Lists&,
                                                                      tovel_mail_header&, bool&) {
  AppendToInMailTransact("The automated-mail check of postings is not available yet.");
  return tovel_success;
}

tovel_result tovel_OneIncoming::process_list_check_for_command(const std::string&, const std::string&, bool&) {
  AppendToInMailTransact("The command check of postings is not available yet.");
  return tovel_success;
}

tovel_result tovel_OneIncoming::process_list_check_for_autoresponder_hints(bool&) {
  AppendToInMailTransact("The auto-responder check of postings is not available yet.");
  return tovel_success;
}

tovel_result tovel_OneIncoming::CheckForActionPhrases(std::string, std::string& action) {
  action = "none";
  AppendToInMailTransact("Action phrases are not available yet.");
  return tovel_failure;
}
