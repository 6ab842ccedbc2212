// The rewrites of an accepted posting: members' personal addresses quoted in
// the body turned back into the merge tags that made them, the anonymous
// header block, headers never passed on, and the recipients; then the
// archive row and the log entry every posting that was not held leaves.
#include <string>

#include "data/address_check.h"
#include "data/cache.h"
#include "data/lists.h"
#include "data/log.h"
#include "data/members.h"
#include "data/messages.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/mailfilters.h"
#include "foundation/random.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "incoming/one_incoming.h"
#include "incoming/posting_rewrite.h"
#include "data/brand.h"
#include "foundation/mail_header.h"

// Puts a backslash before each listed special character, so that a dot in a list or domain name
// matches just a dot: "example.com" becomes "example\.com".
std::string RegexLiteral(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char c : text) {
    if (std::string_view(".*+?[]^$\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Builds the pattern for one kind of personal address: kind, list, at least one digit, then a
// fixed number of capital letters. For "leave", "news" and "example.com" it starts
// "leave-news-[0-9][0-9]*" and ends "@example\.com".
std::string PersonalAddressPattern(const std::string& kind, const std::string& list, const std::string& domain) {
  std::string pattern = RegexLiteral(kind + "-" + list + "-") + "[0-9][0-9]*";
  for (size_t i = 0; i < kPersonalAddressCheckLength; ++i) pattern += "[A-Z]";
  return pattern + "@" + RegexLiteral(domain);
}

// Reduces a body to a short key that ignores case and white space, so "Hello World\r\n" gives
// "helloworld". The archive row stores it as its first line; changing any step here makes new keys
// differ from those already stored.
std::string DuplicateKey(const std::string& body) {
  std::string key = ToLowerCase(body.substr(0, 1024));
  for (const char c : {' ', '\n', '\r', '\t'}) StripChar(c, key);
  // The cut comes after the white space is dropped, so the 235 characters are all spent on text.
  if (key.size() > 235) key.resize(235);
  return key;
}

// Replaces personal leave and purge addresses quoted in the body with merge tags, so that one
// member's address is not passed on to the whole list.
tovel_result tovel_OneIncoming::process_list_remove_purgeid_brackets(const std::string& list,
                                                                     const std::string& domain) {
  const std::string& body = inMail.getBody();
  // A cheap text search that spares most work when neither prefix occurs. A hit proves nothing
  // yet; the full patterns below decide.
  if (body.find("leave-" + list) == std::string::npos && body.find("purge-" + list) == std::string::npos)
    return tovel_success;
  std::string copy = body;
  const tovel_Regex regex;
  int32_t replaced = regex.ReplaceWithRegex(PersonalAddressPattern("leave", list, domain), "$subst('Email.Unsub')",
                                            copy, true);
  replaced += regex.ReplaceWithRegex(PersonalAddressPattern("purge", list, domain), "$subst('Email.Purge')", copy,
                                     true);
  // Swapped in only after a replacement. The reference body looks into inMail, so it should not be
  // read after this.
  if (replaced > 0) inMail.swapBody(copy);
  return tovel_success;
}

// Rebuilds the header from nothing instead of deleting known fields, so an unfamiliar header that
// might name the sender is dropped as well.
tovel_result tovel_OneIncoming::process_list_check_anonymous(tovel_Lists& list, tovel_mail_header& header) {
  if (!String2Bool(list.getAnonymous())) return tovel_success;
  AppendToInMailTransact("Made message headers be anonymous");
  const std::string subject = header.get("subject");
  const char* kept_names[] = {"Mime-Version", "Content-Type", "Content-Transfer-Encoding"};
  std::string kept[3];
  // Has to be read before clear() empties the header. The body keeps its MIME form, and without
  // these three fields a mail program could not decode it.
  for (size_t i = 0; i < 3; ++i) kept[i] = header.get(kept_names[i]);
  header.clear();
  header.set("Subject", subject);
  header.set("From", "\"Anonymous\" <" + listName + "@" + FromTovelAddress() + ">");
  for (size_t i = 0; i < 3; ++i)
    if (!kept[i].empty()) header.set(kept_names[i], kept[i]);
  // Both copies in inMail are renewed, since later steps read them instead of header: the log
  // entry, for one, takes its author from HdrFrom.
  inMail.setHdrAll(header.getHeader());
  inMail.setHdrFrom(header.get("From"));
  return tovel_success;
}

// Removes receipt requests, among others, which could make recipients' mail programs answer the
// author. Only header changes here; inMail keeps the old text until the caller stores the new one.
tovel_result tovel_OneIncoming::process_list_delete_bad_headers(tovel_mail_header& header) {
  for (const char* name : {"x-confirm-reading-to", "x-pmrqc", "return-receipt-to", "disposition-notification-to",
                           "registered-mail-reply-requested-by", "x-pmflags", "return-path"})
    header.deleteKey(name);
  // Such a References value names one of the server's own Message-Ids,
  // which carry member ids.
  if (header.get("references").find("<" + ToUpperCase(Brand::getEmailName())) != std::string::npos)
    header.deleteKey("references");
  return tovel_success;
}

// Collects the ids of the list's "mail" members, then narrows them in order: crosspost duplicates,
// recipients of earlier messages, and last the size limit. Ids are appended, so recipients should
// arrive empty. Finding no members is traced but is still a success.
tovel_result tovel_OneIncoming::process_list_get_memberids_to_send_to(tovel_Lists& list,
                                                                      const deqString& crossPostLists,
                                                                      deqString& recipients) {
  tovel_Members members;
  members.setList(list.getName());
  members.setSubType("mail");
  // The crosspost merge works on a map from address to member id, so this path loads addresses
  // too; the other needs ids alone.
  if (!crossPostLists.empty() && String2Bool(list.getCrossClean())) {
    tovel_StringMap addresses_to_ids;
    if (members.getAllFromListMail(addresses_to_ids) != tovel_success) {
      TOVEL_TRACE("No 'MAIL' users for list: " + listName);
    } else {
      std::string names;
      Collapse2String(crossPostLists, ", ", names);
      AppendToInMailTransact(
          "Performing a 'crosspost merge' of the recipients of this message against this identical message posted "
          "to these other lists: " +
          names);
      uint32_t removed = 0;
      members.ReturnMemberIdsAfterCrossPostingPurge(crossPostLists, removed, addresses_to_ids);
      AppendToInMailTransact("Removed " + ULong2String(removed) +
                             " members from receiving dupe copies of this crossposting");
      for (const auto& pair : addresses_to_ids) recipients.push_back(pair.second);
    }
  } else if (members.getAllIdFromListSubtype(recipients) != tovel_success) {
    TOVEL_TRACE("No 'MAIL' users for list: " + listName);
  }

  const std::string& purge = inMail.getPurgeMess();
  if (!purge.empty()) {
    AppendToInMailTransact(
        "Performing a 'previous message purge' of the recipients of this message against these previous "
        "messages: " +
        purge);
    // PurgeMess holds message ids separated by spaces.
    deqString message_ids;
    Split(' ', false, purge, message_ids);
    members.ReturnMemberIdsAfterMessagePurge(message_ids, recipients);
  }
  // Zero means no limit. Trimming comes last so that the limit counts people who will really be
  // sent to: with 500 members, 100 of them purged and a limit of 50, the 50 are drawn from the
  // remaining 400.
  const uint32_t most = String2ULong(inMail.getMaxRecips());
  if (most != 0) {
    AppendToInMailTransact("Trimming the number of recipient list down to this predetermined size: " +
                           inMail.getMaxRecips());
    // Uses the shared generator when there is one, else a local one, so the choice is random
    // either way.
    if (TovelRandomNumber != nullptr) {
      TovelRandomNumber->DeqStringTrimRandomToGivenSize(most, recipients);
    } else {
      tovel_RandomNumber random;
      random.DeqStringTrimRandomToGivenSize(most, recipients);
    }
  }
  return tovel_success;
}

// Copies the posting as inMail holds it now, so the rewrites have to be stored there first.
// archiveId is filled only on success.
tovel_result tovel_OneIncoming::process_list_save_in_archives(tovel_Lists& list, tovel_Members& member,
                                                              bool subjectPrefixed, const std::string& archiveSubject,
                                                              bool messRecips, const std::string& recipients,
                                                              std::string& archiveId) {
  AppendToInMailTransact("Saving message into archives");
  tovel_Messages archive;
  if (String2Bool(list.getNoSearch())) archive.setNotIndexed("T");
  archive.setMemberID(member.getMemberID());
  const std::string key = DuplicateKey(inMail.getBody());
  if (messRecips) archive.setRecips(recipients);
  archive.setFirstLine(key);
  archive.setList(listName);
  archive.setHdrFromSpc(inMail.getHdrFromSpc());
  archive.setHdrFrom(inMail.getHdrFrom());
  archive.setHdrTo(inMail.getHdrTo());
  archive.setHdrDate(inMail.getHdrDate());
  archive.setTitle(inMail.getTitle());
  // Archives the subject passed in by the caller in place of the prefixed one. The header is a
  // separate parsed copy, so inMail keeps its prefix.
  if (subjectPrefixed) {
    tovel_mail_header header(inMail.getHdrAll());
    header.set("subject", archiveSubject);
    archive.setHdrAll(header.getHeader());
    archive.setHdrSubject(header.get("subject"));
  } else {
    archive.setHdrAll(inMail.getHdrAll());
    archive.setHdrSubject(inMail.getHdrSubject());
  }
  archive.setBody(inMail.getBody());
  if (archive.createNew() != tovel_success) return tovel_failure;
  archiveId = archive.getMessageID();
  AppendToInMailTransact("Saved in archives with Message ID: " + archiveId);
  return tovel_success;
}

// Writes the summary row for a posting. Both the outgoing id and the archive id are quoted in it,
// so those records have to be created before this runs.
tovel_result tovel_OneIncoming::process_list_log_save(const deqString& recipients, const std::string& siteName,
                                                      const std::string& outmailId, tovel_Lists& list,
                                                      const std::string& archiveId) {
  // Without a cache the setting counts as "F" and the entry is written.
  if (String2Bool(Cache != nullptr ? Cache->ConfigValue("NoLog", "F") : "F")) return tovel_success;
  AppendToInMailTransact("Saving log entry");
  const std::string count = ULong2String(static_cast<uint32_t>(recipients.size()));
  // Header and body bytes added together, without the blank line between them: 400 and 1600 give
  // 2000.
  const std::string size = ULong2String(static_cast<uint32_t>(inMail.getHdrAll().size() + inMail.getBody().size()));
  // Taken once, so the title and the body show the same time.
  const std::string when = DateTimeString();
  std::string body = "Message mailing to " + listName + " at " + when + " sent to " + count + " recipients.\r\n\r\n" +
                     "Incoming mail id: " + inMail.getMessageID() + "\r\n" + "Outgoing mail id: " + outmailId +
                     "\r\n\r\n";
  // Left out for a list that keeps no archive, where there is no id to quote.
  if (!String2Bool(list.getNoArchive())) body += "Archive message id: " + archiveId + "\r\n\r\n";
  body += "Subject: " + inMail.getHdrSubject() + "\r\n" + "Author: " + inMail.getHdrFrom() + "\r\n" +
          "Message byte size: " + size + " bytes";
  tovel_Log log;
  log.setSource("tovel list posting");
  log.setUserName(inMail.getHdrFrom());
  log.setReferer(inMail.getHdrSubject());
  log.setTitle("Message mailing to " + count + " recipients of " + listName + " at " + when + " of " + size +
               " bytes");
  log.setSite(siteName);
  log.setList(listName);
  log.setBody(body);
  // A failed write is handed to the caller as this method's result.
  return log.createNew();
}
