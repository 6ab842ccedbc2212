// The Phrase family of built-ins: create, change, read, list and delete the
// action phrases of a site. Phrase ids given by a script are unpadded, so
// "007" and "7" name one phrase. &PhraseAll, &PhraseAllText and &PhraseIDText
// test their arguments before they empty their target; &PhraseFromContext and
// &PhraseFromAppliesTo empty it first and test the site before the other
// argument.
#include "data/phrases.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"
#include "wcp/builtin_rows.h"

namespace {

// Gives the family its id cleaner: a script's "007" has to become "7" before the row is looked up,
// or it would name another key.
std::string unpadded(const std::string& id) { return UnpadNumber(id); }

// The row helpers get the key column and the setter, load and delete methods from this one record,
// so the built-ins below that use them differ only in messages and in the value they yield. The
// built-ins that do their own fetch take just failed() from it, for the wording of their errors.
const WcpRowFamily<tovel_Phrases> kPhrase{"Phrase",
                                          false,
                                          str.phrases.PhraseID,
                                          &tovel_Phrases::setPhraseID,
                                          &tovel_Phrases::retrieveFromPhraseID,
                                          &tovel_Phrases::deleteFromPhraseID,
                                          unpadded};

const char kMissingPhraseID[] = "Must provide a phrase ID.";
const char kMissingSite[] = "Must provide a site.";
const char kMissingContext[] = "Must provide a context.";

}  // namespace

void WCPYaccClass::PhraseCreate() {
  tovel_Phrases aPhrase;
  // The row object is declared here and handed to the helper because its id is read back after the
  // insert: a create yields the new PhraseID, where an update or delete yields True.
  if (WcpCreateRow(*this, kPhrase, aPhrase, false)) Succeed(aPhrase.getPhraseID());
}

void WCPYaccClass::PhraseUpdate() {
  if (WcpUpdateRow(*this, kPhrase)) Succeed(True);
}

void WCPYaccClass::PhraseDelete() {
  // The helper reports its own failure, so nothing is set here when it returns false.
  if (WcpDeleteRow(*this, kPhrase, kMissingPhraseID)) Succeed(True);
}

void WCPYaccClass::PhraseAttribs() {
  tovel_StringMap row;
  // row is only the place the helper writes the columns to; nothing here reads it afterwards.
  if (WcpAttribsRow(*this, kPhrase, kMissingPhraseID, true, false, row)) Succeed();
}

void WCPYaccClass::PhraseAll() {
  const std::string site = TargetArgument(1);
  // A missing site returns before the emptying, so the script's array is left as it was. A failure
  // in setSite or in the fetch comes after it and leaves the array empty.
  if (site.empty()) return SetError(kMissingSite);
  EmptyTargetArray();
  tovel_Phrases aPhrase;
  if (aPhrase.setSite(site) != tovel_success) return SetError(kPhrase.failed("setSite"));
  tovel_StringList ids;
  if (aPhrase.fetchAllPhraseIDs(ids) != tovel_success) return SetError(kPhrase.failed("fetchAllPhraseIDs"));
  FillTargetArray(ids);
  Succeed();
}

void WCPYaccClass::PhraseAllText() {
  const std::string site = TargetArgument(1);
  // This text has a capital S, unlike kMissingSite, so using the constant here would change what a
  // script finds in $err.
  if (site.empty()) return SetError("Must provide a Site.");
  EmptyTargetAssoc(false);
  tovel_Phrases aPhrase;
  if (aPhrase.setSite(site) != tovel_success) return SetError(kPhrase.failed("setSite"));
  tovel_StringMap phrases;
  if (aPhrase.fetchAllPhrases(phrases) != tovel_success) return SetError(kPhrase.failed("fetchAllPhrases"));
  FillTargetAssoc(phrases);
  Succeed();
}

void WCPYaccClass::PhraseIDText() {
  const std::string context = TargetArgument(1);
  const std::string site = TargetArgument(2);
  // The order decides which error is seen: with both arguments missing the script is told about
  // the context, whereas &PhraseFromContext reports the site for the same call.
  if (context.empty()) return SetError(kMissingContext);
  if (site.empty()) return SetError(kMissingSite);
  EmptyTargetAssoc(false);
  tovel_Phrases aPhrase;
  // Site and context are both set on the object before the fetch, which takes no filter of its
  // own.
  if (aPhrase.setSite(site) != tovel_success) return SetError(kPhrase.failed("setSite"));
  if (aPhrase.setContext(context) != tovel_success) return SetError(kPhrase.failed("setContext"));
  tovel_StringMap phrases;
  if (aPhrase.fetchAllPhraseIDsAndPhrases(phrases) != tovel_success)
    return SetError(kPhrase.failed("fetchAllPhraseIDsAndPhrases"));
  FillTargetAssoc(phrases);
  Succeed();
}

void WCPYaccClass::PhraseFromContext() {
  // Emptying comes before the argument tests, so even a call with a missing argument clears the
  // array and a script cannot mistake old ids for a result.
  EmptyTargetArray();
  const std::string context = TargetArgument(1);
  const std::string site = TargetArgument(2);
  if (site.empty()) return SetError(kMissingSite);
  if (context.empty()) return SetError(kMissingContext);
  tovel_Phrases aPhrase;
  if (aPhrase.setSite(site) != tovel_success) return SetError(kPhrase.failed("setSite"));
  if (aPhrase.setContext(context) != tovel_success) return SetError(kPhrase.failed("setContext"));
  tovel_StringList ids;
  if (aPhrase.getAllFromContext(ids) != tovel_success) return SetError(kPhrase.failed("getAllFromContext"));
  FillTargetArray(ids);
  Succeed();
}

void WCPYaccClass::PhraseFromAppliesTo() {
  EmptyTargetArray();
  // The applies-to value is the first argument and the site the second, though the site is tested
  // first.
  const std::string applies_to = TargetArgument(1);
  const std::string site = TargetArgument(2);
  if (site.empty()) return SetError(kMissingSite);
  if (applies_to.empty()) return SetError("Must provide a applies-to.");
  tovel_Phrases aPhrase;
  if (aPhrase.setSite(site) != tovel_success) return SetError(kPhrase.failed("setSite"));
  if (aPhrase.setAppliesTo(applies_to) != tovel_success) return SetError(kPhrase.failed("setAppliesTo"));
  // The ids are gathered in a local list and reach the target only after the fetch has succeeded,
  // so a failed fetch never fills it in part.
  tovel_StringList ids;
  if (aPhrase.getAllFromAppliesTo(ids) != tovel_success) return SetError(kPhrase.failed("getAllFromAppliesTo"));
  FillTargetArray(ids);
  Succeed();
}
