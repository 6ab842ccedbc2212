// The InMail family of built-ins: the inbound mail queue listed by status,
// type or list, summarised, and its rows created, changed and deleted. A row
// created with Status "new" is taken up by the incoming-mail thread like any
// received message; an update raises no flag. Message ids are unpadded.
#include "data/inmail.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"
#include "wcp/builtin_queries.h"

namespace {

const WcpRowFamily<tovel_InMail> kInMail{"InMail",
                                         false,
                                         str.inmail.MessageID,
                                         &tovel_InMail::setMessageID,
                                         &tovel_InMail::retrieveFromMessageID,
                                         &tovel_InMail::deleteFromMessageID,
                                         [](const std::string& id) { return UnpadNumber(id); }};

}  // namespace

void WCPYaccClass::InMailCreate() {
  tovel_InMail aInMail;
  if (WcpCreateRow(*this, kInMail, aInMail, false)) Succeed(aInMail.getMessageID());
}

void WCPYaccClass::InMailUpdate() {
  if (WcpUpdateRow(*this, kInMail)) Succeed(True);
}

void WCPYaccClass::InMailAttribs() {
  tovel_StringMap row;
  if (WcpAttribsRow(*this, kInMail, "Must provide a message ID.", true, false, row)) Succeed();
}

void WCPYaccClass::InMailDelete() {
  if (WcpDeleteRow(*this, kInMail, "Must provide a message number.")) Succeed(True);
}

void WCPYaccClass::InMailStatus() {
  WcpListBy(*this, kInMail, "Must provide a status.", &tovel_InMail::setStatus, "setStatus", &tovel_InMail::getAllWithStatus, "getAllWithStatus");
}

void WCPYaccClass::InMailType() {
  WcpListBy(*this, kInMail, "Must provide a type.", &tovel_InMail::setType, "setType", &tovel_InMail::getAllWithType, "getAllWithType");
}

void WCPYaccClass::InMailList() {
  WcpListBy(*this, kInMail, "Must provide a list.", &tovel_InMail::setList, "setList", &tovel_InMail::getAllWithList, "getAllWithList");
}

void WCPYaccClass::InMailSummary() {
  const std::string n = TargetArgument(1);
  EmptyTargetAssoc(true);
  tovel_InMail aInMail;
  tovel_StringList ids;
  if (aInMail.getAllIDs(ids) != tovel_success) return SetError(kInMail.failed("getAll"));
  if (WcpDescribeSummary(*this, aInMail, ids, n, kInMail.failed("getDescripts"))) Succeed();
}

void WCPYaccClass::InMailSummaryList() {
  const std::string list = TargetArgument(1);
  const std::string n = TargetArgument(2);
  EmptyTargetAssoc(true);
  tovel_InMail aInMail;
  if (aInMail.setList(list) != tovel_success) return SetError(kInMail.failed("setList"));
  tovel_StringList ids;
  if (aInMail.getAllWithList(ids) != tovel_success) return SetError(kInMail.failed("getAllWithList"));
  if (WcpDescribeSummary(*this, aInMail, ids, n, kInMail.failed("getDescripts"))) Succeed();
}
