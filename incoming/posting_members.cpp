// Who sent a posting and whether that sender may post: the member row found
// by address, then by display name, or a made-up member on a list open to
// anyone; then the member's type decides. A row found by display name alone
// is taken as the poster, but anyone can type a name: such a poster never
// counts as a list administrator, and its replies are merged for nobody and
// come from the server address, so none of the member's personal addresses
// reaches the address that wrote in.
#include <string>

#include "data/lists.h"
#include "data/members.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/stringmanip.h"
#include "incoming/one_incoming.h"
#include "incoming/posting_texts.h"
#include "data/brand.h"

// Tries the sender's address on this list, then the trimmed display name, then, on a list open to
// anyone, a made-up member. A refusal is reported through rejected while the result stays
// tovel_success, so the caller has to test rejected. Must run before
// process_list_check_member_status, which relies on the member and the posterFoundByName flag left
// here.
tovel_result tovel_OneIncoming::process_list_determine_member(tovel_Members& member, tovel_Lists& list,
                                                              const std::string& address, const std::string& name,
                                                              bool& rejected) {
  // Cleared first, so that a value left by an earlier lookup cannot mark a poster found by address
  // as found by name.
  posterFoundByName = false;
  if (member.setList(listName) != tovel_success) tovel_assert(false);
  if (member.setEmailAddr(address) != tovel_success) tovel_assert(false);
  TOVEL_TRACE("Determine member for list posting");
  bool known = member.getMemberByEmailAddrAndList() == tovel_success;
  if (!known) {
    std::string trimmed = name;
    Trim(trimmed);
    // A blank or all-space name is not looked up; it identifies nobody.
    if (!trimmed.empty()) {
      if (member.setFullName(trimmed) != tovel_success) tovel_assert(false);
      known = member.getMemberByFullNameAndList() == tovel_success;
      // True only when the address lookup failed and the name lookup succeeded; the status check
      // then avoids using the member's own id and confirmation address.
      posterFoundByName = known;
    }
  }
  // With ModerApp set the posting is accepted even if both lookups failed, so code after this
  // point cannot assume that a member row was loaded.
  if (String2Bool(inMail.getModerApp())) known = true;
  if (known) return tovel_success;

  if (String2Bool(list.getAnyonePost())) {
    // Type "normal" lets the made-up member through the status check, and the approval count comes
    // from the list. MemberID "0" stands for no row, and the "F" flags give an unknown sender
    // neither administrator standing nor an acknowledgement.
    member.setMemberType("normal");
    member.setAppNeeded("F");
    member.setNumAppNeed(list.getApproveNum());
    member.setMemberID("0");
    member.setIsListAdm("F");
    member.setReceiveAck("F");
    return tovel_success;
  }
  rejected = true;
  // Without an address there is nobody to answer, so the posting is rejected with neither a reply
  // nor a transaction line.
  if (address.empty()) return tovel_success;
  AppendToInMailTransact("Message rejected, because email address is not listed as a member: " + address);
  const std::string& brand = Brand::getName();
  SendPostingReply(*this, "post-failed", "0", ServerAddress(*this), Brand::getEmailAdminAt() + FromTovelAddress(),
                   address, "Re: " + inMail.getHdrSubject(),
                   "Sorry, but " + brand + " did not find your email address\n-> \"" + address +
                       "\"\n\nlisted as a member of " + listName + ".\n\nOnly members of " + listName +
                       " are allowed to contribute messages.\n\nBecause " + brand +
                       " could not confirm that you are a member of " + listName +
                       ",\nyour message was not accepted.\n\n---\n\n" + ReturnedPosting(inMail));
  return tovel_success;
}

// Decides by the member's type. The early returns accept the posting; past them, "held" is
// repaired and accepted, and any other type is rejected with a reply that says why. As in the
// lookup, refusal travels through rejected and the result is tovel_success.
tovel_result tovel_OneIncoming::process_list_check_member_status(tovel_Members& member, tovel_Lists& list,
                                                                 const std::string& address, bool& rejected) {
  // Comes before the type is read, because such a posting may have reached here without a member
  // row.
  if (String2Bool(inMail.getModerApp())) return tovel_success;
  const std::string& type = member.getMemberType();
  if (type == "normal") return tovel_success;
  // An unsubscribed sender on a list open to anyone is treated like a stranger there, who may post
  // as well.
  if (type == "unsub" && String2Bool(list.getAnyonePost())) return tovel_success;

  const std::string server = ServerAddress(*this);
  // "0" keeps the replies from being merged for a member whose name was merely typed in the
  // posting.
  const std::string member_id = posterFoundByName ? "0" : member.getMemberID();
  const std::string subject = "Re: " + inMail.getHdrSubject();
  const std::string returned = "\n\n---\n\n" + ReturnedPosting(inMail);
  const std::string not_sent = "Sorry, your message was not sent out to '" + listName + "' because ";
  // Logs the outcome, then answers the address that wrote in. Captures locals by reference, so it
  // must not outlive this call.
  auto reply = [&](const std::string& line, const std::string& kind, const std::string& from,
                   const std::string& reply_subject, const std::string& body) {
    AppendToInMailTransact(line);
    SendPostingReply(*this, kind, member_id, from, from, address, reply_subject, body);
  };

  if (type == "held") {
    // The bounce count restarts together with the type, so that bounces from before the hold are
    // not carried into the restored membership.
    member.setNumBounces("0");
    member.setMemberType("normal");
    if (member.updateDatabase() != tovel_success) {
      // The member stays held until the retry of the posting restores it.
      AppendToInMailTransact("The held member could not be restored to normal; the posting is processed again later.");
      rejected = true;
      return tovel_success;
    }
    // Sent after the update has succeeded, so the notice never announces a restoration that was
    // not stored. rejected is left alone and the posting goes on.
    reply("Message accepted, but member was on hold, so unhold notification sent.", "previously-held", server,
          subject,
          "This email message is to notify you that your membership to " + listName +
              "\nwas previously \"held\" and has now been restored to \"normal\".\n\n"
              "This means that you were not receiving mail from '" +
              listName +
              "'.\n\nYour subscription was held because your email address was bouncing a\n"
              "large amount of mail which was sent to it.\n\n"
              "Your membership has now been restored to \"normal\", and the list\nserver program running '" +
              listName +
              "' will attempt to send you mail.  If\nyour email address continues to bounce mail, your "
              "subscription will\nonce again be \"held\".\n\n"
              "You may want to contact the people responsible for your electronic\n"
              "mail to determine why your email address has been refusing mail.\n\n");
    return tovel_success;
  }

  // Set once for all the branches below, including the last one, so a type added later without its
  // own branch is refused, not let through.
  rejected = true;
  if (type == "confirm") {
    // The confirmation address confirms the member it names: it goes only
    // to a poster found by address.
    const std::string confirm = posterFoundByName ? server
                                                  : Brand::getEmailName() + "-" + "confirm-" +
                                                        "$subst('Recip.MemberIDChar')" + "@" + FromTovelAddress();
    // The $subst tag in the confirmation address is still plain text here; it stands for the id of
    // the member the reply is merged for, which is why that address needs a real member_id.
    reply("Message rejected because member has not confirmed membership", "post-failed", confirm,
          "Your confirmation is needed",
          not_sent +
              "you have not\nyet confirmed your membership. Your new subscription requires a\n"
              "confirmation that you received this email message and want to join\nthis mailing list.\n\n"
              "To confirm your membership, reply to this message.\n\n" +
              "You will receive notification that your confirmation has been approved.\n\n"
              "Once you have been confirmed, you will be able to send mail to\n'" +
              listName + "'" + returned);
  } else if (type == "private") {
    reply("Message rejected because private membership has not yet been approved", "post-failed", server, subject,
          not_sent + "\n" + listName +
              " is a private mailing list, and your membership has\nnot yet been approved by an administrator." +
              returned);
  } else if (type == "expired") {
    reply("Message rejected because member has expired", "post-failed", server, subject,
          not_sent + "\nyour subscription to " + listName + " has expired." + returned);
  } else if (type == "unsub") {
    // Reached only when the list is not open to anyone; otherwise "unsub" was accepted near the
    // top.
    reply("Message rejected because member has unsubscribed", "nopost-unsubbed", server, subject,
          not_sent +
              "\nyou are unsubscribed and not listed as a current member.\n\n"
              "In order to send your message you will need to join the list." +
              returned);
  } else {
    // Catches an empty or unfamiliar type too. The type goes into the transaction log, while the
    // sender is just pointed to the list's owner address.
    reply("Message rejected, because member had unknown status of: " + type, "post-failed", server, subject,
          "Sorry, your message was not sent out to '" + listName +
              "' because your\nmembership is not set to \"normal\".  You may want to send email to\n"
              "the list administrator at " +
              "owner-" + listName + "@" + FromTovelAddress() + "\nto ask what the problem is.\n\n" +
              ReturnedPosting(inMail));
  }
  return tovel_success;
}
