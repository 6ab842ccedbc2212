// The People family of built-ins: create, change, read, list and delete the
// server's administrators. A create needs a Name and a Site; an update
// replaces every column but the Name with the assoc's (an absent element,
// the password too, empties its column), so a program changing one column
// reads the row with &PeopleAttribs first.
#include "data/people.h"
#include "foundation/vocab.h"
#include "wcp/builtin_rows.h"

namespace {

const WcpRowFamily<tovel_People> kPeople{"People",
                                         false,
                                         str.people.Name,
                                         &tovel_People::setName,
                                         &tovel_People::retrieveFromName,
                                         &tovel_People::deleteFromName};

}  // namespace

void WCPYaccClass::PeopleCreate() {
  tovel_People aPeople;
  if (WcpCreateRow(*this, kPeople, aPeople, true)) Succeed(True);
}

void WCPYaccClass::PeopleUpdate() {
  if (WcpUpdateRow(*this, kPeople)) Succeed(True);
}

void WCPYaccClass::PeopleAttribs() {
  tovel_StringMap row;
  if (WcpAttribsRow(*this, kPeople, "Must provide a name.", true, false, row)) Succeed();
}

void WCPYaccClass::PeopleDelete() {
  if (WcpDeleteRow(*this, kPeople, "Must provide a person name.")) Succeed(True);
}

void WCPYaccClass::PeopleAll() {
  EmptyTargetArray();
  const std::string site = TargetArgument(1);
  tovel_People aPeople;
  tovel_StringList names;
  if (site.empty()) {
    if (aPeople.fetchEveryName(names) != tovel_success) return SetError(kPeople.failed("fetchEveryName"));
  } else {
    aPeople.setSite(site);
    if (aPeople.fetchAllNames(names) != tovel_success) return SetError(kPeople.failed("fetchAllNames"));
  }
  FillTargetArray(names);
  Succeed();
}

void WCPYaccClass::PeopleNameEmail() {
  EmptyTargetAssoc(false);
  tovel_People aPeople;
  tovel_StringMap names;
  if (aPeople.fetchAllNamesAndEmailAddr(names) != tovel_success)
    return SetError(kPeople.failed("fetchAllNamesAndEmailAddr"));
  FillTargetAssoc(names);
  Succeed();
}
