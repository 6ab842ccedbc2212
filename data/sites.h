// tovel_Sites: the row class of the sites table, one row per virtual site,
// keyed by Name. Lookups by name go through the process-wide site cache
// (Name exactly as stored -> the site's non-empty columns) with hit and miss
// counters; a row whose Name differs from the one asked for in letter case is
// refused and never cached. Lookups by DomainName ignore case, match the whole
// value and never touch the cache. createNew refuses the name "all" and any
// name a live row already has (in any case). An update or delete drops the
// cache entries of the names involved first; a save made after a miss is
// dropped when an entry was erased since that miss began, so the cache never
// keeps a copy older than a write. An object that created, changed or deleted
// a site rebuilds the server cache's list dependencies once when destroyed.
// Objects belong to the thread that made them; the cache is shared and
// guarded by SiteNameCacheLock, never held across a storage call.
#pragma once

#include <cstdint>
#include <string>

#include "data/row.h"
#include "data/row_accessors.h"

#define TOVEL_SITE_COLUMNS(X)                                                                              \
  X(Name) X(DomainName) X(Country) X(City) X(URLOwner) X(OwnerGIF) X(URLTovel) X(MailAddr) X(Desc)        \
  X(Comments) X(DefLang) X(MainAdmin) X(TechSupp) X(WWWPort) X(MessageHdr) X(MessageFtr) X(DigestHdr)     \
  X(DigestFtr) X(Banned) X(Accepted)

class tovel_Sites {
 public:
  enum Column : size_t { TOVEL_SITE_COLUMNS(TOVEL_COLUMN_INDEX) kColumnCount };

  tovel_Sites();
  ~tovel_Sites();

  TOVEL_SITE_COLUMNS(TOVEL_COLUMN_ACCESSORS)

  // Every non-empty column; the map is not emptied first. Always success.
  tovel_result getAll(tovel_StringMap& Fields) const;
  // Name only from a non-empty entry, every other column always (absent: empty).
  tovel_result setAll(const tovel_StringMap& Fields);
  tovel_result VerifyFields() const;
  // The name of the first required column that is empty; "" when none is.
  std::string MissingColumn() const;
  // Empties the columns; the object stands on no row. Changes made stay counted.
  void clear();

  tovel_result createNew();
  tovel_result retrieveFromName();
  tovel_result retrieveFromDomainName();
  tovel_result deleteFromName();
  tovel_result updateDatabase();
  tovel_result PositionDatabaseCursorToSiteName();
  // Every site's Name in Name order (case ignored); failure without sites.
  tovel_result fetchAllNames(tovel_StringList& Names);

  // The site cache's report: lookups, cached lookups, the speed-up (only once
  // there was a miss) and the number of entries, one line each.
  static std::string getStats();
  // Forgets every entry and both counters, for a process that starts over on
  // another database (the tests); the server itself never empties the cache.
  static void EmptyCacheForNewDatabase();

  // What a destroyed object that changed sites refreshes
  // (Cache->refreshListDependencies); tests count the calls here.
  static tovel_result (*RefreshAfterChange)();
  // Called between the table read of a lookup by name and its cache save;
  // tests make another thread's write happen there.
  static void (*BetweenReadAndSave)();

 private:
  // The cache's erase count before the table is read: a save is made only
  // when it has not moved since.
  static uint64_t CacheGeneration();
  tovel_result CachedSiteNameLookup(const std::string& SiteName);
  void CachedSiteNameSave(uint64_t generation_before_read);
  static void CachedSiteNameErase(const std::string& SiteName);
  // Reads the first live row whose column matches the value as the index
  // compares (case ignored) and loads it only when its stored value, passed
  // through `compared` when given, equals `expected`; else nothing is loaded.
  tovel_result read_matching(const std::string& column, const std::string& value, const std::string& expected,
                             std::string (*compared)(const std::string&) = nullptr);

  tovel_Row row_;
  // The Name as last loaded or created, whose cache entry an update drops too.
  std::string loaded_name_;
  // An update wrote into a positioned row: the row may have changed even when
  // a later column failed.
  bool wrote_ = false;
};
