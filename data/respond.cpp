/*
 * Stores and looks up auto-responders through one row buffer, whose Site and EmailAddr also act as
 * the search values of the listings. Creates, changes and deletes only mark the row object as
 * changed; the refresh of the command addresses waits for the destructor, so several changes
 * through one object cost one refresh. Until then the refresh for those changes has not run.
 */
#include "data/respond.h"

#include "data/cache.h"
#include "data/numbered_row.h"
#include "foundation/debug.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"

namespace {

const str_constants_respond& str_columns = str.respond;
const tovel_RowShape kRespondShape{"respond", &tovel_Tablefields::respond,
                                   {TOVEL_RESPOND_COLUMNS(TOVEL_COLUMN_NAME)}, tovel_Respond::kRespondID};

// Without a Cache this fails, and the destructor asserts success, so an object that changed a row
// needs the Cache to exist when it is destroyed, unless RefreshAfterChange points elsewhere.
tovel_result refresh_command_addresses() {
  return Cache != nullptr ? Cache->refreshCommandAddresses() : tovel_failure;
}

}  // namespace

tovel_result (*tovel_Respond::RefreshAfterChange)() = refresh_command_addresses;

tovel_Respond::tovel_Respond() : row_(kRespondShape) {}

tovel_Respond::~tovel_Respond() {
  // An object that only read, or whose row counts as unchanged, skips the refresh.
  if (!row_.row_changed()) return;
  tovel_result retval = RefreshAfterChange();
  tovel_assert(retval == tovel_success);
}

tovel_result tovel_Respond::getAll(tovel_StringMap& Fields) const {
  row_.get_all(Fields);
  return tovel_success;
}

tovel_result tovel_Respond::setAll(const tovel_StringMap& Fields) {
  row_.set_all(Fields, true);
  return tovel_success;
}

// The columns a responder is stored only with; createNew draws the RespondID.
constexpr std::initializer_list<size_t> kRespondRequired{tovel_Respond::kRespondID, tovel_Respond::kEmailAddr,
                                                         tovel_Respond::kDocTitle};

tovel_result tovel_Respond::VerifyFields() const {
  return RowHasColumns(row_, kRespondRequired) ? tovel_success : tovel_failure;
}

// On a new object this names RespondID first, although createNew would draw it; the answer tells
// more after a create was tried.
std::string tovel_Respond::MissingColumn() const { return row_.first_empty(kRespondRequired); }

void tovel_Respond::clear() { row_.clear(); }

tovel_result tovel_Respond::createNew() { return CreateNumberedRow(row_, kRespondRequired); }

tovel_result tovel_Respond::retrieveFromRespondID() {
  return RetrieveNumberedRow(row_, "FieldValues[str.Respond.RespondID] == RespondID");
}

tovel_result tovel_Respond::deleteFromRespondID() { return DeleteNumberedRow(row_); }

tovel_result tovel_Respond::updateDatabase() { return row_.write_changed(); }

tovel_result tovel_Respond::fetchAllRespondIDs(tovel_StringList& RespondIDs) {
  if (row_.scan().fetchAllOfOneColumn(row_.fields(), str.respond.RespondID, RespondIDs) != tovel_success)
    return tovel_failure;
  tovel_assert(RespondIDs.size() > 0);
  return tovel_success;
}

tovel_result tovel_Respond::fetchAllRespond(tovel_StringMap& RespondIDsAndEmailAddr) {
  if (row_.scan().fetchAllKeyValuePairs(row_.fields(), str.respond.RespondID, str.respond.EmailAddr,
                                         RespondIDsAndEmailAddr) != tovel_success)
    return tovel_failure;
  tovel_assert(RespondIDsAndEmailAddr.size() > 0);
  return tovel_success;
}

// An empty Site is not refused here but passed on as the value to look for; getAllIDTextByList
// adds that check and otherwise gives the same result.
tovel_result tovel_Respond::getAllIDTextBySite(tovel_StringMap& RespondIDsAndText) {
  if (row_.scan().fetchAllNamedByOneKeyPaired(row_.fields(), str.respond.Site, getSite(), str.respond.RespondID,
                                               str.respond.EmailAddr, RespondIDsAndText) != tovel_success)
    return tovel_failure;
  tovel_assert(RespondIDsAndText.size() > 0);
  return tovel_success;
}

tovel_result tovel_Respond::getAllIDTextByList(tovel_StringMap& RespondIDsAndText) {
  if (getSite().empty()) return tovel_failure;
  return getAllIDTextBySite(RespondIDsAndText);
}

// The ids are added behind those already in the list, so a caller that wants the first responder
// of the address must pass an empty list.
tovel_result tovel_Respond::getAllFromEmailAddr(tovel_StringList& RespondIDs) {
  if (getEmailAddr().empty()) return tovel_failure;
  TOVEL_TRACE("Finding all Respond for EmailAddr: " + InQuotes(getEmailAddr()));
  // RespondID order: the responder handler answers with the first one.
  return row_.scan().fetchAllNamedByOneKeySorted(row_.fields(), str.respond.EmailAddr, getEmailAddr(),
                                                  str.respond.RespondID, str.respond.RespondID, RespondIDs);
}
