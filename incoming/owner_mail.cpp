// Mail to a list's owner addresses: passed on to the members who receive the
// list's administrative mail as one outmail row of their ids, each copy
// merged for its recipient by the queue. A list without such members drops
// the message; mail for a list that does not exist gets a "no-owner" reply.
#include "data/cache.h"
#include "data/members.h"
#include "data/outmail.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "foundation/textlayout.h"
#include "incoming/fakeable_calls.h"
#include "incoming/one_incoming.h"
#include "data/brand.h"
#include "foundation/mail_header.h"

namespace {

void assert_set(tovel_result result) {
  if (result != tovel_success) tovel_assertion_failed("retval == tovel_success", __FILE__, __LINE__);
}

}  // namespace

tovel_result tovel_OneIncoming::process_owner() {
  const std::string domain = FromTovelAddress();
  if (Cache != nullptr && Cache->isValidListName(listName) == tovel_success) {
    tovel_StringList owners;
    {
      tovel_Members finder;
      finder.setList(listName);
      if (finder.fetchAllRcvAdmMail(owners) != tovel_success || owners.empty()) return tovel_success;
    }
    std::string ids;
    Collapse2String(owners, " ", ids);
    tovel_OutMail row(false);
    assert_set(row.setType("owner-mail"));
    assert_set(row.setFrom(Brand::getEmailAdminAt() + domain));
    assert_set(row.setBody("MAIL FORWARDED TO " + ToUpperCase(listName) + " MAILING LIST OWNER\n\n" +
                           inMail.getBody()));
    assert_set(row.setHdrAll("Resent-date: " + SMTPDateStamp() + "\nResent-from: " + Brand::getEmailNameAt() +
                             domain + "\nResent-to: $subst('recip.emailaddr')\n" + inMail.getHdrAll()));
    assert_set(row.setID_ToSend(ids));
    assert_set(row.setPriority("6"));
    row.createNew();
    return tovel_success;
  }

  tovel_notice();
  std::string sender, name;
  if (ExtractNameAndEmail(sender, name) != tovel_success) return tovel_failure;
  std::string quoted;
  QuoteMessage(inMail.getBody(), quoted);
  const std::string body = "Sorry, but there is no list by the name of '" + listName + "'.\n" + "Because of this, " +
                           Brand::getName() + " was unable to deliver your email message.\n\n" + quoted;
  const std::string server = Brand::getEmailNameAt() + domain;
  const tovel_mail_header header(inMail.getHdrAll());
  SendIncomingServerMessage(listName, "no-owner", "0", server, server, sender, header.get("subject"), body, "", "", "",
                            false, "7");
  return tovel_success;
}
