// The Moderate family of built-ins: the web interface's work on the postings
// held for moderation: list them, read one, approve it (it goes out again as
// a pre-approved posting) or reject it, and create, change or delete held
// rows directly. The row class unpads the ids itself.
#include "data/moderate.h"
#include "foundation/vocab.h"
#include "wcp/builtin_rows.h"

namespace {

const char kObject[] = "Moderate";
const char kApprover[] = "web interface (WCP command)";
const char kMissingID[] = "Must provide a MessageID.";
const char kMissingList[] = "Must provide a List.";
// The load failure as these built-ins have always worded it.
const char kLoadFailed[] = "aModerate::retrieveFromMessageIDe() failed";

const WcpRowFamily<tovel_Moderate> kModerate{kObject,
                                             false,
                                             str.moderate.MessageID,
                                             &tovel_Moderate::setMessageID,
                                             &tovel_Moderate::retrieveFromMessageID,
                                             &tovel_Moderate::deleteFromMessageID};

std::string failed(const char* operation) { return kModerate.failed(operation); }

// The held row of the id, loaded; false with the failure reported.
bool load_held(WCPYaccClass& wcp, const std::string& id, tovel_Moderate& aModerate) {
  if (id.empty()) return WcpFail(wcp, kMissingID);
  aModerate.setMessageID(id);
  if (aModerate.retrieveFromMessageID() != tovel_success) return WcpFail(wcp, kLoadFailed);
  return true;
}

}  // namespace

void WCPYaccClass::ModerateCreate() {
  tovel_Moderate aModerate;
  aModerate.setAll(CopyAssoc(CallVariable(1)));
  if (aModerate.createNew() != tovel_success) return SetError(failed("createNew"));
  Succeed(True);
}

void WCPYaccClass::ModerateUpdate() {
  if (WcpUpdateRow(*this, kModerate)) Succeed(True);
}

void WCPYaccClass::ModerateAttribs() {
  EmptyTargetAssoc(true);
  tovel_Moderate aModerate;
  if (!load_held(*this, TargetArgument(1), aModerate)) return;
  tovel_StringMap row;
  aModerate.getAll(row);
  FillTargetAssoc(row);
  Succeed();
}

void WCPYaccClass::ModerateDelete() {
  const std::string id = CallArgument(1);
  if (id.empty()) return SetError("Must provide a Moderate MessageID.");
  tovel_Moderate aModerate;
  aModerate.setMessageID(id);
  if (aModerate.deleteFromMessageID() != tovel_success) return SetError(failed("deleteFromMessageID"));
  Succeed(True);
}

void WCPYaccClass::ModerateApprove() {
  tovel_Moderate aModerate;
  if (!load_held(*this, CallArgument(1), aModerate)) return;
  if (aModerate.approveMessage(kApprover) != tovel_success) return SetError(failed("approveMessage"));
  Succeed(True);
}

void WCPYaccClass::ModerateReject() {
  tovel_Moderate aModerate;
  if (!load_held(*this, CallArgument(1), aModerate)) return;
  if (aModerate.rejectMessage() != tovel_success) return SetError(failed("rejectMessage"));
  Succeed(True);
}

void WCPYaccClass::ModerateAllText() {
  EmptyTargetAssoc(true);
  const std::string list = TargetArgument(1);
  if (list.empty()) return SetError(kMissingList);
  tovel_Moderate aModerate;
  aModerate.setList(list);
  tovel_StringMap held;
  if (aModerate.getAllWithListText(held) != tovel_success) return SetError(failed("getAllWithListText"));
  FillTargetAssoc(held);
  Succeed();
}

void WCPYaccClass::ModerateAll() {
  EmptyTargetArray();
  const std::string list = TargetArgument(1);
  if (list.empty()) return SetError(kMissingList);
  tovel_Moderate aModerate;
  aModerate.setList(list);
  tovel_StringList ids;
  if (aModerate.getAllWithList(ids) != tovel_success) return SetError(failed("getAllWithList"));
  FillTargetArray(ids);
  Succeed();
}
