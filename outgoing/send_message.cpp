/*
 * Turns a request for a server message, or a received message to be handed on, into an outmail
 * record and gets it under way. The two public senders settle an empty To and refused addresses
 * first, then run a composer inside guarded, which turns exceptions into failure. The composer
 * picks the envelope sender, header and body and ends in DispatchServerMessage, which chooses
 * between the sending thread and a stored row. A unique_ptr owns the record until that choice is
 * made. The code keeps no changing state of its own; it reads the global Cache and str.
 */
#include "outgoing/send_message.h"

#include <system_error>

#include "data/cache.h"
#include "data/inmail.h"
#include "data/lists.h"
#include "data/members.h"
#include "data/outmail.h"
#include "data/road.h"
#include "data/sites.h"
#include "foundation/address.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/vocab.h"
#include "outgoing/server_messages.h"
#include "data/brand.h"
#include "outgoing/disarm_merge.h"
#include "outgoing/mail_merge.h"
#include "outgoing/server_message_parts.h"
#include "outgoing/server_messages.h"

namespace {

// Replaces the type on the record only. The X- type header line was composed earlier and still
// shows the caller's type.
const char kTryOneTimeType[] = "try-one-time";

// The member's own records merged into a member message: the member by id,
// the list of its List column, the site of the message's list.
void merge_member_message(const std::string& list, const std::string& id, std::string& body, std::string& header) {
  // Without a list this is the first site's name, so site tags still have a record to draw on. A
  // list that the cache cannot place gives "" and the site stays blank.
  const std::string site_name = SiteNameForMessage(list);
  tovel_Members member;
  member.setMemberID(id);
  member.retrieveFromMemberID();
  tovel_Lists member_list;
  // The member's own List column decides which list record is merged; the list argument only
  // decides the site.
  if (!member.getList().empty()) {
    member_list.setName(member.getList());
    member_list.retrieveFromName();
  }
  tovel_Sites site;
  if (!site_name.empty()) {
    site.setName(site_name);
    site.retrieveFromName();
  }
  tovel_InMail no_context;
  tovel_MailMerge::PerformSubstitutions(no_context, member, member_list, site, body);
  tovel_MailMerge::PerformSubstitutions(no_context, member, member_list, site, header);
}

// An address message's header knows its recipient's address only.
void merge_address_message(const std::string& to, std::string& header) {
  // This record is filled in memory and not read from storage, so nothing but the address is set
  // in it.
  tovel_Members member;
  member.setEmailAddr(to);
  tovel_Lists no_list;
  tovel_Sites no_site;
  tovel_InMail no_context;
  tovel_MailMerge::PerformSubstitutions(no_context, member, no_list, no_site, header);
}

// The envelope sender of an address message: the admin address at the From
// address's domain, or at the list's when that has none.
std::string admin_sender(const std::string& list, const std::string& from) {
  std::string user, domain;
  // Clearing drops anything a failed parse may have left behind, so the fallback below is taken.
  if (parseEmailAddress(from, user, domain) != tovel_success) domain.clear();
  if (domain.empty()) {
    domain = DetermineFromTovelAddress(list, from);
    tovel_notice();
  }
  // The two texts are joined directly, so the brand's part has to bring its own "@".
  return Brand::getEmailAdminAt() + domain;
}

tovel_result compose_and_send(const std::string& list, const std::string& type, const std::string& member_id,
                              const std::string& reply_to, const std::string& from, const std::string& to,
                              const std::string& subject, const std::string& body, const std::string& reply_to_name,
                              const std::string& from_name, const std::string& headers, bool try_once,
                              const std::string& priority) {
  auto message = std::make_unique<tovel_OutMail>(false);
  if (!list.empty()) message->setList(list);
  message->setType(type);
  message->setPriority(priority);
  // The id goes through a number and back, so the bounce address, the recipient column and the
  // member lookup use the converted id and not the caller's text. Text that converts to 0 selects
  // the address message.
  const uint32_t number = String2ULong(member_id);
  const std::string id = ULong2String(number);
  std::string header;
  if (number != 0) {
    message->setFrom(MessageBounceAddress(id, DetermineFromTovelAddress(list, from)));
    // DefaultMessageId returns text with merge tags in it, so this line has to be in the header
    // before merge_member_message runs.
    header = "Message-Id: " + DefaultMessageId() + "\n";
  } else {
    header = "Message-Id: " + OwnMessageId(from) + "\n";
    message->setFrom(admin_sender(list, from));
  }
  header += ServerHeaderLines(type, from, from_name, reply_to, reply_to_name, to, subject, headers);
  if (number != 0) {
    message->setID_ToSend(id);
    // The merge edits its text in place and the caller's body is const, hence the copy.
    std::string merged_body = body;
    merge_member_message(list, id, merged_body, header);
    message->setBody(merged_body);
  } else {
    // One recipient column is set per message: ID_ToSend for a member, E_ToSend for a bare
    // address.
    message->setE_ToSend(to);
    merge_address_message(to, header);
    // Its tags are merged per recipient at delivery.
    message->setBody(body);
  }
  message->setHdrAll(header);
  return DispatchServerMessage(std::move(message), try_once);
}

tovel_result compose_and_forward(const std::string& list, const std::string& type, const std::string& member_id,
                                 const std::string& from, const std::string& to, const std::string& header,
                                 const std::string& body) {
  auto message = std::make_unique<tovel_OutMail>(false);
  if (!list.empty()) message->setList(list);
  message->setType(type);
  // Forwarded text was written outside: it must not drive the merge at delivery.
  message->setBody(DisarmMergeTags(body));
  message->setE_ToSend(to);
  const std::string domain = DetermineFromTovelAddress(list, from);
  const uint32_t number = String2ULong(member_id);
  if (number != 0) {
    // A bounce address needs a domain to come back to. The lookup yields an empty one only when it
    // falls back to a From whose "@" ends the text.
    tovel_assert(domain.size() > 0);
    message->setFrom(MessageBounceAddress(ULong2String(number), domain));
  } else {
    message->setFrom(Brand::getEmailAdminAt() + domain);
  }
  message->setPriority("7");
  message->setHdrAll("Resent-date: " + SMTPDateStamp() + "\nResent-from: " + from + "\nResent-to: " + to + "\nX-" +
                     Brand::getEmailName() + "-type: " + type + "\n" + DisarmMergeTags(header));
  return DispatchServerMessage(std::move(message), false);
}

// A failure inside composition leaves nothing stored: the caller learns it.
template <typename Compose>
tovel_result guarded(const char* function, Compose compose) {
  // A failure that compose returns passes through unchanged; only exceptions are turned into
  // failure here. Unwinding destroys the composer's unique_ptr and the record with it.
  try {
    return compose();
  } catch (const std::system_error& error) {
    tovel_report_os_exception(function, error.what());
  } catch (...) {
    tovel_report_unknown_exception(function, __FILE__, __LINE__);
  }
  return tovel_failure;
}

}  // namespace

tovel_result DispatchServerMessage(std::unique_ptr<tovel_OutMail> message, bool try_once) {
  // Without a Cache the answer is false, so memory is tried first. With the value "T" an ordinary
  // message goes straight to its row, while a try_once message still tries memory.
  const bool queue_first = Cache != nullptr && Cache->ConfigValue(str.config.NoFastSendMail, "F") == "T";
  if (try_once) message->setType(kTryOneTimeType);
  // What an incoming row makes must be a row, recorded on that row's road:
  // a message sent from memory could not be told from one never sent.
  if (OnIncomingRoad()) return StoreServerMessage(*message);
  if ((try_once || !queue_first) && StartSendingFromMemory(message.get()) == tovel_success) {
    // Without the release, the unique_ptr would delete the record while the thread is using it.
    message.release();  // the sending thread owns it now
    return tovel_success;
  }
  // Destroying the record that stored the row wakes the outgoing queue.
  return StoreServerMessage(*message);
}

tovel_result StoreServerMessage(tovel_OutMail& message) {
  if (message.createNew() == tovel_success) return tovel_success;
  TOVEL_TRACE("Warning: unable to create new message");
  TOVEL_NOTIFY("A server message of type '" + message.getType() + "' could not be stored and was not sent.");
  return tovel_failure;
}

tovel_result sendTovelMessage(const std::string& list, const std::string& type, const std::string& member_id,
                              const std::string& reply_to, const std::string& from, const std::string& to,
                              const std::string& subject, const std::string& body, const std::string& reply_to_name,
                              const std::string& from_name, const std::string& headers, bool try_once,
                              const std::string& priority) {
  if (to.empty()) return tovel_success;
  if (RefusesAddresses(type, {{"To", &to}, {"From", &from}, {"Reply-To", &reply_to}})) return tovel_failure;
  // Capturing by reference is enough because guarded calls the lambda before this function
  // returns.
  return guarded("sendTovelMessage", [&] {
    return compose_and_send(list, type, member_id, reply_to, from, to, subject, body, reply_to_name, from_name,
                            headers, try_once, priority);
  });
}

tovel_result forwardTovelMessage(const std::string& list, const std::string& type, const std::string& member_id,
                                 const std::string& from, const std::string& to, const std::string& header,
                                 const std::string& body) {
  if (to.empty()) return tovel_success;
  if (RefusesAddresses(type, {{"To", &to}, {"From", &from}})) return tovel_failure;
  return guarded("forwardTovelMessage",
                 [&] { return compose_and_forward(list, type, member_id, from, to, header, body); });
}
