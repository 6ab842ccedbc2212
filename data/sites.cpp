/*
 * Loads, creates, updates and deletes site rows through a tovel_Row, with a cache in front of
 * lookups by name. Such a lookup notes the cache's erase count, tries the cache, and on a miss
 * reads the table and saves the columns, unless the count has moved meanwhile. Updates and deletes
 * erase entries and so move that count. loaded_name_ remembers the name the row came under, for
 * renames. The destructor runs RefreshAfterChange once when a change was recorded.
 */
#include "data/sites.h"

#include <map>
#include <mutex>

#include "data/cache.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/semaphores.h"
#include "foundation/stringmanip.h"
#include "foundation/conversions.h"
#include "foundation/vocab.h"

namespace {

const str_constants_site& str_columns = str.site;
// Rows keep a reference to this shape, so it must outlive them. Its names and the Column enum come
// from one list, which keeps their order equal.
const tovel_RowShape kSitesShape{"sites", &tovel_Tablefields::sites,
                                 {TOVEL_SITE_COLUMNS(TOVEL_COLUMN_NAME)}, tovel_Sites::kName};

// The one name a site may never have: "all" stands for every site elsewhere.
const char kReservedName[] = "all";
constexpr unsigned kConsoleWidth = 80;

// The process-wide site cache; every member under SiteNameCacheLock.
struct SiteCache {
  std::map<std::string, tovel_StringMap> entries;  // Name exactly as stored
  uint32_t hits = 0;
  uint32_t misses = 0;
  uint64_t erasures = 0;  // moves with every erase, so a stale save can tell
};

SiteCache& site_cache() {
  static SiteCache cache;
  return cache;
}

os_critical_section& cache_lock() { return bank_lock(&tovel_Semaphores::SiteNameCacheLock); }

tovel_result refresh_list_dependencies() {
  return Cache != nullptr ? Cache->refreshListDependencies() : tovel_failure;
}

}  // namespace

tovel_result (*tovel_Sites::RefreshAfterChange)() = refresh_list_dependencies;
void (*tovel_Sites::BetweenReadAndSave)() = nullptr;

tovel_Sites::tovel_Sites() : row_(kSitesShape) {}

tovel_Sites::~tovel_Sites() {
  if (!row_.row_changed() && !wrote_) return;
  tovel_result retval = RefreshAfterChange();
  tovel_assert(retval == tovel_success);
}

tovel_result tovel_Sites::getAll(tovel_StringMap& Fields) const {
  row_.get_all(Fields);
  return tovel_success;
}

tovel_result tovel_Sites::setAll(const tovel_StringMap& Fields) {
  row_.set_all(Fields, true);
  return tovel_success;
}

tovel_result tovel_Sites::VerifyFields() const { return MissingColumn().empty() ? tovel_success : tovel_failure; }

std::string tovel_Sites::MissingColumn() const { return row_.first_empty({kName}); }

void tovel_Sites::clear() {
  // Passing false sets no new marks but leaves old ones, so a column marked before the clear and
  // not set again is written as empty by an update that follows.
  for (size_t column = 0; column < kColumnCount; ++column) row_.assign(column, "", false);
  row_.leave_row();
}

tovel_result tovel_Sites::read_matching(const std::string& column, const std::string& value,
                                        const std::string& expected, std::string (*compared)(const std::string&)) {
  tovel_StringMap row;
  if (row_.find_row(column, value, row) != tovel_success) return tovel_failure;
  const std::string& stored = row[column];
  // The search ignores case, so asking for "Alpha" can find a row stored as "alpha"; this
  // comparison refuses it for a name and, with ToLowerCase, accepts it for a domain.
  if ((compared != nullptr ? compared(stored) : stored) != expected) {
    // The object keeps its columns, which are not this row's.
    row_.forget_changes();
    row_.leave_row();
    return tovel_failure;
  }
  // setAll marks the columns it loads, so the marks are dropped after it; in the other order the
  // next update would write them all back.
  setAll(row);
  row_.forget_changes();
  loaded_name_ = getName();
  return tovel_success;
}

tovel_result tovel_Sites::createNew() {
  if (getName() == kReservedName) {
    DisplayWordWrappedMessage(
        "An attempt to create a site named 'all' was prevented: 'all' is not a valid site name.", kConsoleWidth);
    return tovel_failure;
  }
  TOVEL_TRACE("Creating new document");
  if (VerifyFields() != tovel_success) return tovel_failure;
  tovel_StringMap Fields;
  getAll(Fields);
  const uint64_t generation = CacheGeneration();
  // A second row under a stored name would be found by lookups while the
  // cache served this one: the name is refused instead.
  if (row_.insert_unique(Fields) != tovel_success) return tovel_failure;
  loaded_name_ = getName();
  CachedSiteNameSave(generation);
  return tovel_success;
}

tovel_result tovel_Sites::retrieveFromName() {
  const std::string name = getName();
  if (name.empty()) {
    row_.leave_row();
    return tovel_failure;
  }
  // The count has to be taken before the table is read. If it is 7 here and another thread's
  // delete raises it to 8 after the read, the save compares 8 with 7 and stores nothing.
  const uint64_t generation = CacheGeneration();
  if (CachedSiteNameLookup(name) == tovel_success) {
    // The columns came from the cache: an update positions by name first.
    row_.leave_row();
    loaded_name_ = name;
    return tovel_success;
  }
  TOVEL_TRACE("Finding site with name: " + InQuotes(name));
  // Another spelling of the name is refused: the cache is keyed on the exact name.
  if (read_matching(str.site.Name, name, name) != tovel_success) return tovel_failure;
  if (BetweenReadAndSave != nullptr) BetweenReadAndSave();
  CachedSiteNameSave(generation);
  return tovel_success;
}

tovel_result tovel_Sites::retrieveFromDomainName() {
  const std::string domain = getDomainName();
  if (domain.empty()) {
    row_.leave_row();
    return tovel_failure;
  }
  TOVEL_TRACE("Finding site with domain name: " + InQuotes(domain));
  return read_matching(str.site.DomainName, domain, ToLowerCase(domain), ToLowerCase);
}

tovel_result tovel_Sites::deleteFromName() {
  const std::string name = getName();
  std::string stored = name;
  if (name.empty()) {
    tovel_assertion_failed("Name.size() > 0", __FILE__, __LINE__);
  } else {
    // The lookup ignores case, so the row deleted may be stored under another
    // spelling, whose cache entry must go too.
    tovel_StringMap row;
    if (row_.find_row(str.site.Name, name, row) == tovel_success) stored = row[str.site.Name];
  }
  if (row_.delete_by(str.site.Name, name) != tovel_success) return tovel_failure;
  // Erased after the row is gone: a lookup that read the row earlier has either saved its copy,
  // which goes here, or finds the count moved and saves nothing.
  CachedSiteNameErase(name);
  if (stored != name) CachedSiteNameErase(stored);
  return tovel_success;
}

tovel_result tovel_Sites::updateDatabase() {
  CachedSiteNameErase(getName());
  // Renaming "a" to "b" drops both entries, and they stay dropped even if the update is then
  // refused.
  if (!loaded_name_.empty() && loaded_name_ != getName()) CachedSiteNameErase(loaded_name_);
  // A row read from the table is still under the handle and needs no search, even when renamed;
  // after a cache hit or fetchAllNames the handle must first be put on the row by name.
  if (!row_.on_row() && PositionDatabaseCursorToSiteName() != tovel_success) return tovel_failure;
  if (row_.changed(kName)) wrote_ = true;
  if (row_.write_changed() != tovel_success) return tovel_failure;
  loaded_name_ = getName();
  return tovel_success;
}

tovel_result tovel_Sites::PositionDatabaseCursorToSiteName() {
  if (getName().empty()) {
    tovel_notice();
    return tovel_failure;
  }
  return row_.position_on_key();
}

tovel_result tovel_Sites::fetchAllNames(tovel_StringList& Names) {
  return row_.scan().fetchAllOfOneColumn(row_.fields(), str.site.Name, Names);
}

uint64_t tovel_Sites::CacheGeneration() {
  semaphore_lock guard(cache_lock());
  return site_cache().erasures;
}

tovel_result tovel_Sites::CachedSiteNameLookup(const std::string& SiteName) {
  tovel_StringMap cached;
  {
    semaphore_lock guard(cache_lock());
    SiteCache& cache = site_cache();
    auto entry = cache.entries.find(SiteName);
    if (entry == cache.entries.end()) {
      ++cache.misses;
      return tovel_failure;
    }
    ++cache.hits;
    // Copied under the lock, since another thread may erase the entry as soon as it is released.
    cached = entry->second;
  }
  // Loaded as setAll loads: every column counts as changed.
  setAll(cached);
  return tovel_success;
}

void tovel_Sites::CachedSiteNameSave(uint64_t generation_before_read) {
  tovel_StringMap Fields;
  getAll(Fields);
  semaphore_lock guard(cache_lock());
  SiteCache& cache = site_cache();
  // Compared and stored under one hold of the lock, so no erase can fall between the two.
  if (cache.erasures != generation_before_read) return;
  cache.entries[getName()] = std::move(Fields);
}

void tovel_Sites::CachedSiteNameErase(const std::string& SiteName) {
  semaphore_lock guard(cache_lock());
  SiteCache& cache = site_cache();
  cache.entries.erase(SiteName);
  // Counts even when nothing was cached under the name, because a lookup may have read the row and
  // not saved it yet.
  ++cache.erasures;
}

void tovel_Sites::EmptyCacheForNewDatabase() {
  semaphore_lock guard(cache_lock());
  site_cache() = SiteCache();
}

std::string tovel_Sites::getStats() {
  semaphore_lock guard(cache_lock());
  const SiteCache& cache = site_cache();
  // Widened first so the sum of two 32-bit counters cannot wrap.
  const uint64_t total = uint64_t{cache.hits} + cache.misses;
  std::string report = "Site info total lookups: " + std::to_string(total) + "\n";
  report += "Site info cached lookups: " + ULong2String(cache.hits) + "\n";
  // A miss makes total at least 1, so the division is defined: 3 hits and 1 miss give 300 / 4 =
  // 75%.
  if (cache.misses != 0)
    report += "Site info cache speed up: " + std::to_string(uint64_t{cache.hits} * 100 / total) + "%\n";
  report += "Site info cache size: " + std::to_string(cache.entries.size()) + " items\n";
  return report;
}
