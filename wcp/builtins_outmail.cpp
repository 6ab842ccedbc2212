// The OutMail family of built-ins: the outgoing-mail queue created, read,
// changed, deleted, listed and summarised. A status change of a message that
// a send job is working on is not written: it is recorded for the job, which
// applies it when it ends (the test and the record are one step against the
// job's end, so the change never reaches a later job of the row). Message ids
// are unpadded. Summaries with several statuses (a comma-separated list, blanks
// kept) take each status in turn and keep the last n of the whole.
#include "data/outmail.h"
#include "foundation/global.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"
#include "outgoing/current_jobs.h"
#include "wcp/builtin_queries.h"

namespace {

const WcpRowFamily<tovel_OutMail> kOutMail{"OutMail",
                                           false,
                                           str.outmail.MessageID,
                                           &tovel_OutMail::setMessageID,
                                           &tovel_OutMail::retrieveFromMessageID,
                                           &tovel_OutMail::deleteFromMessageID,
                                           [](const std::string& id) { return UnpadNumber(id); }};

using outmail_fetch = tovel_result (tovel_OutMail::*)(tovel_StringList&);

// %h = &OutMailSummary...(filters..., n) after the filter columns are set on
// the object: one fetch, the last n described.
void summary_of(WCPYaccClass& wcp, tovel_OutMail& aOutMail, outmail_fetch fetch, const char* fetch_name,
                const std::string& n) {
  tovel_StringList ids;
  if ((aOutMail.*fetch)(ids) != tovel_success) return wcp.SetError(kOutMail.failed(fetch_name));
  if (WcpDescribeSummary(wcp, aOutMail, ids, n, kOutMail.failed("getDescripts"))) wcp.Succeed();
}

// The same for a status argument that may name several statuses: with two or
// more pieces each is fetched in turn and an empty one adds nothing; with
// fewer the whole argument is one status and its failure is reported.
void summary_of_statuses(WCPYaccClass& wcp, tovel_OutMail& aOutMail, outmail_fetch fetch,
                         const std::string& statuses, const std::string& n) {
  deqString pieces;
  Split(',', false, statuses, pieces);
  if (pieces.size() < 2) {
    aOutMail.setStatus(statuses);
    return summary_of(wcp, aOutMail, fetch, "getAllFromStatusType", n);
  }
  tovel_StringList ids;
  for (const std::string& status : pieces) {
    aOutMail.setStatus(status);
    tovel_StringList found;
    if ((aOutMail.*fetch)(found) == tovel_success) ids.insert(ids.end(), found.begin(), found.end());
  }
  if (WcpDescribeSummary(wcp, aOutMail, ids, n, kOutMail.failed("getDescripts"))) wcp.Succeed();
}

}  // namespace

void WCPYaccClass::OutMailCreate() {
  tovel_OutMail aOutMail;
  if (WcpCreateRow(*this, kOutMail, aOutMail, false)) Succeed(aOutMail.getMessageID());
}

void WCPYaccClass::OutMailUpdate() {
  const std::string name = CallVariable(1);
  tovel_StringMap copy = CopyAssoc(name);
  if (copy[str.outmail.MessageID].empty())
    return SetError(WcpMissingKeyElement(name, str.outmail.MessageID));
  const std::string id = UnpadNumber(copy[str.outmail.MessageID]);
  copy[str.outmail.MessageID] = id;
  tovel_OutMail aOutMail;
  aOutMail.setMessageID(id);
  if (aOutMail.retrieveFromMessageID() != tovel_success) return SetError(kOutMail.failed("retrieveFromMessageID"));
  auto requested = copy.find(str.outmail.Status);
  // A message a job is sending is changed only through the job.
  if (requested != copy.end() && aOutMail.getStatus() == str.status.pending &&
      RecordStatusChangeIfSending(id, requested->second) == tovel_yes)
    return Succeed(True);
  aOutMail.setAll(copy);
  if (aOutMail.updateDatabase() != tovel_success) return SetError(kOutMail.failed("updateDatabase"));
  Global->setIsThereOutgoingMail(true);
  Succeed(True);
}

void WCPYaccClass::OutMailAttribs() {
  tovel_StringMap row;
  if (WcpAttribsRow(*this, kOutMail, "Must provide a message ID.", true, false, row)) Succeed();
}

void WCPYaccClass::OutMailDelete() {
  if (WcpDeleteRow(*this, kOutMail, "Must provide a message ID.")) Succeed(True);
}

void WCPYaccClass::OutMailStatus() {
  WcpListBy(*this, kOutMail, "Must provide a status.", &tovel_OutMail::setStatus, "setStatus",
            &tovel_OutMail::getAllFromStatus, "getAllFromStatus");
}

void WCPYaccClass::OutMailType() {
  WcpListBy(*this, kOutMail, "Must provide a type.", &tovel_OutMail::setType, "setType",
            &tovel_OutMail::getAllFromType, "getAllFromType");
}

void WCPYaccClass::OutMailList() {
  WcpListBy(*this, kOutMail, "Must provide a list.", &tovel_OutMail::setList, "setList",
            &tovel_OutMail::getAllFromList, "getAllFromList");
}

void WCPYaccClass::OutMailAll() {
  EmptyTargetArray();
  tovel_StringList ids;
  if (tovel_OutMail().fetchAllMessageIDs(ids) != tovel_success) return SetError(kOutMail.failed("fetchAllMessageIDs"));
  FillTargetArray(ids);
  Succeed();
}

void WCPYaccClass::OutMailSummary() {
  const std::string n = TargetArgument(1);
  EmptyTargetAssoc(true);
  tovel_OutMail aOutMail;
  tovel_StringList ids;
  if (aOutMail.getAllIDs(ids) != tovel_success) return SetError(kOutMail.failed("getAll"));
  if (WcpDescribeSummary(*this, aOutMail, ids, n, kOutMail.failed("getDescripts"))) Succeed();
}

void WCPYaccClass::OutMailSummaryList() {
  const std::string list = TargetArgument(1), n = TargetArgument(2);
  EmptyTargetAssoc(true);
  tovel_OutMail aOutMail;
  aOutMail.setList(list);
  summary_of(*this, aOutMail, &tovel_OutMail::getAllFromList, "getAllFromList", n);
}

void WCPYaccClass::OutMailSummaryType() {
  const std::string type = TargetArgument(1), n = TargetArgument(2);
  EmptyTargetAssoc(true);
  tovel_OutMail aOutMail;
  aOutMail.setType(type);
  summary_of(*this, aOutMail, &tovel_OutMail::getAllFromType, "getAllFromType", n);
}

void WCPYaccClass::OutMailSummaryStatus() {
  const std::string status = TargetArgument(1), n = TargetArgument(2);
  EmptyTargetAssoc(true);
  tovel_OutMail aOutMail;
  aOutMail.setStatus(status);
  summary_of(*this, aOutMail, &tovel_OutMail::getAllFromStatus, "getAllFromStatus", n);
}

void WCPYaccClass::OutMailSummaryListType() {
  const std::string list = TargetArgument(1), type = TargetArgument(2), n = TargetArgument(3);
  EmptyTargetAssoc(true);
  tovel_OutMail aOutMail;
  aOutMail.setList(list);
  aOutMail.setType(type);
  summary_of(*this, aOutMail, &tovel_OutMail::getAllFromListType, "getAllFromListType", n);
}

void WCPYaccClass::OutMailSummaryStatusType() {
  const std::string statuses = TargetArgument(1), type = TargetArgument(2), n = TargetArgument(3);
  EmptyTargetAssoc(true);
  tovel_OutMail aOutMail;
  aOutMail.setType(type);
  summary_of_statuses(*this, aOutMail, &tovel_OutMail::getAllFromStatusType, statuses, n);
}

// The type comes before the list here.
void WCPYaccClass::OutMailSummaryStatusListType() {
  const std::string statuses = TargetArgument(1), type = TargetArgument(2), list = TargetArgument(3),
                    n = TargetArgument(4);
  EmptyTargetAssoc(true);
  tovel_OutMail aOutMail;
  aOutMail.setType(type);
  aOutMail.setList(list);
  summary_of_statuses(*this, aOutMail, &tovel_OutMail::getAllFromStatusTypeList, statuses, n);
}
