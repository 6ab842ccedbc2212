// The best-language lookup of a document and the process-wide document cache
// in front of it. The cache is guarded by DocCacheLock, which is never held
// across a storage call: the lookup, the table reads of a miss and the save
// are three steps, and a save is dropped when the cache was emptied between
// the miss and the save (the generation moved), so a change is never hidden
// by an answer read before it.
#include <map>

#include "data/country.h"
#include "data/docs.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/semaphores.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"

namespace {

constexpr size_t kLongestNetCode = 50;
const std::string kLastChoice = "English";

struct doc_cache {
  std::map<std::string, tovel_StringMap> entries;  // title + "-" + net code -> the twelve columns
  uint32_t hits = 0;
  uint32_t misses = 0;
  uint64_t generation = 0;  // moved by every emptying
};

doc_cache DocCache;

os_critical_section& doc_cache_lock() { return bank_lock(&tovel_Semaphores::DocCacheLock); }

std::string cache_key(const std::string& title, const std::string& net_code) { return title + "-" + net_code; }

}  // namespace

tovel_result tovel_Docs::ExtractNetCode(const std::string& Text, std::string& Code) {
  const size_t dot = Text.rfind('.');
  if (dot == std::string::npos || dot + 1 == Text.size()) return tovel_failure;
  Code = Text.substr(dot + 1, kLongestNetCode);
  return tovel_success;
}

tovel_result tovel_Docs::getCachedBestDocumentForTopDomain(const std::string& Title, const std::string& Address) {
  std::string code;
  ExtractNetCode(Address, code);
  return CachedDocLookup(Title, code);
}

tovel_result tovel_Docs::CachedDocLookup(const std::string& Title, const std::string& NetCode) {
  tovel_StringMap cached;
  {
    semaphore_lock guard(doc_cache_lock());
    auto entry = DocCache.entries.find(cache_key(Title, NetCode));
    if (entry == DocCache.entries.end()) {
      ++DocCache.misses;
      miss_generation_ = DocCache.generation;
      return tovel_failure;
    }
    ++DocCache.hits;
    cached = entry->second;
  }
  setAll(cached);
  // The handle may stand on another document's row: an update after a hit
  // positions on this document's DocID first.
  row_.leave_row();
  return tovel_success;
}

tovel_result tovel_Docs::CachedDocSave(const std::string& Title, const std::string& NetCode) {
  tovel_StringMap columns;
  getAll(columns);
  semaphore_lock guard(doc_cache_lock());
  if (DocCache.generation != miss_generation_) return tovel_failure;
  DocCache.entries[cache_key(Title, NetCode)] = std::move(columns);
  return tovel_success;
}

void tovel_Docs::CachedDocEraseAll() {
  semaphore_lock guard(doc_cache_lock());
  DocCache.entries.clear();
  ++DocCache.generation;
}

std::string tovel_Docs::getStats() {
  semaphore_lock guard(doc_cache_lock());
  const uint64_t lookups = uint64_t{DocCache.hits} + DocCache.misses;
  std::string report = "Doc info total lookups: " + std::to_string(lookups) + "\n";
  report += "Doc info cached lookups: " + ULong2String(DocCache.hits) + "\n";
  if (DocCache.misses != 0)
    report += "Doc info cache speed up: " + std::to_string(uint64_t{DocCache.hits} * 100 / lookups) + "%\n";
  report += "Doc info cache size: " + std::to_string(DocCache.entries.size()) + " items\n";
  return report;
}

void tovel_Docs::candidate_languages(const std::string& Address, tovel_StringList& languages,
                                     std::string& save_code) {
  std::string code;
  if (ExtractNetCode(Address, code) == tovel_success) {
    tovel_Country country;
    country.setNetCode(code);
    if (country.retrieveFromNetCode() == tovel_success) {
      country.getAllLanguages(languages);
      // Only a code that names a country gets an entry of its own; every
      // other code has the candidates of no code and shares its entry.
      save_code = code;
    } else {
      TOVEL_TRACE("Unable to find country with netcode: " + code + " for domain: '" + Address + "'");
    }
  }
  languages.push_back(kLastChoice);
}

tovel_result tovel_Docs::getBestDocumentForTopDomain(const std::string& Address) {
  const std::string Title = getTitle();
  if (Title.empty()) return tovel_failure;
  TOVEL_TRACE("Finding best document for title " + InQuotes(Title) + " and email: " + InQuotes(Address));
  if (getCachedBestDocumentForTopDomain(Title, Address) == tovel_success) return tovel_success;

  tovel_StringList languages;
  std::string save_code;
  candidate_languages(Address, languages, save_code);
  tovel_StringMap row;
  bool found = false;
  for (const std::string& language : languages)
    if ((found = row_.find_row(str.docs.Title, Title, str.docs.Language, language, row) == tovel_success)) break;
  if (!found && row_.find_row(str.docs.Title, Title, row) != tovel_success) return tovel_failure;

  load(row);
  CachedDocSave(Title, save_code);
  TOVEL_TRACE("We successfully found a best document, it is #" + getDocID());
  return tovel_success;
}
