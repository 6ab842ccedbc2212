/*
 * Fills the ctrylang table from the fixed list kCtryLangSeeds. MakeDefaultsForCtryLangTable walks
 * the list and hands each entry with its number to createNew, which tests the values and inserts
 * them as text through row_. One refused row makes the whole seeding report failure.
 */
#include "data/ctrylang.h"

#include "data/seed_lists.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/vocab.h"

const tovel_RowShape kCtryLangShape{
    "ctrylang",
    &tovel_Tablefields::ctrylang,
    {&str.ctrylang.CtryLangID, &str.ctrylang.Country, &str.ctrylang.Language, &str.ctrylang.Priority},
    0};

tovel_CtryLang::tovel_CtryLang() : row_(kCtryLangShape) {}

tovel_result tovel_CtryLang::createNew(const std::string& Country, const std::string& Language,
                                       const std::string& Priority, uint32_t Number) {
  if (Country.empty()) tovel_assertion_failed("os_string(Country).size() > 0", __FILE__, __LINE__);
  if (Language.empty()) tovel_assertion_failed("os_string(Language).size() > 0", __FILE__, __LINE__);
  if (!(String2ULong(Priority) > 0)) tovel_assertion_failed("String2ULong(Priority) > 0", __FILE__, __LINE__);
  if (!(String2ULong(Priority) < 10)) tovel_assertion_failed("String2ULong(Priority) < 10", __FILE__, __LINE__);
  return row_.insert({{str.ctrylang.CtryLangID, ULong2String(Number)},
                      {str.ctrylang.Country, Country},
                      {str.ctrylang.Language, Language},
                      {str.ctrylang.Priority, Priority}});
}

tovel_result tovel_CtryLang::MakeDefaultsForCtryLangTable() {
  bool all_ok = true;
  // Raised before use, so the first seed gets 1; a seed put in the middle of the list shifts the
  // numbers of those after it.
  uint32_t number = 0;
  for (const tovel_CtryLangSeed& seed : kCtryLangSeeds)
    TOVEL_SEEDED(createNew(seed.Country, seed.Language, seed.Priority, ++number), all_ok);
  return all_ok ? tovel_success : tovel_failure;
}
