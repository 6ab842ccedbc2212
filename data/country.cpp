/*
 * Maintains country rows and answers which languages belong to a country. Setters fill one row
 * object, which the create, update and delete methods write from; a retrieval finds the row by
 * description or net code and loads the remaining columns into it. The language queries take the
 * country from the description currently held, so it must be set or retrieved before they are
 * called. They work on two further row objects, which supply tables and field lists, and leave the
 * country columns alone.
 */
#include "data/country.h"

#include "data/ctrylang.h"
#include "data/language.h"
#include "data/listing.h"
#include "data/seed_lists.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"

namespace {

// Four things share this column order: the shape, the index constants, the trace names and the
// value array in the second createNew. Adding or moving a column means changing them all, since
// loops run over the shape's column count and index the others with it.
const tovel_RowShape kCountryShape{
    "country",
    &tovel_Tablefields::country,
    {&str.country.Desc, &str.country.DescLong, &str.country.DescNative, &str.country.NetCode},
    0};
constexpr size_t kDesc = 0, kDescLong = 1, kDescNative = 2, kNetCode = 3;
const char* const kTraceNames[] = {"Country::Desc = ", "Country::DescLong = ", "Country::DescNative = ",
                                   "Country::NetCode = "};

const std::string kPrimaryPriority = "1";

}  // namespace

tovel_Country::tovel_Country() : ctrylang_(kCtryLangShape), row_(kCountryShape), language_(kLanguageShape) {}

// The trace name is passed separately from the column, so callers must take it from the same index
// or the trace will name the wrong column.
tovel_result tovel_Country::set(size_t column, const char* trace_name, const std::string& value) {
  TOVEL_TRACE(trace_name + InQuotes(value));
  row_.assign(column, value);
  return tovel_success;
}

tovel_result tovel_Country::setDesc(const std::string& Desc) { return set(kDesc, kTraceNames[kDesc], Desc); }
tovel_result tovel_Country::setDescLong(const std::string& DescLong) {
  return set(kDescLong, kTraceNames[kDescLong], DescLong);
}
tovel_result tovel_Country::setDescNative(const std::string& DescNative) {
  return set(kDescNative, kTraceNames[kDescNative], DescNative);
}
tovel_result tovel_Country::setNetCode(const std::string& NetCode) {
  return set(kNetCode, kTraceNames[kNetCode], NetCode);
}

const std::string& tovel_Country::getDesc() const { return row_.value(kDesc); }
const std::string& tovel_Country::getDescLong() const { return row_.value(kDescLong); }
const std::string& tovel_Country::getDescNative() const { return row_.value(kDescNative); }
const std::string& tovel_Country::getNetCode() const { return row_.value(kNetCode); }

tovel_result tovel_Country::getAll(tovel_StringMap& Fields) const {
  row_.get_all(Fields);
  return tovel_success;
}

// A partial map blanks what it leaves out. With only a NetCode entry of "de", Desc keeps its
// earlier value, NetCode becomes "de", and DescLong and DescNative become empty.
tovel_result tovel_Country::setAll(const tovel_StringMap& Fields) {
  auto desc = Fields.find(str.country.Desc);
  if (desc != Fields.end() && !desc->second.empty()) setDesc(desc->second);
  for (size_t column : {kDescLong, kDescNative, kNetCode}) {
    auto entry = Fields.find(*kCountryShape.columns[column]);
    set(column, kTraceNames[column], entry == Fields.end() ? std::string() : entry->second);
  }
  return tovel_success;
}

tovel_result tovel_Country::VerifyFields() const { return MissingColumn().empty() ? tovel_success : tovel_failure; }

std::string tovel_Country::MissingColumn() const { return row_.first_empty({kDesc, kDescLong, kDescNative, kNetCode}); }

tovel_result tovel_Country::clear() {
  row_.clear();
  return tovel_success;
}

// Because the check comes first, a country with any empty column is refused before anything is
// written.
tovel_result tovel_Country::createNew() {
  if (VerifyFields() != tovel_success) return tovel_failure;
  tovel_StringMap Fields;
  getAll(Fields);
  return row_.insert(Fields);
}

tovel_result tovel_Country::createNew(const std::string& Desc, const std::string& DescLong,
                                      const std::string& DescNative, const std::string& NetCode) {
  // Set without tracing: the seeding of 180 rows writes no trace line.
  const std::string* values[] = {&Desc, &DescLong, &DescNative, &NetCode};
  // Goes straight to the row object, since the setters would trace four lines for each seed.
  for (size_t column = 0; column < kCountryShape.columns.size(); ++column) row_.assign(column, *values[column]);
  tovel_StringMap Fields;
  row_.get_all(Fields, true);
  return row_.insert(Fields);
}

// The searched column is skipped when loading, so it keeps the caller's spelling: a search for
// "DE" that finds "de" leaves "DE" in the object. The other columns go through set, which marks
// them changed, so the marks are dropped at the end; otherwise the next update would write back
// values nobody altered. Nothing is loaded when the search fails. The row's own values are handed
// back for the caller to compare.
tovel_result tovel_Country::retrieve_by(size_t by, tovel_StringMap& FieldValues) {
  if (row_.find_row(*kCountryShape.columns[by], row_.value(by), FieldValues) != tovel_success)
    return tovel_failure;
  for (size_t column = 0; column < kCountryShape.columns.size(); ++column)
    if (column != by) set(column, kTraceNames[column], FieldValues[*kCountryShape.columns[column]]);
  row_.forget_changes();
  return tovel_success;
}

tovel_result tovel_Country::retrieveFromDesc() {
  tovel_assert(getDesc().size() > 0);
  const std::string Desc = getDesc();
  tovel_StringMap FieldValues;
  if (retrieve_by(kDesc, FieldValues) != tovel_success) return tovel_failure;
  // Both sides are raised to upper case because the table search may return a row whose letter
  // case differs from the value set.
  if (ToUpperCase(FieldValues[str.country.Desc]) != ToUpperCase(Desc))
    tovel_assertion_failed("ToUpperCase(FieldValues[str.Country.Desc]) == ToUpperCase(Desc)", __FILE__, __LINE__);
  return tovel_success;
}

tovel_result tovel_Country::retrieveFromNetCode() {
  const std::string NetCode = getNetCode();
  if (NetCode.empty()) {
    // Without this the object would still stand on a row retrieved earlier, and an update after
    // the failure could write into it.
    row_.leave_row();
    return tovel_failure;
  }
  tovel_StringMap FieldValues;
  if (retrieve_by(kNetCode, FieldValues) != tovel_success) return tovel_failure;
  // A row with a different code is only notified; its columns are already loaded and the method
  // still succeeds.
  if (ToUpperCase(FieldValues[str.country.NetCode]) != ToUpperCase(NetCode))
    TOVEL_NOTIFY("Couldn't match net code: " + NetCode);
  return tovel_success;
}

// Called without true, unlike the config table's update, so it relies on the change marks that the
// setters leave.
tovel_result tovel_Country::updateDatabase() { return row_.write_changed(); }

// The row is looked up by the description held, so no retrieval is needed first. After a retrieval
// by net code, the description is the loaded one.
tovel_result tovel_Country::deleteFromDesc() {
  tovel_assert(getDesc().size() > 0);
  return row_.delete_by(str.country.Desc, getDesc());
}

// The reader carries the position of the row found from the search to the field fetch, so both
// must use the same one. When the country has no row with priority 1, Language is left as the
// caller passed it.
tovel_result tovel_Country::getPrimaryLanguage(std::string& Language) {
  tovel_assert(getDesc().size() > 0);
  tovel_Table& table = ctrylang_.table();
  tovel_Table_Reader reader(table);
  if (table.findOneByTwoKeys(ctrylang_.fields(), str.ctrylang.Country, getDesc(), str.ctrylang.Priority,
                             kPrimaryPriority, reader) != tovel_success)
    return tovel_failure;
  return table.fetchNamedField(str.ctrylang.Language, Language, reader);
}

// Two calls decide the result. For a country without languages the scan fails but the row count
// succeeds, giving success; when the table cannot be read, the count fails too and that failure is
// returned. The number counted is not used.
tovel_result tovel_Country::getAllLanguages(tovel_StringList& Languages) {
  tovel_assert(getDesc().size() > 0);
  tovel_Table& table = ctrylang_.table();
  if (table.fetchAllNamedByOneKeySorted(ctrylang_.fields(), str.ctrylang.Country, getDesc(), str.ctrylang.Priority,
                                        str.ctrylang.Language, Languages) == tovel_success)
    return tovel_success;
  // The scan reports a country without rows as a failure; a country may
  // have no languages (the generic codes), so that is success with none,
  // as long as the table itself answers.
  uint32_t rows = 0;
  return table.GetTotalNumberOfRowsInTable(rows);
}

// A failed scan is returned to the caller here, whereas getLanguageListEngNat reports it by an
// assertion line and still succeeds.
tovel_result tovel_Country::getLanguageList(tovel_StringList& Languages) {
  return language_.table().fetchAllOfOneColumn(language_.fields(), str.language.Desc, Languages);
}

tovel_result tovel_Country::getLanguageListEngNat(tovel_StringMap& Languages) {
  tovel_result retval = language_.table().fetchAllKeyValuePairs(language_.fields(), str.language.Desc,
                                                               str.language.DescNativ, Languages);
  return TOVEL_ALWAYS_LISTED(retval, Languages, "Languages.size() > 1");
}

// The whole-table scans below move the country table's cursor, so the
// object no longer stands on the row an update would write.
tovel_result tovel_Country::fetchAllCountries(tovel_StringList& AllCountries) {
  row_.leave_row();
  tovel_result retval = row_.scan().fetchAllOfOneColumn(row_.fields(), str.country.Desc, AllCountries);
  return TOVEL_ALWAYS_LISTED(retval, AllCountries, "AllCountries.size() > 1");
}

tovel_result tovel_Country::fetchAllCountriesAndDescriptions(tovel_StringMap& CountriesAndDescriptions) {
  row_.leave_row();
  tovel_result retval = row_.scan().fetchAllKeyValuePairs(row_.fields(), str.country.Desc, str.country.DescNative,
                                                          CountriesAndDescriptions);
  return TOVEL_ALWAYS_LISTED(retval, CountriesAndDescriptions, "CountriesAndDescriptions.size() > 1");
}

// The native name is the map key, so countries that share one native name take up a single entry,
// and the map can be smaller than the table.
tovel_result tovel_Country::fetchAllDescriptionsAndCountries(tovel_StringMap& DescriptionsAndCountries) {
  row_.leave_row();
  tovel_result retval = row_.scan().fetchAllKeyValuePairs(row_.fields(), str.country.DescNative, str.country.Desc,
                                                          DescriptionsAndCountries);
  return TOVEL_ALWAYS_LISTED(retval, DescriptionsAndCountries, "DescriptionsAndCountries.size() > 1");
}

// A seed that fails does not stop the ones after it. Nothing here looks for countries already
// stored, so this is meant for an empty table. The final clear keeps the last seed's texts from
// staying in the object.
tovel_result tovel_Country::MakeDefaultsForCountryTable() {
  bool all_ok = true;
  for (const tovel_CountrySeed& seed : kCountrySeeds)
    TOVEL_SEEDED(createNew(seed.Desc, seed.DescLong, seed.DescNative, seed.NetCode), all_ok);
  clear();
  return all_ok ? tovel_success : tovel_failure;
}
