// tovel_Country: the row class of the country table (Desc, the key; DescLong;
// DescNative; NetCode, the Internet top-level code), which also reads the
// ctrylang and language tables: a country's languages by priority, and the
// language lists. The best-document lookup goes from an address's net code
// to a country and its languages; the web interface's country family creates,
// changes and deletes countries. Links are by name only: deleting a country
// leaves its ctrylang rows. An update writes into the row that this object's
// last retrieve or create stands on. The lists of whole tables always succeed
// with what they fetched (assertion lines for a failed query or fewer than
// two rows).
#pragma once

#include <string>

#include "data/row.h"

class tovel_Country {
 public:
  tovel_Country();

  // Each traces the value (debug switch on) and marks the column changed.
  tovel_result setDesc(const std::string& Desc);
  tovel_result setDescLong(const std::string& DescLong);
  tovel_result setDescNative(const std::string& DescNative);
  tovel_result setNetCode(const std::string& NetCode);
  const std::string& getDesc() const;
  const std::string& getDescLong() const;
  const std::string& getDescNative() const;
  const std::string& getNetCode() const;

  // The non-empty columns. Always success.
  tovel_result getAll(tovel_StringMap& Fields) const;
  // Desc from a non-empty "Desc" entry; the other three always (absent is empty).
  tovel_result setAll(const tovel_StringMap& Fields);
  // All four columns non-empty.
  tovel_result VerifyFields() const;
  // The name of the first required column that is empty; "" when none is.
  std::string MissingColumn() const;
  tovel_result clear();

  // Inserts the four columns after VerifyFields; no look for an existing Desc.
  tovel_result createNew();
  // Inserts the four texts without any check (the seed rows: one has no NetCode).
  tovel_result createNew(const std::string& Desc, const std::string& DescLong, const std::string& DescNative,
                         const std::string& NetCode);
  // Loads the country named by Desc (Desc keeps the value set).
  tovel_result retrieveFromDesc();
  // Loads the country of NetCode, found whatever its letter case (NetCode
  // keeps the value set); an empty code fails without a search.
  tovel_result retrieveFromNetCode();
  tovel_result updateDatabase();
  tovel_result deleteFromDesc();

  // The Language of the country's Priority 1 row.
  tovel_result getPrimaryLanguage(std::string& Language);
  // The country's languages by ascending Priority; a country without
  // ctrylang rows gives none, with success.
  tovel_result getAllLanguages(tovel_StringList& Languages);
  // Every language's English name, in index order (the scan's result).
  tovel_result getLanguageList(tovel_StringList& Languages);
  tovel_result getLanguageListEngNat(tovel_StringMap& Languages);
  tovel_result fetchAllCountries(tovel_StringList& AllCountries);
  // Desc -> DescNative, and the reverse.
  tovel_result fetchAllCountriesAndDescriptions(tovel_StringMap& CountriesAndDescriptions);
  tovel_result fetchAllDescriptionsAndCountries(tovel_StringMap& DescriptionsAndCountries);

  // The 180 seed countries; failure when one could not be written.
  tovel_result MakeDefaultsForCountryTable();

 private:
  // Finds the row by column `by` and loads the other columns through their setters.
  tovel_result retrieve_by(size_t by, tovel_StringMap& FieldValues);
  tovel_result set(size_t column, const char* trace_name, const std::string& value);

  tovel_Row ctrylang_;
  tovel_Row row_;
  tovel_Row language_;
};
