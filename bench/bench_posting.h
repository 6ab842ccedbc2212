// The database of the benchmarks that run list postings through the incoming
// pipeline (every table, a site, its topic and lists, the server's global
// state and cache), and the inmail row of one posting as the receiver queues
// it for an incoming worker.
#pragma once

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "bench/bench_database.h"
#include "data/cache.h"
#include "data/inmail.h"
#include "data/lists.h"
#include "data/sites.h"
#include "data/topics.h"
#include "foundation/global.h"

// Site "Main" (domain lists.example), topic "T" and each list named, with
// its Moderated setting ("" for none).
inline void BenchMakeSiteAndLists(std::initializer_list<std::pair<const char*, const char*>> lists) {
  tovel_Sites site;
  site.setName("Main");
  site.setDomainName("lists.example");
  if (site.createNew() != tovel_success) std::fprintf(stderr, "site not created\n");
  tovel_Topics topic;
  topic.setTitle("T");
  topic.setSiteName("Main");
  if (topic.createNew() != tovel_success) std::fprintf(stderr, "topic not created\n");
  for (const auto& [name, moderated] : lists) {
    tovel_Lists list;
    list.setName(name);
    list.setTopic("T");
    list.setMaxMessSiz("100");
    if (*moderated) list.setModerated(moderated);
    if (list.createNew() != tovel_success) std::fprintf(stderr, "list %s not created\n", name);
  }
}

// The inmail row of a posting to LIST@lists.example, "working" as a worker
// claims it; gives its MessageID.
inline std::string BenchQueuePostingRow(const std::string& list, const std::string& from, const std::string& subject,
                                        const std::string& message_id, const std::string& body) {
  tovel_InMail row;
  row.setAll({{"Type", "unknown"},
              {"Status", "working"},
              {"ByEmail", "T"},
              {"Priority", "1"},
              {"To", list + "@lists.example"},
              {"HdrFromSpc", from},
              {"HdrFrom", from},
              {"HdrSubject", subject},
              {"HdrAll", "From: " + from + "\nSubject: " + subject + "\nMessage-Id: <" + message_id + ">"},
              {"Body", body}});
  if (row.createNew() != tovel_success) std::fprintf(stderr, "inmail row not created\n");
  return row.getMessageID();
}

// A new database with the tables of the pipeline and the lists named (see
// BenchMakeSiteAndLists); gives its directory.
inline std::string BenchPostingDatabaseStart(std::initializer_list<std::pair<const char*, const char*>> lists) {
  const std::string root = BenchDatabaseStart();
  ApplicationDirectory = root + "/";
  DirectorySeparatorString = "/";
  BenchCreateTables({"config", "country", "ctrylang", "docs", "doctypes", "files", "filetype", "language", "phrases",
                     "respond", "sites", "topics", "lists", "members", "subtopic", "inmail", "outmail", "messages",
                     "words", "log", "moderate"});
  Global = new tovel_Global;
  Cache = new tovel_Cache();
  BenchMakeSiteAndLists(lists);
  Cache->refreshListDependencies();
  return root;
}

inline void BenchPostingDatabaseStop(const std::string& root) {
  delete Cache;
  Cache = nullptr;
  tovel_Table::exit_database(DatabaseTypeXBase);
  std::filesystem::remove_all(root);
}
