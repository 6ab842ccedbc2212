/*
 * Keeps the people table through one tovel_Row: a person is created, found by name, by address or
 * by either with a password, and removed by name. The columns set on the object are the search
 * values, and a found row replaces them through load, after which updateDatabase has only later
 * edits to write. MakeDefaultsForPeopleTable writes the first administrator's row.
 */
#include "data/people.h"

#include "foundation/debug.h"
#include "foundation/vocab.h"

namespace {

const str_constants_people& str_columns = str.people;
const tovel_RowShape kPeopleShape{"people", &tovel_Tablefields::people, {TOVEL_PEOPLE_COLUMNS(TOVEL_COLUMN_NAME)},
                                  tovel_People::kName};
static_assert(tovel_People::kColumnCount == 12, "the people class carries 12 columns");

const char kTrue[] = "T";
const char kFalse[] = "F";

}  // namespace

tovel_People::tovel_People() : row_(kPeopleShape) {}

tovel_result tovel_People::getAll(tovel_StringMap& Fields) const {
  row_.get_all(Fields);
  return tovel_success;
}

tovel_result tovel_People::setAll(const tovel_StringMap& Fields) {
  row_.set_all(Fields, true);
  return tovel_success;
}

tovel_result tovel_People::VerifyFields() const { return MissingColumn().empty() ? tovel_success : tovel_failure; }

// Name is looked at before Site, so Name is reported when both are empty. An empty result means
// that both are given, which is how VerifyFields reads it.
std::string tovel_People::MissingColumn() const { return row_.first_empty({kName, kSite}); }

void tovel_People::clear() { row_.clear(); }

tovel_result tovel_People::createNew() {
  tovel_StringMap Fields;
  getAll(Fields);
  if (VerifyFields() != tovel_success) return tovel_failure;
  return row_.insert(Fields);
}

// The shared end of the three retrieve methods; forgetting the changes keeps a mere load from
// being written back.
void tovel_People::load(const tovel_StringMap& FieldValues) {
  setAll(FieldValues);
  row_.forget_changes();
}

tovel_result tovel_People::retrieveFromName() {
  TOVEL_KEY_GIVEN(row_);
  tovel_StringMap FieldValues;
  if (row_.find_row(str.people.Name, getName(), FieldValues) != tovel_success) return tovel_failure;
  load(FieldValues);
  return tovel_success;
}

tovel_result tovel_People::retrieveFromEmailAddr() {
  // An empty address is refused here, so it can never match a person stored without one.
  if (getEmailAddr().empty()) return tovel_failure;
  tovel_StringMap FieldValues;
  if (row_.find_row(str.people.EmailAddr, getEmailAddr(), FieldValues) != tovel_success) return tovel_failure;
  load(FieldValues);
  return tovel_success;
}

// The password is part of each search, so an unknown person and a wrong password give the caller
// the same failure. A search whose own name or address is empty is left out. The held columns are
// replaced only after a match.
tovel_result tovel_People::retrievePasswordAndNameOrEmail() {
  TOVEL_KEY_GIVEN(row_);
  if (getEmailAddr().empty()) tovel_assertion_failed("EmailAddr.size() > 0", __FILE__, __LINE__);
  // No stored row, not even one without a password, opens to an empty one.
  if (getPassword().empty()) return tovel_failure;
  tovel_StringMap FieldValues;
  // The address is the more specific login: a row that fits it wins over one
  // whose name fits.
  const bool found =
      (!getEmailAddr().empty() && row_.find_row(str.people.EmailAddr, getEmailAddr(), str.people.Password,
                                                getPassword(), FieldValues) == tovel_success) ||
      (!getName().empty() &&
       row_.find_row(str.people.Name, getName(), str.people.Password, getPassword(), FieldValues) == tovel_success);
  if (!found) return tovel_failure;
  load(FieldValues);
  return tovel_success;
}

tovel_result tovel_People::deleteFromName() {
  TOVEL_KEY_GIVEN(row_);
  return row_.delete_by(str.people.Name, getName());
}

tovel_result tovel_People::updateDatabase() { return row_.write_changed(); }

tovel_result tovel_People::fetchAllNames(tovel_StringList& AllPeople) {
  // Without a Site there is nothing to search by; fetchEveryName is the call that does not look at
  // it.
  if (getSite().empty()) return tovel_failure;
  const std::string& name = str.people.Name;
  if (row_.scan().fetchAllNamedByOneKeySorted(row_.fields(), str.people.Site, getSite(), name, name, AllPeople) !=
      tovel_success)
    return tovel_failure;
  tovel_assert(AllPeople.size() > 0);
  return tovel_success;
}

tovel_result tovel_People::fetchEveryName(tovel_StringList& AllPeople) {
  if (row_.scan().fetchAllOfOneColumn(row_.fields(), str.people.Name, AllPeople) != tovel_success)
    return tovel_failure;
  tovel_assert(AllPeople.size() > 0);
  return tovel_success;
}

tovel_result tovel_People::fetchAllNamesAndEmailAddr(tovel_StringMap& NamesAndEmailAddr) {
  if (row_.scan().fetchAllKeyValuePairs(row_.fields(), str.people.Name, str.people.EmailAddr, NamesAndEmailAddr) !=
      tovel_success)
    return tovel_failure;
  tovel_assert(NamesAndEmailAddr.size() > 0);
  return tovel_success;
}

tovel_result tovel_People::MakeDefaultsForPeopleTable(const std::string& password) {
  // Columns left from an earlier use of the object would otherwise be inserted with the new row.
  // The Name and Site set next are the two that createNew requires.
  clear();
  setName(str.people.Admin);
  setSite(str.people.all);
  setPassword(password);
  setServerAdm(kTrue);
  // The storage leaves a logical that a new row does not carry blank.
  setSiteAdmin(kFalse);
  const tovel_result retval = createNew();
  tovel_assert(retval == tovel_success);
  return retval;
}
