// The subscribe command: whether the acting address may join the list, the
// new member row, and the answer (a reply part, the welcome or confirmation
// document, a separate refusal, or the owners' notice of a private list).
// The checks run in a fixed order and the first refusal ends the command.
// SubscribeCommandLock is held from the first check to the end, so that the
// look for an existing row and the creation of the new one never interleave
// with another subscription; the before-program runs before it is taken.
// An earlier "unsub" or "confirm" row of the address is replaced only once
// every check has passed, so a refused subscription leaves it as it was.
// Passwords never reach the transcript: neither pw= values nor the random
// password, which only the new member's own mail carries.
#include <string>

#include "data/address_check.h"
#include "data/cache.h"
#include "data/lists.h"
#include "data/members.h"
#include "data/sites.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "foundation/random.h"
#include "foundation/semaphores.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"
#include "incoming/membership_command.h"
#include "incoming/fakeable_calls.h"
#include "incoming/one_incoming.h"
#include "data/brand.h"

namespace {

using I = tovel_OneIncoming;
using Words = tovel_OneIncoming::Words;

const char kSubject[] = "Re: your subscribe request";
// A line of 72 dashes that sets off the list of pending members in the owners' notice.
const std::string kPendingRule(72, '-');

// Compares the whole address without regard to letter case, the part before the @ included.
bool same_address(const std::string& a, const std::string& b) { return ToLowerCase(a) == ToLowerCase(b); }

// The option setter's summary without the items that speak of passwords
// (they quote them); an item is a " * " line with its indented follow-ups.
std::string summary_without_passwords(const std::string& summary) {
  // Collects lines into item and decides on the item as a whole when the next one begins. From " *
  // Digest on\n * Password set\n   pw=abc\n" the first item is kept, while the second goes
  // together with its indented line, and the result is " * Digest on".
  std::string kept, item;
  auto flush = [&] {
    // The search runs on a lowered copy, but the text that is kept has its original letter case.
    const std::string lowered = ToLowerCase(item);
    if (lowered.find("password") == std::string::npos && lowered.find("pw=") == std::string::npos) kept += item;
    item.clear();
  };
  size_t start = 0;
  while (start < summary.size()) {
    size_t end = summary.find('\n', start);
    // The newline stays with its line; a last line without one ends at the end of the summary,
    // which also ends the loop.
    end = end == std::string::npos ? summary.size() : end + 1;
    const std::string line = summary.substr(start, end - start);
    // A new marker closes the item before it. Text ahead of the first marker is treated as an item
    // of its own.
    if (line.compare(0, 3, " * ") == 0) flush();
    item += line;
    start = end;
  }
  // No marker follows the last item, so it has to be closed here or it would be lost.
  flush();
  while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) kept.pop_back();
  return kept;
}

// One subscription attempt. The checks fill row, site, member and the replaced row's id as they
// go, and create() turns that state into the stored membership, so an object serves a single call
// of run().
class subscribe_run : membership_command {
 public:
  subscribe_run(I& message, const std::string& address, const std::string& name, const std::string& list)
      : membership_command(message, address, list), name(name) {}

  void run(const Words& words);

 private:
  void refuse(const std::string& transcript, const std::string& text, const std::string& subject = kSubject) {
    refuse_with(subject, transcript, text);
  }
  void owners(const std::string& subject, const std::string& body) {
    sendMessageToListOwners(list, server(), subject, body);
  }

  // When one of the checks down to password_given() returns false, it has already answered the
  // sender, so the caller simply returns. create() differs: it answers nothing, and its caller
  // must call refuse_create().
  bool may_join();
  bool existing_row_allows();
  bool under_member_limit();
  bool sender_allowed();
  bool password_given();
  void apply_options();
  void assign_random_password();
  bool create(const std::string& type);
  void refuse_create();
  void subscribe_private();
  void owners_private_notice();

  tovel_Lists row;
  tovel_Sites site;
  // The new row, built up in memory by the checks and the option words and stored by create().
  tovel_Members member;
  // The acting name: the new member's FullName.
  const std::string name;
  // The words left after quiet is taken out; password_given() also removes the list password from
  // them.
  Words options;
  // Suppresses the reply about a pending private membership; the welcome, the confirmation request
  // and refusals do not look at it.
  bool quiet = false;
  // Stays empty unless a random password was assigned; then it is the text that tells the member
  // the password.
  std::string note;
  // The address's earlier "unsub" or "confirm" row, replaced at creation.
  std::string replaced_id;
  // Worded while the old row is at hand, but written to the transcript only when create() goes on
  // to replace that row.
  std::string replaced_line;
};

void subscribe_run::run(const Words& words) {
  // The list row must be loaded first, since it names the before-program.
  load_list(row);
  if (!RunCommandBeforeProgram(m, row.getPgmSub1(), "run before subscribe", "Deleted by before subscribe extension."))
    return;
  line("Beginning to process 'subscribe' command");
  quiet = take_command_word(words, str.words.quiet, options);

  // The guard lives until run() returns, so every early return below releases the lock, and the
  // after-program still runs under it.
  semaphore_lock guard(bank_lock(&tovel_Semaphores::SubscribeCommandLock));
  if (!may_join()) return;
  // This has to come before apply_options(): it strips the password from the words, which would
  // otherwise reach the option setter as an option.
  if (row.getSecurity() == "password" && !password_given()) return;
  // A value that converts to 0 leaves the new member's own approval count untouched.
  if (const std::string needed = row.getApproveNum(); String2ULong(needed) != 0) member.setNumAppNeed(needed);
  apply_options();
  // Runs after the option words because they may set a password, and a password chosen that way
  // must not be replaced.
  assign_random_password();
  // A private list branches off here, so NoConfirm has no say in it: the new row waits for an
  // administrator instead.
  if (row.getSecurity() == ListSecurity_private) return subscribe_private();
  // With NoConfirm set the address becomes a normal member at once and gets the welcome document.
  // Otherwise the row is stored as a "confirm" member and the confirmation document is sent.
  const bool confirmed = String2Bool(row.getNoConfirm());
  if (!create(confirmed ? MemberType_normal : MemberType_confirm)) {
    refuse_create();
  } else if (confirmed) {
    line("New membership was created for address: '" + address + "'");
    m.SendHelloDocument(deqString{member.getMemberID()}, note);
  } else {
    line("New 'confirm' membership was created for address: '" + address + "'");
    m.SendConfirmDocument(deqString{member.getMemberID()}, note, row);
  }
  RunCommandListProgram(m, row.getPgmSub2(), "run after sub");
}

// The checks from the list's existence to the accepted and banned senders.
bool subscribe_run::may_join() {
  // Everything after this test, including under_member_limit() and sender_allowed(), uses Cache
  // without checking it again, so this check must stay first.
  if (Cache == nullptr || Cache->isValidListName(list) != tovel_success) {
    refuse("Subscribe failed because there is no list by the name of '" + list + "'",
           "Sorry, there is no list by the name of '" + list + "'");
    return false;
  }
  if (m.CheckIfBadSubscribeAddress(address)) {
    refuse("Subscribe failed because '" + address + "' is a command address",
           "Sorry, but '" + address + "' is a command address and is\nforbidden from subscribing to mailing lists.");
    return false;
  }
  if (address.find('@') == std::string::npos) {
    refuse("The email address '" + address + "' does not have a domain name and cannot be subscribed",
           "Your email address:\n\n> " + address + "\n\ndoes not have a domain name in it and thus cannot be subscribed.");
    return false;
  }
  member.setEmailAddr(address);
  member.setList(list);
  member.setFullName(name);
  member.setSubType(SubType_mail);
  // The order matters: somebody who is already a member is told so and never reaches the limit
  // check, which could otherwise send the owners a notice on their account.
  if (!existing_row_allows() || !under_member_limit()) return false;
  // Both must hold: the list refuses mail subscriptions and this message is marked as having come
  // by email. Other requests go on to the next check.
  if (String2Bool(row.getNoEmailSub()) && String2Bool(m.inMail.getByEmail())) {
    refuse("Subscribe failed because this mailing list does not accept subscriptions by email",
           "Sorry, but the '" + row.getName() +
               "' mailing list does not accept subscriptions by email.\n\nYou must subscribe using the web "
               "interface.\n\n",
           "Re: " + m.inMail.getHdrSubject());
    return false;
  }
  if (row.getSecurity() == "closed") {
    refuse("Subscribe failed because '" + list + "' is a closed group",
           "Sorry, but '" + list + "' is a closed group.  Only the administrator can add you.");
    return false;
  }
  // A list without a known site is not refused. The site object then stays as constructed, and the
  // list and server settings still count in sender_allowed().
  std::string site_name;
  if (Cache->ListSiteLookup(list, site_name) == tovel_success) {
    tovel_result retval = site.setName(site_name);
    tovel_assert(retval == tovel_success);
    retval = site.retrieveFromName();
    tovel_assert(retval == tovel_success);
  } else {
    line("Did not find site for list: '" + list + "'");
    TOVEL_NOTIFY("Cache->ListSiteLookup did not find site for list: '" + list + "'");
  }
  return sender_allowed();
}

bool subscribe_run::existing_row_allows() {
  // The lookup uses an object of its own, so that an old row's values never get into the new
  // member.
  tovel_Members existing;
  existing.setEmailAddr(address);
  existing.setList(list);
  // A failed lookup is taken to mean that the address has no row on this list.
  if (existing.getMemberByEmailAddrAndList() != tovel_success) return true;
  const std::string& type = existing.getMemberType();
  // These two types do not count as membership. The id is just remembered here; create() does the
  // deleting.
  if (type == MemberType_unsub || type == MemberType_confirm) {
    replaced_id = existing.getMemberID();
    replaced_line = "Email address: '" + existing.getEmailAddr() + "' was a previously " +
                    (type == MemberType_unsub ? "unsubbed" : "unconfirmed") +
                    " member, so immediately deleted them at id #:" + replaced_id;
    return true;
  }
  const std::string& id = existing.getMemberID();
  // The address is built from prefix, list, id, check and domain: with prefix P, list "news", id
  // 42, check C and domain D it reads "Pnews-42C@D".
  const std::string leave = str.misc.leave_prefix + existing.getList() + "-" + id +
                            PersonalAddressCheck(existing.getList(), id) + "@" + m.FromTovelAddress();
  refuse("Subscribe failed because the email address '" + address + "' is already a member of '" + list + "' as #" +
             id,
         "Sorry, but the email address '" + address + "' is already a\nmember of '" + list +
             "'.\n\nBecause you are already subscribed, " + Brand::getName() + " did not subscribe you again.\n" +
             "\nTo unsubscribe, send a blank email to " + leave + "\n");
  return false;
}

bool subscribe_run::under_member_limit() {
  const uint32_t limit = Cache->MaxMembersOfList(list);
  // A limit of 0 means that the list has no limit, so nothing is counted.
  if (limit == 0) return true;
  uint32_t count = 0;
  tovel_Lists counter;
  tovel_result retval = counter.setName(list);
  tovel_assert(retval == tovel_success);
  retval = counter.CountAllNormalUsers(count);
  tovel_assert(retval == tovel_success);
  // The limit itself is the last place: with a limit of 100, a count of 99 lets one more in and a
  // count of 100 refuses.
  if (count >= limit) {
    refuse("Subscribe failed because this list has reached its maximum subscriber limit",
           "Sorry, but this mailing list has reached its maximum subscriber limit\nand is not accepting new members.");
    owners(list + " member limit reached",
           "This message is a notification that your mailing list has reached its\n"
           "maximum subscriber limit and is no longer accepting members. The email\n"
           "address displayed below is that of a person who requested to join your\n"
           "mailing list, but was rejected because of this limit. You should contact\n"
           "your server administrator if you want to have this limit raised.\n\n"
           "Email Address: " + address + "\nList name: " + list + "\n");
    return false;
  }
  // With a limit of 200 the warning starts at 190 members and reports 10 free places, the one now
  // being asked for included. Below a limit of 20 it never comes: for 10 the mark is 9.5, while a
  // count of 10 was already refused above. The subtraction cannot wrap, because count is less than
  // limit here.
  if (static_cast<double>(count) >= 0.95 * static_cast<double>(limit)) {
    const std::string free = ULong2String(limit - count);
    line("This list is close to its maximum subscriber limit, with only " + free +
         " new subscriber positions available.");
    owners("'" + list + "' almost at maximum members",
           "This message is a notification that your mailing list: " + list + "\n" +
               "has almost reached its maximum subscriber limit and will soon no\n\n" +
               "longer accept members.\n\nYou have " + free + " new subscriber positions still available.\n" +
               "You should contact your server administrator if you want to have this limit\nraised.\n\n");
  }
  return true;
}

// Accepted texts at list, site and server level, then banned ones; both are
// matched against the stored From header. An accepted match skips the ban.
bool subscribe_run::sender_allowed() {
  const std::string& from = m.inMail.getHdrFrom();
  const std::string accepted[] = {row.getAccepted(), site.getAccepted(), Cache->ConfigValue("Accepted", "")};
  std::string matched;
  // One non-empty level is enough to make the accepted texts binding for everybody; the banned
  // texts are then not consulted at all.
  if (!accepted[0].empty() || !accepted[1].empty() || !accepted[2].empty()) {
    // IsThisPersonBanned() serves as a plain text matcher here, so true means that the sender was
    // found among the accepted texts. The levels are joined by newlines to keep the end of one
    // from running into the start of the next.
    if (!I::IsThisPersonBanned(accepted[0] + "\n" + accepted[1] + "\n" + accepted[2], from, matched)) {
      line("From: address is not on accepted list as set by list or site or server 'accepted' settings");
      const std::string from_server = server();
      // This refusal goes out as a message of its own through SendIncomingServerMessage, not
      // through refuse() like the others in this class.
      SendIncomingServerMessage(list, "post-not-accepted", "", from_server, from_server, address,
                                "Re: Your subscribe request",
                                "Sorry, but you are not approved to send messages to '" + list +
                                    "'.\n\nYour message was not posted.\n\n---\n\n" + received(),
                                "", "", "", false, "7");
      return false;
    }
    line("From: address is accepted because contains accepted text: '" + matched + "'");
    return true;
  }
  const std::string banned[] = {row.getBanned(), site.getBanned(), Cache->ConfigValue("Banned", "")};
  // With no banned text at any level there is nothing to match, and the sender passes.
  if (banned[0].empty() && banned[1].empty() && banned[2].empty()) return true;
  if (!I::IsThisPersonBanned(banned[0] + "\n" + banned[1] + "\n" + banned[2], from, matched)) return true;
  refuse("Subscribe failed because '" + from + "' has been banned by the list settings",
         "Sorry, but you are not allowed to subscribe to '" + list + "'.");
  return false;
}

// The first option word equal to the list's password (letter case and
// surrounding blanks aside) is the password and no option.
bool subscribe_run::password_given() {
  // A list password of "Secret" is matched by the word "secret". Both sides are converted the same
  // way, and the comparison is on the whole word, not a part of it.
  std::string password = ToUpperCase(row.getSubPasswd());
  Trim(password);
  for (auto word = options.begin(); word != options.end(); ++word) {
    std::string candidate = ToUpperCase(*word);
    Trim(candidate);
    if (candidate != password) continue;
    // Erasing ends the use of the iterator, so the loop must be left at once. A second word equal
    // to the password stays among the options.
    options.erase(word);
    return true;
  }
  refuse("Subscribe failed because '" + list +
             "' is a password-protected group.  Only people who know the password can join",
         "Sorry, but '" + list + "' is a password-protected group.  Only \npeople who know the password can join.  "
         "If you know the password, \nyou should append it to your subscribe request command line.");
  return false;
}

// Option words that fail do not stop the subscription: the failure is traced and the command goes
// on. The summary passes through summary_without_passwords() before it reaches the transcript.
void subscribe_run::apply_options() {
  if (options.empty()) return;
  std::string summary, trailing;
  const tovel_result retval = m.DoCommandSetToOneMember(options, String2Bool(row.getSimpleSub()), member, summary,
                                                        trailing);
  if (retval != tovel_success) TOVEL_TRACE("The option words of the subscription did not all apply");
  const std::string kept = summary_without_passwords(summary);
  if (!kept.empty()) line(kept);
}

void subscribe_run::assign_random_password() {
  // Just the setting 2 assigns a password, and then only if the option words left none.
  if (String2ULong(row.getPasswdReqd()) != 2 || !member.getPassword().empty()) return;
  const std::string password =
      tovel_RandomNumber().RandomPassword(str.misc.PasswordAdjectives, str.misc.PasswordNouns, "-", ' ');
  member.setPassword(password);
  // The password text travels in note to the welcome, the confirmation or the private-list reply,
  // while the transcript line below leaves the password out.
  note = "\n\nNote: the password \"" + password + "\" has been assigned to you.\n";
  line("A random password was assigned to the new member; it is mailed to the member only.");
}

bool subscribe_run::create(const std::string& type) {
  // Replacing happens here, under the same lock as the lookup that found the old row, and directly
  // before the new row is made.
  if (!replaced_id.empty()) {
    line(replaced_line);
    tovel_Members old;
    old.setMemberID(replaced_id);
    replaced_id.clear();
    // A row gone already needs no delete; one that could not be deleted
    // keeps the new row from being made beside it.
    if (old.retrieveFromMemberID() == tovel_success && old.deleteCurrent() != tovel_success) return false;
  }
  // The type is passed in because the same steps store normal, "confirm" and private members.
  member.setMemberType(type);
  return member.createNew(false) == tovel_success;
}

void subscribe_run::refuse_create() {
  line("Unable to create member with email address: '" + member.getEmailAddr() + "'");
  reply(kSubject, "Sorry, but your subscribe request could not be completed.");
}

void subscribe_run::subscribe_private() {
  if (!quiet) {
    // The note names the password, so it goes only into a reply the new
    // member receives: the reply goes to the login address when there is one.
    const bool to_member = m.loginAddress.empty() || same_address(m.loginAddress, address);
    reply(kSubject, "We have received your request to subscribe to the private mailing\nlist '" + list +
                        "'.  Your request has been forwarded to the mailing list\nadministrator.\n\n"
                        "Because this mailing list is private, you must be approved by a\nmailing list administrator "
                        "before you can become a member of this\nmailing list." +
                        (to_member ? note : ""));
    line("Sent email notification to member that their request to join this private list is currently pending "
         "approval");
  }
  if (!create(MemberType_private)) return refuse_create();
  line("New 'private' membership was created for address: '" + address + "'");
  // Must follow create(): the notice prints the new member's id in the approve and reject
  // commands.
  owners_private_notice();
  line("Sent email notification to list admins that '" + address + "' is now pending approval");
}

void subscribe_run::owners_private_notice() {
  const std::string at = server();
  const std::string& id = member.getMemberID();
  std::string body = "List:  " + list + "\n";
  if (!name.empty()) body += "Name:  " + name + "\n";
  body += "Email: " + address + "\n";
  body += "\nA request from '" + address + "' to join the private\nlist '" + list + "' has been received.\n\n" +
          "Their subscription request will not be activated until an\nadministrator approves it.\n\n";
  body += "---\n\nTo approve this member, send the following two line message to\n" + at + "\n\n" +
          "   login (enter your password here)\n   member approve " + id + "\n\n";
  body += "---\n\nTo reject (delete) this member, send the following two line message to\n" + at + "\n\n" +
          "   login (enter your password here)\n   member reject " + id + "\n\n";
  tovel_StringMap pending;
  // A single entry would merely repeat the commands above, so the list and the bulk commands
  // appear from two pending members on.
  if (member.fetchIdEmailByMemberTypeList(pending) == tovel_success && pending.size() > 1) {
    std::string ids;
    body += kPendingRule + "\n\nThe following members are currently pending:\n\n";
    for (const auto& [pending_id, pending_address] : pending) {
      body += " * Member " + pending_id + " (" + pending_address + ")\n";
      // The ids are joined by blanks to form one command: for members 41 and 42 the line reads
      // "member approve 41 42".
      ids += pending_id + " ";
    }
    body += "\n---\n\nTo approve all these members with a single command, send the following\ntwo line message to " +
            at + "\n\n" + "   login (enter your password here)\n   member approve " + ids + "\n\n";
    body += "---\n\nTo reject (delete) all these members with a single command, send the\nfollowing two line message "
            "to " +
            at + "\n\n" + "   login (enter your password here)\n   member reject " + ids + "\n\n";
  }
  body += "\n\n---\n\nFor your information, the email subscribe request is displayed below:\n\n" + received();
  owners(ToUpperCase(list) + ": request to join private list", body);
}

}  // namespace

// Success means that the command was dealt with, not that the address joined: refusals end in
// run() and return the same value.
tovel_result tovel_OneIncoming::do_command_Subscribe(const std::string& address, const std::string& name,
                                                     const std::string& list, const Words& words) {
  TOVEL_TRACE("SUBSCRIBE DefaultEmailAddress='" + address + "'  DefaultRealName='" + name + "'  List='" + list + "'");
  // A copy: list is this object's listName, which the re-classification
  // after the before-program rewrites.
  subscribe_run(*this, address, name, std::string(list)).run(words);
  return tovel_success;
}
