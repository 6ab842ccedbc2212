// bench/review: the review command's member listings of a list of 100,000
// normal members (the first argument when given), each beside fetching the
// same rows through the storage interface in the same run. "names" lists
// addresses and names from one query; "full" reads every member's row by
// its number after the query of numbers in address order, as the full
// records need all columns. The ratio review / storage shows what building
// the reply adds to reading its rows. The message is held in memory and
// the reply is kept in the object, so nothing is written or sent.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_database.h"
#include "data/cache.h"
#include "data/lists.h"
#include "data/sites.h"
#include "data/topics.h"
#include "db/id.h"
#include "foundation/global.h"
#include "incoming/one_incoming.h"

namespace {

using clock_type = std::chrono::steady_clock;

void fill(int members) {
  tovel_Sites site;
  site.setName("Main");
  site.setDomainName("lists.example");
  site.createNew();
  tovel_Topics topic;
  topic.setTitle("T");
  topic.setSiteName("Main");
  topic.setHidden("F");
  topic.createNew();
  tovel_Lists list;
  list.setName("big");
  list.setTopic("T");
  list.createNew();
  tovel_Table table(DatabaseTypeXBase);
  table.setTableFilename(Tablefields->members, "members", CodeBaseDatabaseDirectory + "members");
  table.open(false);
  table.setTableAlias("members");
  for (int i = 1; i <= members; ++i)
    table.createRow(Tablefields->members,
                    {{"MemberID", std::to_string(i)},
                     {"EmailAddr", "member" + std::to_string(i * 7919 % members) + "@example.org"},
                     {"List", "big"}, {"MemberType", "normal"}, {"SubType", "mail"}, {"DateJoined", "20240101"},
                     {"FullName", i % 3 == 0 ? "" : "Member " + std::to_string(i)}, {"IsListAdm", "F"}},
                    false);
  table.close();
  tovel_ID::resetIDs();
}

double review_seconds(tovel_OneIncoming::ReviewTypes type, size_t& length) {
  tovel_InMail record;
  record.setMessageID("9999999001");
  record.setTo("tovel@lists.example");
  record.setHdrFromSpc("boss@example.org");
  record.setHdrAll("From: boss@example.org\n");
  tovel_OneIncoming message(record);
  const auto start = clock_type::now();
  message.do_command_Review("boss@example.org", "", "big", true, type);
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  length = message.responseParts.empty() ? 0 : message.responseParts.front().size();
  return seconds;
}

double storage_seconds(bool full, size_t& rows) {
  tovel_Table table(DatabaseTypeXBase);
  table.setTableFilename(Tablefields->members, "members", CodeBaseDatabaseDirectory + "members");
  table.open(false);
  table.setTableAlias("members");
  const auto start = clock_type::now();
  if (!full) {
    tovel_StringMap pairs;
    table.fetchAllNamedByTwoKeyPaired(Tablefields->members, "List", "big", "MemberType", "normal", "EmailAddr",
                                      "FullName", pairs);
    rows = pairs.size();
  } else {
    tovel_StringList ids;
    table.fetchAllNamedByTwoKeySorted(Tablefields->members, "List", "big", "MemberType", "normal", "EmailAddr",
                                      "MemberID", ids);
    rows = 0;
    for (const std::string& id : ids) {
      tovel_Table_Reader reader(table);
      tovel_StringMap row;
      if (table.findOneByValue(Tablefields->members, "MemberID", id, reader) == tovel_success &&
          table.fetchCurrentRow(Tablefields->members, row, reader) == tovel_success)
        ++rows;
    }
  }
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  table.close();
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int members = argc > 1 ? std::atoi(argv[1]) : 100000;
  Semaphores = new tovel_Semaphores();
  Global = new tovel_Global();
  const std::string root = BenchDatabaseStart();
  BenchCreateTables({"config", "country", "ctrylang", "docs", "doctypes", "files", "filetype", "language", "phrases",
                     "respond", "sites", "topics", "lists", "members", "subtopic", "inmail", "outmail"});
  Cache = new tovel_Cache();
  fill(members);
  Cache->refreshListSiteLookup();
  Cache->refreshCommandWords();
  int failures = 0;
  for (const bool full : {false, true}) {
    size_t length = 0, rows = 0;
    const auto type = full ? tovel_OneIncoming::REVIEW_FULL : tovel_OneIncoming::REVIEW_NAMES;
    review_seconds(type, length);  // first-use costs out of the figures
    const double review = review_seconds(type, length);
    const double storage = storage_seconds(full, rows);
    std::printf("%-5s review %8.3f s (%zu bytes)   storage %8.3f s (%zu rows)   ratio %5.2f\n",
                full ? "full" : "names", review, length, storage, rows, review / storage);
    if (rows != static_cast<size_t>(members)) ++failures;
  }
  tovel_Table::exit_database(DatabaseTypeXBase);
  std::filesystem::remove_all(root);
  return failures == 0 ? 0 : 1;
}
