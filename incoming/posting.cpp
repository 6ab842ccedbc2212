// The list-posting pipeline: a message sent to a list's own address, from
// its checks to the one outmail row that delivers it to the members. The
// whole run holds ProcessListLock, so postings go through one at a time
// across all incoming workers, extension programs included. A refusal
// writes one transcript line, answers the poster once and ends the run;
// nothing of a refused posting is stored apart from its transcript.
#include <string>

#include "data/cache.h"
#include "data/lists.h"
#include "data/members.h"
#include "data/outmail.h"
#include "data/sites.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "foundation/semaphores.h"
#include "foundation/stringmanip.h"
#include "foundation/textlayout.h"
#include "foundation/vocab.h"
#include "incoming/extension.h"
#include "incoming/fakeable_calls.h"
#include "incoming/one_incoming.h"
#include "incoming/posting_texts.h"
#include "incoming/personal_addresses.h"
#include "incoming/wrap.h"
#include "data/brand.h"
#include "foundation/mail_header.h"
#include "outgoing/mail_merge.h"
#include "outgoing/server_messages.h"

namespace {

// With a null Cache the fallback is returned. The callers here pass "", so the posting then has no
// server-wide accepted or banned texts and no server-wide header or footer.
std::string config_value(const std::string& key, const std::string& fallback) {
  return Cache != nullptr ? Cache->ConfigValue(key, fallback) : fallback;
}

// The state of one run; nothing of it outlives the posting.
struct posting_run {
  tovel_OneIncoming& message;
  std::string sender, sender_name;
  tovel_Lists list;
  tovel_Sites site;
  // Empty when no site is found for the list. The log entry at the end of compose() is still
  // written, with this empty name.
  std::string site_name;
  tovel_Members member;
  // Stays empty until accept() parses the message's headers near its end. From then on the header
  // edits of both accept() and compose() are made here, while message.inMail keeps its own text
  // for quoting and returning.
  tovel_mail_header header{""};
  // Filled by the cross-posting check, the last step of accept(), and read in compose() when the
  // recipients are collected.
  deqString cross_post_lists;

  explicit posting_run(tovel_OneIncoming& m) : message(m) {}

  void line(const std::string& text) { message.AppendToInMailTransact(text); }

  // A write of the posting failed: the rest of the road waits for the row's
  // retry, which finds what this run made and makes the rest.
  void stop(const std::string& what) { line(what + "; the posting is processed again later."); }

  // The id a reply is merged for: never a member found by name alone.
  std::string reply_member_id() const { return PosterMemberId(message, member); }

  // Writes the transcript line and the reply but cannot end the run itself, so the caller must
  // return false right after it. Refusals made before the member is determined pass "0" as
  // member_id, later ones reply_member_id().
  void refuse(const std::string& transcript, const std::string& type, const std::string& member_id,
              const std::string& subject, const std::string& body) {
    line(transcript);
    SendPostingReply(message, type, member_id, ServerAddress(message), ServerAddress(message), sender, subject, body);
  }

  std::string returned() const { return ReturnedPosting(message.inMail); }

  bool accept();
  // Expects accept() to have answered true: list, site, member, header and cross_post_lists are
  // all filled there.
  void compose();
  void run_before_program();
  bool texts_accepted();
};

// Steps of acceptance that can end the run answer false.
bool posting_run::accept() {
  tovel_InMail& in = message.inMail;
  const std::string& name = message.listName;
  // process_list() has already checked the name against the Cache, so a list that cannot be loaded
  // here is an assertion and not a refusal.
  if (list.setName(name) != tovel_success) tovel_assert(false);
  if (list.retrieveFromName() != tovel_success) tovel_assert(false);
  line("This list posting is addressed to mailing list: '" + list.getName() + "'");

  // Runs before any check, because the program may change the message or delete it, and the checks
  // must see the result. A deleted message ends the run with a transcript line and no reply.
  if (!message.inMemory && !list.getPgmBefore().empty()) {
    run_before_program();
    if (in.IsThisMailDeleted() == tovel_yes) {
      line("Deleted by 'run before' extension.");
      return false;
    }
  }

  if (Cache != nullptr && Cache->ListSiteLookup(name, site_name) == tovel_success) {
    if (site.setName(site_name) != tovel_success) tovel_assert(false);
    if (site.retrieveFromName() != tovel_success) tovel_assert(false);
  } else {
    // The posting goes on without a site. The site object was never loaded, and later steps still
    // read its texts and domain name.
    site_name.clear();
    line("Did not find site for list: '" + name + "'");
    debug_mail_notify("Cache->ListSiteLookup did not find site for list: '" + name + "'", __FILE__, __LINE__);
  }

  if (String2Bool(list.getDisabled())) {
    refuse("Rejected because list has been disabled", "list-disabled", "0", "Re: " + in.getHdrSubject(),
           "Sorry, but this mailing list has been disabled by the site administrator\n"
           "and is not accepting any postings.\n\nYour message was not accepted for distribution.\n\n---\n\n" +
               returned());
    return false;
  }
  // Applies only when the message is itself marked ByEmail, so a posting that came another way
  // passes even though the list takes no email.
  if (String2Bool(list.getNoEmail()) && String2Bool(in.getByEmail())) {
    refuse("Rejected because all email postings to this list are rejected", "post-rejected", "0",
           "Re: " + in.getHdrSubject(),
           "Sorry, but this mailing list does not accept submissions by email.\n\n"
           "Your message was not accepted for distribution.\n\n---\n\n" +
               returned());
    return false;
  }

  std::string action;
  if (message.CheckForActionPhrases(name, action) != tovel_success) TOVEL_TRACE("Action phrase tovel_failure");
  // Unlike the refusals above, this one sends no reply from here. A result other than "reject" or
  // "none" is noted below and the posting continues.
  if (action == "reject") {
    line("Action phrase caused rejection");
    return false;
  }
  if (action != "none") tovel_notice();

  // A message without a From: gets one from the extracted sender, both in the field and in the
  // header text. This must come before texts_accepted(), which tests getHdrFrom(), and before the
  // header text is parsed further down.
  if (in.getHdrFrom().empty() && !sender.empty()) {
    in.setHdrFrom(in.getHdrFromSpc());
    in.setHdrAll(in.getHdrAll() + "\nFrom: " + sender);
  }

  // The process_list steps report a refusal through this flag, so it has to be tested after each
  // of them. The member must be determined first, since nearly all later steps and replies use it.
  bool rejected = false;
  message.process_list_determine_member(member, list, sender, sender_name, rejected);
  if (rejected) return false;

  if (!texts_accepted()) return false;

  message.process_list_check_member_status(member, list, sender, rejected);
  if (rejected) return false;
  message.process_list_regex_checks(member, sender, rejected);
  if (rejected) return false;
  message.process_list_check_for_command(sender, member.getMemberID(), rejected);
  if (rejected) return false;
  message.process_list_check_for_autoresponder_hints(rejected);
  if (rejected) return false;

  // A member found by name alone is nobody's administrator.
  const bool is_list_admin = String2Bool(member.getIsListAdm()) && !message.posterFoundByName;
  // Administrators skip only the size limit and the admins-only rule. The daily limit, blank body,
  // quoting and the other checks below apply to them too.
  if (!is_list_admin) {
    // Whole kilobytes of the body alone, rounded down, so headers do not count. With a limit of 9,
    // a body of 10239 bytes counts as 9k and passes, while 10240 bytes count as 10k and are
    // refused.
    const uint32_t kilobytes = static_cast<uint32_t>(in.getBody().size() / 1024);
    const std::string& limit = list.getMaxMessSiz();
    if (kilobytes > String2ULong(limit)) {
      refuse("Message size of " + ULong2String(kilobytes) + "k is larger than " + limit + " list limit",
             "post-failed", reply_member_id(), "Re: " + in.getHdrSubject(),
             "Sorry, your message was not sent out to '" + name + "' because it is\n too large.  " +
                 "The maximum message size is " + limit + "k, and your \nmessage was " + ULong2String(kilobytes) +
                 "k long." + "\n\n---\n\n" + returned());
      return false;
    }
    if (String2Bool(list.getAdminSend())) {
      refuse("Rejected because only admins are allowed to post", "post-failed", reply_member_id(),
             "Re: " + in.getHdrSubject(),
             "Sorry, your message was not sent out to '" + name +
                 "'\nbecause only list administrators are allowed to post messages.\n" + "\n\n---\n\n" +
                 returned());
      return false;
    }
  }

  message.process_list_max_per_day(member, list, sender, rejected);
  if (rejected) return false;
  message.process_list_check_for_blank_body(member, list, sender, rejected);
  if (rejected) return false;
  message.process_list_check_for_max_messages_per_user(member, list, sender, rejected);
  if (rejected) return false;
  message.process_list_check_for_max_quoting(member, list, sender, rejected);
  if (rejected) return false;
  message.process_list_check_for_posting_pass(member, list, site.getDomainName(), sender, rejected);
  if (rejected) return false;
  // Parsed only now, so that changes by the extension program and an added From: line are
  // included. Changes made to the message's header text after this point would not reach the
  // posting.
  header = tovel_mail_header(in.getHdrAll());
  message.process_list_check_automated_message(member, list, header, rejected);
  if (rejected) return false;

  std::string subject = header.get("subject");
  // "=?" begins a MIME encoded word. Such a subject is left exactly as it came, and the
  // blank-subject test is skipped with it, as it cannot be empty.
  if (subject.find("=?") == std::string::npos) {
    // Unfolds a subject that was sent on several lines: "Hello", a line break, a tab and "world"
    // become "Hello" and "world" five spaces apart. Trimming comes before the blank test, so a
    // subject made of spaces alone counts as blank.
    StripChar('\n', subject);
    if (subject.find('\t') != std::string::npos) {
      LeftTrimChar('\t', subject);
      ReplaceString(true, "\t", "     ", subject, true);
    }
    Trim(subject);
    header.set("subject", subject);
    if (subject.empty() && !String2Bool(list.getBlnkSubjOk())) {
      // The reply has a fixed subject because "Re: " plus the posting's own would show nothing
      // after the prefix.
      refuse("Rejected because blank Subject: line", "post-failed", reply_member_id(), "Re: your message submission",
             "Sorry, your message was not sent out to '" + name +
                 "'\nbecause it appears not to have a Subject.  \n\n"
                 "If you believe you are receiving this message in error, resend\n"
                 "your message with a Subject in it.\n\nFor your information, the message is quoted below:\n\n" +
                 returned());
      return false;
    }
  }

  message.process_list_check_crossposting(member, list, sender, cross_post_lists, rejected);
  return !rejected;
}

void posting_run::run_before_program() {
  tovel_InMail& in = message.inMail;
  const std::string program = list.getPgmBefore();
  line("Running list extension: " + program);
  int status = 0;
  // A program that fails does not stop the posting. The message is still read again below, since
  // the program may have changed it before failing.
  const bool ran = RunInMailExtension(program, in.getMessageID(), status) == tovel_success;
  if (!ran) {
    line("'run before' extension did not run properly.");
    TOVEL_TRACE("External program: " + program + " failed to properly execute.");
  }
  // Must come before the read below: a deleted message has nothing to load, and a failed load is
  // an assertion. accept() tests the same condition again to end the run.
  if (in.IsThisMailDeleted() == tovel_yes) return;
  tovel_assert(!in.getMessageID().empty());
  if (in.retrieveFromMessageID() != tovel_success) tovel_assert(false);
  // The fields were just reloaded from the stored message, so what the object derives from them
  // has to be worked out again.
  message.GetInfoForInMail();
  if (ran) line("'run before' extension was run properly.");
}

// The accepted texts of list, site and configuration, then the banned ones;
// a sender that matched an accepted text is never tested as banned.
bool posting_run::texts_accepted() {
  tovel_InMail& in = message.inMail;
  const std::string& name = message.listName;
  // One non-empty text among the three is enough to close the list to everybody who matches none
  // of them. If only the site names "example.org", a poster from elsewhere is refused although the
  // list itself sets nothing.
  const std::string accepted_texts[] = {list.getAccepted(), site.getAccepted(), config_value("Accepted", "")};
  bool accepted = false;
  if (!accepted_texts[0].empty() || !accepted_texts[1].empty() || !accepted_texts[2].empty()) {
    std::string found;
    // IsThisPersonBanned serves as a plain matcher here: true means a text was found, so it is the
    // false answer that refuses. The newlines keep the last entry of one setting apart from the
    // first entry of the next.
    if (!tovel_OneIncoming::IsThisPersonBanned(accepted_texts[0] + "\n" + accepted_texts[1] + "\n" + accepted_texts[2],
                                               in.getHdrFrom(), found)) {
      refuse("From: address is not on accepted list as set by list or site or server 'accepted' settings",
             "post-not-accepted", reply_member_id(), "Re: your message",
             "Sorry, but you are not approved to send messages to '" + name +
                 "'.\n\nYour message was not posted.\n\n---\n\n" + returned());
      return false;
    }
    accepted = true;
    line("From: address is accepted because contains accepted text: '" + found + "'");
  }
  if (accepted) return true;
  const std::string banned_texts[] = {list.getBanned(), site.getBanned(), config_value("Banned", "")};
  if (banned_texts[0].empty() && banned_texts[1].empty() && banned_texts[2].empty()) return true;
  std::string found;
  if (tovel_OneIncoming::IsThisPersonBanned(banned_texts[0] + "\n" + banned_texts[1] + "\n" + banned_texts[2],
                                            in.getHdrFrom(), found)) {
    refuse("From: address is on banned by list settings, found text: '" + found + "'", "post-not-allowed",
           reply_member_id(), "Re: " + in.getHdrSubject(),
           "Sorry, but you are not allowed to send messages to '" + name +
               "'.\n\nYour message was not posted.\n\n---\n\n" + returned());
    return false;
  }
  return true;
}

// The display-name form of the list address: DescShort in double quotes.
std::string list_address_with_name(tovel_OneIncoming& message, const tovel_Lists& list) {
  return "\"" + list.getDescShort() + "\" <" + message.listName + "@" + message.FromTovelAddress() + ">";
}

// Builds headers and body, merges both, then either holds the message for a moderator or queues
// it, acknowledges it, archives it and logs it. The order of the writes matters: each failed one
// ends the run before the next begins, so the archive never gets a message whose queueing failed.
void posting_run::compose() {
  tovel_InMail& in = message.inMail;
  const std::string& name = message.listName;
  const std::string domain = message.FromTovelAddress();

  message.process_list_remove_purgeid_brackets(list.getName(), site.getDomainName());
  message.process_list_check_anonymous(list, header);
  AppendHelpfulHeaders(site, list, String2Bool(list.getNoListHdr()), header);
  message.process_list_delete_bad_headers(header);

  tovel_StringMap columns = {{"List", name}, {"Type", "list"}, {"Status", "new"}, {"Created", DateStamp()}};

  bool subject_prefixed = false;
  std::string archive_subject;
  // For list "garden", "Re: [garden] Re: Tulips" loses the 9 characters of "[garden] " and becomes
  // "Re: Re: Tulips", then "Re: Tulips", and goes out as "[garden] Re: Tulips". Removing the old
  // prefix first keeps replies from collecting one per round.
  if (String2Bool(list.getListSubj())) {
    std::string subject = header.get("subject");
    const std::string prefix = "[" + name + "] ";
    const size_t at = subject.find(prefix);
    if (at != std::string::npos) subject.erase(at, name.size() + 3);
    for (const char* doubled : {"re: re:", "aw: aw:"}) {
      size_t position = CaseInsensitiveFind(subject, doubled, 0);
      while (position != std::string::npos) {
        // Removes one "re: " or "aw: " and searches again from the same place, so that "Re: Re:
        // Re: x" shrinks step by step to "Re: x".
        subject.erase(position, 4);
        position = CaseInsensitiveFind(subject, doubled, position);
      }
    }
    header.set("Subject", prefix + subject);
    // The archive step gets the subject without the prefix. It stays empty when the list adds
    // none, which subject_prefixed tells apart from a subject that is really empty.
    archive_subject = subject;
    subject_prefixed = true;
  }

  std::string body;
  // Reserves 1.4 times the size, 1400 bytes for a body of 1000, so that headers and footers can
  // usually be added without moving the text.
  body.reserve(in.getBody().size() * 14 / 10);
  body = in.getBody();
  // The tag has to leave the poster's text before any merge could fill in a password. Headers and
  // footers are wrapped around the body later, so a tag in those is not touched.
  const uint32_t removed = ReplaceString(false, "$subst('member.password')", "", body, true);
  if (removed > 0)
    TOVEL_TRACE("Note: removed " + ULong2String(removed) + " member.password mail merge tags from list posting.");
  StripChar('\x16', body);

  // Each pair is wrapped around the result of the one before: the list's ends up nearest the text,
  // then the site's, and the server's outermost. A pair with only one half set is still applied.
  const std::string texts[][2] = {{list.getMessageHdr(), list.getMessageFtr()},
                                  {site.getMessageHdr(), site.getMessageFtr()},
                                  {config_value("MessageHdr", ""), config_value("MessageFtr", "")}};
  for (const auto& pair : texts)
    if (!pair[0].empty() || !pair[1].empty()) WrapHdrFooterAroundMessage(pair[0], pair[1], in.getHdrAll(), body);

  // SMTPFrom replaces the visible From: header, while the list's From field sets the envelope
  // sender below. This has to precede the Reply-To step, which copies the From: header for AUTHOR.
  if (!list.getSMTPFrom().empty()) header.set("From", list.getSMTPFrom());
  // The envelope sender carries the keyed check, so a bounce counts against
  // the member only when it names that member's own address.
  const std::string envelope = !list.getFrom().empty()
                                   ? list.getFrom()
                                   : MemberBounceAddress(list.getName(), str.misc.MemberIDCharTag, domain);
  columns["From"] = envelope;

  // Both keywords are searched for within the value, in any letter case, and AUTHOR is tested
  // first. NOCHANGE leaves the poster's own Reply-To, or its absence, as it is. An empty setting
  // directs replies to the list.
  const std::string reply_to = ToUpperCase(list.getReplyTo());
  if (!reply_to.empty()) {
    if (reply_to.find("AUTHOR") != std::string::npos)
      header.set("Reply-To", header.get("From"));
    else if (reply_to.find("NOCHANGE") == std::string::npos)
      header.set("Reply-To", list.getReplyTo());
  } else if (!list.getDescShort().empty()) {
    header.set("Reply-To", list_address_with_name(message, list));
  } else {
    header.set("Reply-To", name + "@" + domain);
  }

  if (!header.exists("Date")) header.set("Date", SMTPDateStamp());
  // When set, the poster's Message-Id stays and the server's template goes into a separate X-
  // header. Otherwise the template replaces it, so the copy into X-Message-Id below must be made
  // first.
  const bool keep_message_id = String2Bool(list.getNoMidRewr());
  if (String2Bool(list.getNoListHdr())) {
    if (header.exists("Message-Id") && !keep_message_id) header.set("X-Message-Id", header.get("Message-Id"));
    header.set("Sender", envelope);
  }
  if (keep_message_id)
    header.set("X-" + ToUpperCase(Brand::getEmailName()) + "-Message-Id", DefaultMessageId());
  else
    header.set("Message-Id", DefaultMessageId());

  if (!list.getTo().empty()) {
    if (ToUpperCase(list.getTo()).find("NOCHANGE") == std::string::npos) header.set("To", list.getTo());
  } else {
    header.set("To", list_address_with_name(message, list));
  }
  // Comes after the header changes above, so a list can also remove headers that were set here.
  // The list's SMTPHdrs are appended later and are not affected.
  header.DeleteMany(list.getHdrRemove());

  if (tovel_MailMerge::PerformSubstitutions(in, member, list, site, body) != tovel_success) tovel_assert(false);
  // The header object is turned into text here; a change to it below this line would not reach the
  // outmail row.
  std::string header_text = header.getHeader();
  if (tovel_MailMerge::PerformSubstitutions(in, member, list, site, header_text) != tovel_success) tovel_assert(false);
  if (!list.getSMTPHdrs().empty()) {
    std::string extra = list.getSMTPHdrs();
    if (tovel_MailMerge::PerformSubstitutions(in, member, list, site, extra) != tovel_success) tovel_assert(false);
    header_text += "\n" + extra;
  }
  columns["HdrAll"] = header_text;

  tovel_OutMail outmail(false);
  if (outmail.setAll(columns) != tovel_success) tovel_assert(false);
  // Hands the text over by swapping instead of copying it, so body no longer holds the posting
  // afterwards.
  outmail.swapBody(body);
  outmail.setTransact(in.getTransact());
  if (!in.getTitle().empty()) outmail.appendTransact("List posting has title of: " + in.getTitle());
  outmail.setPriority("3");

  const bool approved = String2Bool(in.getModerApp()) || String2Bool(member.getAppNeeded());
  const std::string& moderated = list.getModerated();
  const int32_t approvals_needed = String2Long(member.getNumAppNeed());
  // Without approval, -1 holds the posting whatever the list's setting. Moderated_all holds it for
  // any number, and Moderated_number only while the number is above 0: a member with 2 is held
  // there, one with 0 is not.
  if (!approved && (approvals_needed == -1 || moderated == Moderated_all || (moderated == Moderated_number && approvals_needed > 0))) {
    line("Message now requires moderator approval.");
    if (message.process_list_moderate_this_message(member, site, outmail, list) != tovel_success)
      stop("The posting could not be held for moderation");
    // A held posting ends here: it is not queued, acknowledged, archived or logged by this run.
    return;
  }

  deqString recipients;
  message.process_list_get_memberids_to_send_to(list, cross_post_lists, recipients);
  if (String2Bool(member.getNoRepro())) {
    for (auto it = recipients.begin(); it != recipients.end(); ++it)
      if (*it == member.getMemberID()) {
        // The erase invalidates the iterator, so the loop has to stop here. It runs before the ids
        // are joined, so the archive's recipient text leaves the poster out as well.
        recipients.erase(it);
        break;
      }
  }
  std::string recipient_text;
  Collapse2String(recipients, " ", recipient_text);
  std::string outmail_id;
  const std::string count = ULong2String(static_cast<uint32_t>(recipients.size()));
  if (!recipients.empty()) {
    line(count + " recipients found to receive this message immediately.");
    outmail.setID_ToSend(recipient_text);
    if (outmail.createNew() != tovel_success) return stop("The message could not be queued");
    // The id is known only once the row has been created. With no immediate recipients it stays
    // empty, and the log entry is saved with an empty id.
    outmail_id = outmail.getMessageID();
    line("Message was queued for " + count + " members using Outmail ID: " + outmail_id);
  } else {
    line("No immediate recipients found for this message, list: " + list.getName());
  }

  // Does not depend on the recipient count: the poster is also answered when nobody receives the
  // message immediately.
  if (String2Bool(member.getReceiveAck())) {
    const std::string server = ServerAddress(message);
    std::string quoted;
    QuoteMessage(in.getBody(), quoted);
    SendPostingReply(message, "post-succeeded", reply_member_id(), server, server, sender,
                     "CONFIRMED: " + in.getHdrSubject(),
                     "Your message was successfully distributed to " + name +
                         ".\n\nYou are receiving this email message because your personal settings\nfor " + name +
                         " are set to \"Acknowledge: YES\". You can change this setting so\n"
                         "that you will not receive these confirmation messages in the future by\n"
                         "sending an email message to " +
                         server + "\nwith the words \"set " + name +
                         " noack\" in the body of the message.\n\nFor your records, here is a copy of your message:\n\n" +
                         quoted);
  }

  // SendPostingReply() returns nothing, so a lost acknowledgement can only be noticed by asking
  // here.
  if (message.LostAWrite()) return stop("The acknowledgement could not be queued");
  std::string archive_id;
  if (!String2Bool(list.getNoArchive()) &&
      message.process_list_save_in_archives(list, member, subject_prefixed, archive_subject,
                                            String2Bool(list.getMessRecips()), recipient_text,
                                            archive_id) != tovel_success)
    return stop("The message could not be saved in the archives");
  // Comes last of the writes because it records both the outmail id and the archive id. The
  // archive id is empty when the list keeps no archive.
  if (message.process_list_log_save(recipients, site_name, outmail_id, list, archive_id) != tovel_success)
    return stop("The log entry could not be saved");

  // Runs only after all writes have succeeded. A failure is merely traced, since the posting has
  // been queued by then and must not be repeated for it.
  if (!message.inMemory && !list.getPgmAfter().empty()) {
    int status = 0;
    if (RunInMailExtension(list.getPgmAfter(), in.getMessageID(), status) != tovel_success)
      TOVEL_TRACE("External program: " + list.getPgmAfter() + " failed to properly execute.");
  }
}

}  // namespace

std::string ServerAddress(tovel_OneIncoming& message) { return Brand::getEmailNameAt() + message.FromTovelAddress(); }

// "0" stands for no member, as an id of 0 is never valid in a personal address.
std::string PosterMemberId(const tovel_OneIncoming& message, const tovel_Members& member) {
  return message.posterFoundByName ? "0" : member.getMemberID();
}

// The empty line separates headers from body, as in a mail message.
std::string ReturnedPosting(const tovel_InMail& in) { return in.getHdrAll() + "\n\n" + in.getBody(); }

void SendPostingReply(tovel_OneIncoming& message, const std::string& type, const std::string& member_id,
                      const std::string& reply_to, const std::string& from, const std::string& to,
                      const std::string& subject, const std::string& body) {
  // A reply that could not be stored is made by the row's retry; one the
  // sender refused has been reported by it.
  SendIncomingServerMessage(message.listName, type, member_id, reply_to, from, to, subject, body, "", "", "", false,
                            "7");
}

// A refused or stopped posting also answers tovel_success, because it has been dealt with.
// tovel_failure is left for a sender that cannot be extracted and for an unknown list name.
tovel_result tovel_OneIncoming::process_list() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::ProcessListLock));
  // The flag belongs to the message object and not to the run, so a value from earlier use must be
  // cleared before PosterMemberId() reads it.
  posterFoundByName = false;
  posting_run run(*this);
  if (ExtractNameAndEmail(run.sender, run.sender_name) != tovel_success) {
    AppendToInMailTransact("Unable to extract email address");
    return tovel_failure;
  }
  // accept() asserts that the list can be loaded, so an unknown name has to be turned away before
  // it is called.
  if (Cache == nullptr || Cache->isValidListName(listName) != tovel_success) {
    AppendToInMailTransact("Invalid list name: " + listName);
    return tovel_failure;
  }
  if (!run.accept()) return tovel_success;
  // Stops before compose(), so that nothing is queued for the members while a write made during
  // the checks is missing.
  if (LostAWrite()) {
    run.stop("A write failed while the posting was checked");
    return tovel_success;
  }
  run.compose();
  return tovel_success;
}
