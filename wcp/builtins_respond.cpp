// The Respond family of built-ins: create, change, read, list and delete the
// auto-responders. A responder object that changed a row reloads the server
// cache's command addresses when it goes, so the addresses the server answers
// follow the table from the next message on. RespondIDs are used as given.
#include "data/respond.h"
#include "foundation/vocab.h"
#include "wcp/builtin_rows.h"

namespace {

const WcpRowFamily<tovel_Respond> kRespond{"Respond", false, str.respond.RespondID, &tovel_Respond::setRespondID,
                                           &tovel_Respond::retrieveFromRespondID,
                                           &tovel_Respond::deleteFromRespondID};

}  // namespace

void WCPYaccClass::RespondCreate() {
  // The value is "TRUE", not the new id: scripts read it back by site.
  tovel_Respond aRespond;
  if (WcpCreateRow(*this, kRespond, aRespond, false)) Succeed(True);
}

void WCPYaccClass::RespondUpdate() {
  if (WcpUpdateRow(*this, kRespond)) Succeed(True);
}

void WCPYaccClass::RespondDelete() {
  if (WcpDeleteRow(*this, kRespond, "Must provide a file RespondID.")) Succeed(True);
}

void WCPYaccClass::RespondAttribs() {
  tovel_StringMap row;
  if (WcpAttribsRow(*this, kRespond, "Must provide a RespondID.", true, false, row)) Succeed();
}

void WCPYaccClass::RespondAll() {
  EmptyTargetArray();
  tovel_StringList ids;
  if (tovel_Respond().fetchAllRespondIDs(ids) != tovel_success) return SetError(kRespond.failed("fetchAllRespondIDs"));
  FillTargetArray(ids);
  Succeed();
}

// An empty site lists every responder of the table.
void WCPYaccClass::RespondBySite() {
  EmptyTargetAssoc(true);
  const std::string site = TargetArgument(1);
  tovel_Respond aRespond;
  tovel_StringMap found;
  if (site.empty()) {
    if (aRespond.fetchAllRespond(found) != tovel_success) return SetError(kRespond.failed("fetchAllRespond"));
  } else {
    if (aRespond.setSite(site) != tovel_success) return SetError(kRespond.failed("setSite"));
    if (aRespond.getAllIDTextBySite(found) != tovel_success) return SetError(kRespond.failed("getAllIDTextBySite"));
  }
  FillTargetAssoc(found);
  Succeed();
}

// The argument is taken as a site: responders are selected by their Site.
void WCPYaccClass::RespondByList() {
  EmptyTargetAssoc(true);
  const std::string name = TargetArgument(1);
  if (name.empty()) return SetError("Must provide a title.");
  tovel_Respond aRespond;
  if (aRespond.setSite(name) != tovel_success) return SetError(kRespond.failed("setSite"));
  tovel_StringMap found;
  if (aRespond.getAllIDTextByList(found) != tovel_success) return SetError(kRespond.failed("getAllIDTextByList"));
  FillTargetAssoc(found);
  Succeed();
}
