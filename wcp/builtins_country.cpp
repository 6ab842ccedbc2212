// The Country family of built-ins: the country table (create, update, read
// by name or by net code, list, delete) and the language lists that the web
// interface offers for the choice of a document's language. The Update steps
// and the readers write their failures without the leading "a".
#include "data/country.h"
#include "foundation/vocab.h"
#include "wcp/builtin_rows.h"
#include "wcp/interpreter.h"

namespace {

const char kObject[] = "Country";
// With bare false, texts made through this family begin with aCountry::, as in "aCountry::setAll()
// failed". Here only CountryCreate uses it; the other methods take their texts from failed_bare,
// giving "Country::setAll() failed".
const WcpRowFamily<tovel_Country> kCountry{kObject, false, str.country.Desc, &tovel_Country::setDesc,
                                           &tovel_Country::retrieveFromDesc, &tovel_Country::deleteFromDesc};

std::string failed_bare(const char* operation) { return WcpOperationFailedBare(kObject, operation); }

// %h = &CountryAttribs(desc) and %h = &CountryAttNetCode(code): one country's columns.
void country_attribs(WCPYaccClass& wcp, const char* missing, tovel_result (tovel_Country::*set)(const std::string&),
                     const char* set_name, tovel_result (tovel_Country::*retrieve)()) {
  // Clears both the assoc and the array of the target's name before anything can fail, so after an
  // error the script finds no columns of an earlier country.
  wcp.EmptyTargetAssoc(true);
  const std::string key = wcp.TargetArgument(1);
  if (key.empty()) return wcp.SetError(missing);
  tovel_Country aCountry;
  if ((aCountry.*set)(key) != tovel_success) return wcp.SetError(failed_bare(set_name));
  // The text is fixed and does not follow the retrieve argument, so a failed lookup by net code
  // also reads "Country::retrieveFromDesc() failed".
  if ((aCountry.*retrieve)() != tovel_success) return wcp.SetError(failed_bare("retrieveFromDesc"));
  tovel_StringMap columns;
  if (aCountry.getAll(columns) != tovel_success) return wcp.SetError(failed_bare("getAll"));
  wcp.FillTargetAssoc(columns);
  wcp.Succeed();
}

}  // namespace

void WCPYaccClass::CountryCreate() {
  tovel_Country aCountry;
  // On false WcpCreateRow has already set the error, so there is nothing left to report here.
  if (WcpCreateRow(*this, kCountry, aCountry, true)) Succeed(True);
}

// Follows the same steps as WcpUpdateRow but writes its own texts. The row is loaded by its
// description first, then overwritten from the copy and saved, so a country that cannot be loaded
// is never created by an update.
void WCPYaccClass::CountryUpdate() {
  const std::string name = CallVariable(1);
  tovel_StringMap copy = CopyAssoc(name);
  // Indexing adds an empty element to the copy when the key is missing. That does no harm, since
  // the empty check returns before the copy is used.
  const std::string desc = copy[str.country.Desc];
  if (desc.empty()) return SetError(WcpMissingKeyElement(name, str.country.Desc));
  tovel_Country aCountry;
  if (aCountry.setDesc(desc) != tovel_success) return SetError(failed_bare("setDesc"));
  // The reported name differs from the method called, as it does in CountryAll with
  // fetchAllTitles. Look for the text, not the method name, when tracing such an error.
  if (aCountry.retrieveFromDesc() != tovel_success) return SetError(failed_bare("retrieveFromTitle"));
  if (aCountry.setAll(copy) != tovel_success) return SetError(failed_bare("setAll"));
  if (aCountry.updateDatabase() != tovel_success) return SetError(failed_bare("updateDatabase"));
  Succeed(True);
}

void WCPYaccClass::CountryAll() {
  EmptyTargetArray();
  tovel_StringList countries;
  if (tovel_Country().fetchAllCountries(countries) != tovel_success) return SetError(failed_bare("fetchAllTitles"));
  FillTargetArray(countries);
  Succeed();
}

// Empties only the assoc; an array of the same name keeps its contents, unlike in country_attribs.
void WCPYaccClass::CountryEngNat() {
  EmptyTargetAssoc(false);
  tovel_StringMap names;
  if (tovel_Country().fetchAllCountriesAndDescriptions(names) != tovel_success)
    return SetError(failed_bare("fetchAllCountriesAndDescriptions"));
  FillTargetAssoc(names);
  Succeed();
}

// Gives the languages as an array, numbered from 0 in the order delivered. CountryLangListEngNat
// fills an assoc instead.
void WCPYaccClass::CountryLangList() {
  EmptyTargetArray();
  tovel_StringList languages;
  if (tovel_Country().getLanguageList(languages) != tovel_success) return SetError(failed_bare("getLanguageList"));
  FillTargetArray(languages);
  Succeed();
}

void WCPYaccClass::CountryLangListEngNat() {
  EmptyTargetAssoc(false);
  tovel_StringMap names;
  if (tovel_Country().getLanguageListEngNat(names) != tovel_success)
    return SetError(failed_bare("getLanguageListEngNat"));
  FillTargetAssoc(names);
  Succeed();
}

void WCPYaccClass::CountryAttribs() {
  // Setter and retriever must belong to the same column, because the retriever looks up by what
  // the setter stored. The name in quotes only serves the error text.
  country_attribs(*this, "Must provide a description.", &tovel_Country::setDesc, "setDesc",
                  &tovel_Country::retrieveFromDesc);
}

void WCPYaccClass::CountryAttNetCode() {
  // The lookup by code is reported under the name the web interface knows.
  country_attribs(*this, "Must provide a net code.", &tovel_Country::setNetCode, "setNetCode",
                  &tovel_Country::retrieveFromNetCode);
}

// The language is returned as the value of the call through Succeed, so the argument is read with
// CallArgument and no target is emptied. The description is set without loading the row first.
void WCPYaccClass::CountryPrimLang() {
  const std::string desc = CallArgument(1);
  if (desc.empty()) return SetError("Must provide a desc.");
  tovel_Country aCountry;
  if (aCountry.setDesc(desc) != tovel_success) return SetError(failed_bare("setDesc"));
  std::string language;
  if (aCountry.getPrimaryLanguage(language) != tovel_success) return SetError(failed_bare("getPrimaryLanguage"));
  Succeed(language);
}

void WCPYaccClass::CountryLanguages() {
  // Emptied before the argument is checked, so a call without a country name also leaves an empty
  // array.
  EmptyTargetArray();
  const std::string desc = TargetArgument(1);
  if (desc.empty()) return SetError("Must specify a country name.");
  tovel_Country aCountry;
  if (aCountry.setDesc(desc) != tovel_success) return SetError(failed_bare("setDesc"));
  tovel_StringList languages;
  if (aCountry.getAllLanguages(languages) != tovel_success) return SetError(failed_bare("getAllLanguages"));
  FillTargetArray(languages);
  Succeed();
}

// Spelled out instead of using WcpDeleteRow, which with kCountry would report
// "aCountry::deleteFromDesc() failed" where this gives the text without the leading a.
void WCPYaccClass::CountryDelete() {
  const std::string desc = CallArgument(1);
  if (desc.empty()) return SetError("Must provide a country name.");
  tovel_Country aCountry;
  if (aCountry.setDesc(desc) != tovel_success) return SetError(failed_bare("setDesc"));
  if (aCountry.deleteFromDesc() != tovel_success) return SetError(failed_bare("deleteFromDesc"));
  Succeed(True);
}
