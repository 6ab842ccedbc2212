// tovel_Log: the row class of the log table, the server's event log: one
// row per noteworthy event (a posting processed, an auto-response or digest
// sent, an entry added through WCP). LogID is drawn from the "log" counter
// and Created is today at every create, before the required LogID, Created
// and Title are checked, so a refused create uses its number up. LogIDs are
// stored unpadded ("007" names entry 7). Entries are read back by number
// range (at most 100000 at a time), by date range and by column, and deleted
// one by one or by number range (at most 1,000,000 numbers apart). Queries
// move the storage handle, so an update after one is refused. Objects belong
// to the thread that made them.
#pragma once

#include <cstdint>
#include <string>

#include "data/row.h"
#include "data/row_accessors.h"

#define TOVEL_LOG_PLAIN_COLUMNS(X) X(Created) X(Source) X(UserName) X(Referer) X(Title) X(Site) X(List) X(Body)
#define TOVEL_LOG_COLUMNS(X) X(LogID) TOVEL_LOG_PLAIN_COLUMNS(X)

class tovel_Log {
 public:
  enum Column : size_t { TOVEL_LOG_COLUMNS(TOVEL_COLUMN_INDEX) kColumnCount };

  // The most entries one range query gives, and the widest range one range delete walks.
  static constexpr uint32_t kMaxRangeEntries = 100000;
  static constexpr uint32_t kMaxDeleteRange = 1000000;

  tovel_Log();

  // Creates the table's files; the storage's answer.
  static tovel_result CreateLogTable();

  // Stores the number unpadded.
  tovel_result setLogID(const std::string& value);
  const std::string& getLogID() const { return row_.value(kLogID); }
  TOVEL_LOG_PLAIN_COLUMNS(TOVEL_COLUMN_ACCESSORS)

  // Every non-empty column; the map is not emptied first. Always success.
  tovel_result getAll(tovel_StringMap& Fields) const;
  // LogID (unpadded) only from a non-empty entry, every other column always (absent: empty).
  tovel_result setAll(const tovel_StringMap& Fields);
  // LogID, Created and Title non-empty.
  tovel_result VerifyFields() const;
  // Empties the columns.
  void clear();

  // Sets Created to today and draws the LogID, then stores the row; failure
  // when VerifyFields fails (the number is spent) or the storage refuses it.
  // On an incoming row's road (data/road.h) the key is the one recorded for
  // this output, and a row already there under it is not written again.
  tovel_result createNew();
  tovel_result retrieveFromLogID();
  tovel_result deleteFromLogID();
  tovel_result updateDatabase();

  // Deletes the live entries numbered from `from` to `to`; nothing for bounds
  // reversed or more than kMaxDeleteRange apart. Always success; `count` is
  // the number of entries deleted.
  tovel_result deleteFromLogRange(const std::string& from, const std::string& to, unsigned long& count);
  // "0" and "0", then the smallest and largest LogID where there are entries. Always success.
  tovel_result getMinMaxLogID(std::string& min, std::string& max);
  // Every LogID, ascending; the list is emptied first.
  tovel_result getAllLogIDs(tovel_StringList& LogIDs);
  // The LogIDs from `from` to `to`, ascending, at most kMaxRangeEntries (the
  // lowest); emptied first; failure for reversed bounds or no entry.
  tovel_result getAllLogIDForRange(const std::string& from, const std::string& to, tovel_StringList& LogIDs);
  // LogID -> "MM/DD/YY: " + Title for the same selection; emptied first; an
  // empty selection is an empty map and success.
  tovel_result getAllLogIDForRangeText(const std::string& from, const std::string& to, tovel_StringMap& LogIDs);
  // The LogIDs (Titles) of the entries created from one "CCYYMMDD" date to
  // the other; emptied first; failure for reversed dates or no entry.
  tovel_result getAllLogIDForDateRange(const std::string& from, const std::string& to, tovel_StringList& LogIDs);
  tovel_result getAllLogTitleForDateRange(const std::string& from, const std::string& to, tovel_StringList& Titles);

  // The LogIDs of the entries whose column equals the value set, ascending,
  // appended. An empty Site or List fails at once.
  tovel_result getAllFromCreated(tovel_StringList& LogIDs);
  tovel_result getAllFromSource(tovel_StringList& LogIDs);
  tovel_result getAllFromReferer(tovel_StringList& LogIDs);
  tovel_result getAllFromUserName(tovel_StringList& LogIDs);
  tovel_result getAllFromSite(tovel_StringList& LogIDs);
  tovel_result getAllFromList(tovel_StringList& LogIDs);

 private:
  tovel_result ids_by_column(size_t column, const char* trace, tovel_StringList& LogIDs);
  tovel_result by_date_range(const std::string& from, const std::string& to, const std::string& column,
                             tovel_StringList& values);

  tovel_Row row_;
};
