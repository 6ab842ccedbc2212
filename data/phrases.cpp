/*
 * Keeps one row buffer, row_, that serves both as the phrase to be stored and as the search form:
 * the listings take Context, Site or AppliesTo from the values the caller set before the call.
 * Creating, loading and deleting go through the shared helpers for numbered tables. The lookups
 * for incoming mail and getAllFromContext meet in ids_in_scope, which chooses a one-column or
 * two-column query; the other listings ask the table themselves and pass its failure on.
 */
#include "data/phrases.h"

#include "data/numbered_row.h"
#include "foundation/debug.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"
#include "data/brand.h"

namespace {

const str_constants_phrases& str_columns = str.phrases;
// The names come from the same macro list as the Column enum, so position n here and enum value n
// mean the same column. The last member is the position of the key.
const tovel_RowShape kPhrasesShape{"phrases", &tovel_Tablefields::phrases,
                                   {TOVEL_PHRASE_COLUMNS(TOVEL_COLUMN_NAME)}, tovel_Phrases::kPhraseID};
// A phrase is stored only with its id, text, scope, action, part searched and site.
constexpr std::initializer_list<size_t> kRequired{tovel_Phrases::kPhraseID,  tovel_Phrases::kPhrase,
                                                  tovel_Phrases::kContext,   tovel_Phrases::kDocTitle,
                                                  tovel_Phrases::kAppliesTo, tovel_Phrases::kSite};

}  // namespace

tovel_Phrases::tovel_Phrases() : row_(kPhrasesShape) {}

tovel_result tovel_Phrases::getAll(tovel_StringMap& Fields) const {
  row_.get_all(Fields);
  return tovel_success;
}

tovel_result tovel_Phrases::setAll(const tovel_StringMap& Fields) {
  // The true spares the key: a map without a PhraseID leaves the one already held.
  row_.set_all(Fields, true);
  return tovel_success;
}

tovel_result tovel_Phrases::VerifyFields() const {
  // PhraseID counts as required, so a new phrase with all else filled in still fails this check
  // before createNew, which draws the id first and checks afterwards.
  return RowHasColumns(row_, kRequired) ? tovel_success : tovel_failure;
}

std::string tovel_Phrases::MissingColumn() const { return row_.first_empty(kRequired); }

void tovel_Phrases::clear() { row_.clear(); }

tovel_result tovel_Phrases::createNew() { return CreateNumberedRow(row_, kRequired); }

tovel_result tovel_Phrases::retrieveFromPhraseID() {
  return RetrieveNumberedRow(row_, "FieldValues[str.Phrases.PhraseID] == PhraseID");
}

tovel_result tovel_Phrases::deleteFromPhraseID() { return DeleteNumberedRow(row_); }

tovel_result tovel_Phrases::updateDatabase() { return row_.write_changed(); }

tovel_result tovel_Phrases::ids_in_scope(const std::string& context, tovel_StringList& PhraseIDs,
                                         const std::string* column2, const std::string& value2) {
  tovel_Table& table = row_.table();
  const std::string& id = str.phrases.PhraseID;
  // Without a second column value2 plays no part. PhraseID is passed twice, being both the column
  // collected and the column sorted by.
  if (column2 == nullptr)
    return table.fetchAllNamedByOneKeySorted(row_.fields(), str.phrases.Context, context, id, id, PhraseIDs);
  return table.fetchAllNamedByTwoKeySorted(row_.fields(), str.phrases.Context, context, *column2, value2, id, id,
                                           PhraseIDs);
}

tovel_result tovel_Phrases::fetchApplicablePhraseIDs(tovel_StringList& PhraseIDs) {
  if (getContext().empty() || getSite().empty()) return tovel_failure;
  PhraseIDs.clear();
  // The list's own phrases are tried before the site's and the server's; a
  // scope without phrases adds nothing and stops nothing.
  ids_in_scope(getContext(), PhraseIDs);
  // Each call appends, so the order holds within a scope only: own phrases 7 and 12, then 3 for
  // all lists, then 5 for all sites give 7, 12, 3, 5. Sorting the result would lose the precedence
  // of the scopes.
  ids_in_scope(str.phrases.all_lists, PhraseIDs, &str.phrases.Site, getSite());
  ids_in_scope(str.phrases.all_sites, PhraseIDs);
  // The three results above are dropped; the list was emptied at the start, so it is empty here
  // only if no scope added an id.
  return PhraseIDs.empty() ? tovel_failure : tovel_success;
}

tovel_result tovel_Phrases::fetchResponderPhraseIDs(const std::string& RespondID, tovel_StringList& PhraseIDs) {
  tovel_assert(RespondID.size() > 0);
  PhraseIDs.clear();
  // RespondID 12 is looked up as the Context "responder: 12"; an empty id would leave the bare
  // prefix, hence the assertion.
  return ids_in_scope(str.phrases.responder_prefix + RespondID, PhraseIDs);
}

tovel_result tovel_Phrases::fetchTovelPhraseIDs(tovel_StringList& PhraseIDs) {
  PhraseIDs.clear();
  return ids_in_scope(Brand::getEmailNameAt(), PhraseIDs);
}

tovel_result tovel_Phrases::fetchAllPhraseIDs(tovel_StringList& PhraseIDs) {
  if (getSite().empty()) return tovel_failure;
  const std::string& id = str.phrases.PhraseID;
  if (row_.scan().fetchAllNamedByOneKeySorted(row_.fields(), str.phrases.Site, getSite(), id, id, PhraseIDs) !=
      tovel_success)
    return tovel_failure;
  tovel_assert(PhraseIDs.size() > 0);
  return tovel_success;
}

tovel_result tovel_Phrases::fetchAllPhrases(tovel_StringMap& PhraseIDsAndPhrases) {
  if (getSite().empty()) return tovel_failure;
  if (row_.scan().fetchAllNamedByOneKeyPaired(row_.fields(), str.phrases.Site, getSite(), str.phrases.PhraseID,
                                               str.phrases.Phrase, PhraseIDsAndPhrases) != tovel_success)
    return tovel_failure;
  tovel_assert(PhraseIDsAndPhrases.size() > 0);
  return tovel_success;
}

// Matches the Context set and nothing wider: for a list's name, the phrases of "all lists" and
// "all sites" are left out, unlike in fetchApplicablePhraseIDs.
tovel_result tovel_Phrases::fetchAllPhraseIDsAndPhrases(tovel_StringMap& PhraseIDsAndPhrases) {
  if (getContext().empty() || getSite().empty()) return tovel_failure;
  if (row_.scan().fetchAllNamedByTwoKeyPaired(row_.fields(), str.phrases.Context, getContext(), str.phrases.Site,
                                               getSite(), str.phrases.PhraseID, str.phrases.Phrase,
                                               PhraseIDsAndPhrases) != tovel_success)
    return tovel_failure;
  tovel_assert(PhraseIDsAndPhrases.size() > 0);
  return tovel_success;
}

tovel_result tovel_Phrases::getAllFromContext(tovel_StringList& PhraseIDs) {
  if (getSite().empty() || getContext().empty()) return tovel_failure;
  TOVEL_TRACE("Finding all Phrases for Context: " + InQuotes(getContext()));
  return ids_in_scope(getContext(), PhraseIDs, &str.phrases.Site, getSite());
}

// Asks the table directly because ids_in_scope always has Context as its first column.
tovel_result tovel_Phrases::getAllFromAppliesTo(tovel_StringList& PhraseIDs) {
  if (getAppliesTo().empty() || getSite().empty()) return tovel_failure;
  TOVEL_TRACE("Finding all Phrases for AppliesTo: " + InQuotes(getAppliesTo()));
  const std::string& id = str.phrases.PhraseID;
  return row_.scan().fetchAllNamedByTwoKeySorted(row_.fields(), str.phrases.AppliesTo, getAppliesTo(),
                                                  str.phrases.Site, getSite(), id, id, PhraseIDs);
}
