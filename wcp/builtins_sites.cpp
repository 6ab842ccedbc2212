// The Site family of built-ins: create, change, read, list and delete the
// virtual sites, and find the site that answers for a host name. A site
// object that changed a row rebuilds the server cache's list dependencies
// when it goes, which every built-in makes happen before it returns.
#include "data/sites.h"
#include "foundation/debug.h"
#include "foundation/maphelpers.h"
#include "foundation/vocab.h"
#include "wcp/builtin_rows.h"

namespace {

const WcpRowFamily<tovel_Sites> kSite{"Site", false, str.site.Name, &tovel_Sites::setName,
                                      &tovel_Sites::retrieveFromName, &tovel_Sites::deleteFromName};

}  // namespace

void WCPYaccClass::SiteCreate() {
  tovel_Sites aSite;
  if (WcpCreateRow(*this, kSite, aSite, true)) Succeed(True);
}

void WCPYaccClass::SiteUpdate() {
  if (WcpUpdateRow(*this, kSite)) Succeed(True);
}

void WCPYaccClass::SiteDelete() {
  if (WcpDeleteRow(*this, kSite, "Must provide a site name.")) Succeed(True);
}

void WCPYaccClass::SiteAll() {
  EmptyTargetArray();
  tovel_StringList names;
  if (tovel_Sites().fetchAllNames(names) != tovel_success) return SetError(kSite.failed("fetchAllNames"));
  FillTargetArray(names);
  Succeed();
}

void WCPYaccClass::SiteAttribs() {
  tovel_StringMap row;
  if (!WcpAttribsRow(*this, kSite, "You must specify a site name.", true, false, row)) return;
  if (debug_trace_is_on.load(std::memory_order_relaxed)) DebugDisplay(row);
  Succeed();
}

void WCPYaccClass::SiteForHostname() {
  EmptyTargetAssoc(true);
  const std::string host = TargetArgument(1);
  if (host.empty()) return SetError("You must specify a host name.");
  tovel_Sites aSite;
  if (aSite.setDomainName(host) != tovel_success) return SetError(kSite.failed("setDomainName"));
  if (aSite.retrieveFromDomainName() != tovel_success) return SetError(kSite.failed("retrieveFromDomainName"));
  tovel_StringMap row;
  if (aSite.getAll(row) != tovel_success) return SetError(kSite.failed("getAll"));
  FillTargetAssoc(row);
  Succeed();
}
