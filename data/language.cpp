/*
 * Holds the two names of one language and uses them as search keys and as the values of a new row.
 * Both retrieve methods go through retrieve_by, which searches by one name and fills in the other.
 * createNew passes the held names to createNewRow, which works from its arguments alone, so
 * seeding uses it too. The four listings pass their outcome through TOVEL_ALWAYS_LISTED, so a
 * caller learns from the list's contents, not from the result, whether rows came back.
 */
#include "data/language.h"

#include "data/seed_lists.h"
#include "foundation/conversions.h"
#include "data/listing.h"
#include "foundation/debug.h"
#include "foundation/vocab.h"

// Stands outside the unnamed namespace because other classes read it. A const object is local to
// its file by default; the extern declaration in the header, included above, gives it external
// linkage.
const tovel_RowShape kLanguageShape{"language", &tovel_Tablefields::language,
                                    {&str.language.Desc, &str.language.DescNativ}, 0};

namespace {

// Positions in kLanguageShape.columns, which must keep the same order.
constexpr size_t kDesc = 0, kDescNativ = 1;

}  // namespace

tovel_Language::tovel_Language() : row_(kLanguageShape) {}

tovel_result tovel_Language::setDesc(const std::string& Desc) {
  // The false keeps the column from being marked changed.
  row_.assign(kDesc, Desc, false);
  return tovel_success;
}

tovel_result tovel_Language::setDescNative(const std::string& DescNative) {
  row_.assign(kDescNativ, DescNative, false);
  return tovel_success;
}

const std::string& tovel_Language::getDesc() const { return row_.value(kDesc); }
const std::string& tovel_Language::getDescNative() const { return row_.value(kDescNativ); }

tovel_result tovel_Language::VerifyFields() const {
  if (getDesc().empty()) tovel_assertion_failed("getDesc().size()>0", __FILE__, __LINE__);
  if (getDescNative().empty()) tovel_assertion_failed("getDescNative().size()>0", __FILE__, __LINE__);
  return tovel_success;
}

tovel_result tovel_Language::createNew() {
  // The result is not tested because it is always success: an empty name is reported and the
  // insert is still tried.
  VerifyFields();
  return createNewRow(getDesc(), getDescNative());
}

tovel_result tovel_Language::createNewRow(const std::string& Desc, const std::string& DescNative) {
  return row_.insert({{str.language.Desc, Desc}, {str.language.DescNativ, DescNative}});
}

tovel_result tovel_Language::retrieveFromDesc() {
  return retrieve_by(kDesc, "ToUpperCase(FieldValues[str.Language.Desc]) == ToUpperCase(Desc)");
}

tovel_result tovel_Language::retrieveFromDescNative() {
  return retrieve_by(kDescNativ, "ToUpperCase(FieldValues[str.Language.DescNativ]) == ToUpperCase(DescNative)");
}

tovel_result tovel_Language::retrieve_by(size_t by, const char* mismatch) {
  // Searching by position 0 (Desc) loads position 1 (DescNativ), and the reverse.
  const size_t other = by == kDesc ? kDescNativ : kDesc;
  const std::string& by_column = *kLanguageShape.columns[by];
  tovel_StringMap FieldValues;
  // On failure the other name is not assigned, so it may still belong to an earlier language.
  if (row_.find_row(by_column, row_.value(by), FieldValues) != tovel_success) {
    tovel_assertion_failed("retval == tovel_success", __FILE__, __LINE__);
    return tovel_failure;
  }
  // Letter case is ignored: a search for "german" accepts a row with "German". A real mismatch
  // writes the caller's condition text and the other name is loaded all the same.
  if (ToUpperCase(FieldValues[by_column]) != ToUpperCase(row_.value(by))) tovel_assertion_failed(mismatch, __FILE__, __LINE__);
  // The name searched by keeps the caller's spelling; it is not replaced by the stored one.
  row_.assign(other, FieldValues[*kLanguageShape.columns[other]], false);
  return tovel_success;
}

tovel_result tovel_Language::fetchAllDesc(tovel_StringList& AllDesc) {
  tovel_result retval = row_.scan().fetchAllOfOneColumn(row_.fields(), str.language.Desc, AllDesc);
  return TOVEL_ALWAYS_LISTED(retval, AllDesc, "AllDesc.size() > 1");
}

tovel_result tovel_Language::fetchAllDescNative(tovel_StringList& AllDescNative) {
  tovel_result retval = row_.scan().fetchAllOfOneColumn(row_.fields(), str.language.DescNativ, AllDescNative);
  return TOVEL_ALWAYS_LISTED(retval, AllDescNative, "AllDescNative.size() > 1");
}

tovel_result tovel_Language::fetchAllDescAndDescNative(tovel_StringMap& DescAndDescNative) {
  tovel_result retval = row_.scan().fetchAllKeyValuePairs(row_.fields(), str.language.Desc, str.language.DescNativ,
                                                          DescAndDescNative);
  return TOVEL_ALWAYS_LISTED(retval, DescAndDescNative, "DescAndDescNative.size() > 1");
}

tovel_result tovel_Language::fetchAllDescNativeAndDesc(tovel_StringMap& DescNativeAndDesc) {
  // The same pairs turned round, with the native name as the map's key.
  tovel_result retval = row_.scan().fetchAllKeyValuePairs(row_.fields(), str.language.DescNativ, str.language.Desc,
                                                          DescNativeAndDesc);
  return TOVEL_ALWAYS_LISTED(retval, DescNativeAndDesc, "DescNativeAndDesc.size() > 1");
}

tovel_result tovel_Language::MakeDefaultsForLanguageTable() {
  bool all_ok = true;
  // Each pair goes in as arguments, so the names set in this object stay as they were.
  for (const tovel_LanguageSeed& seed : kLanguageSeeds) TOVEL_SEEDED(createNewRow(seed.Desc, seed.DescNativ), all_ok);
  return all_ok ? tovel_success : tovel_failure;
}
