// The built-in seed lists of the language, country and ctrylang tables, in
// the order a new database receives them. The tables are data only; the
// seeders of tovel_Language, tovel_Country and tovel_CtryLang write them.
#pragma once

#include <array>

struct tovel_LanguageSeed {
  const char* Desc;
  const char* DescNativ;
};

struct tovel_CountrySeed {
  const char* Desc;
  const char* DescLong;
  const char* DescNative;
  const char* NetCode;  // lower case; empty for the one country without a code
};

struct tovel_CtryLangSeed {
  const char* Country;
  const char* Language;
  const char* Priority;  // 1 is the country's primary language
};

extern const std::array<tovel_LanguageSeed, 119> kLanguageSeeds;
extern const std::array<tovel_CountrySeed, 180> kCountrySeeds;
extern const std::array<tovel_CtryLangSeed, 303> kCtryLangSeeds;
