// bench/fanout_database: the database of bench/fanout's server. Every table
// is created empty in PROGRAM_DIRECTORY/db, each Key=Value setting stored in
// the config table, and the site "Main" (domain lists.example) with topic "T"
// and the list "big", open to postings from anyone of up to 1000 KB, gets
// RECIPIENTS members "u<i>@d<i % DOMAINS>" + SUFFIX. Prints "members N" when
// all are stored.
//
//   fanout_database PROGRAM_DIRECTORY RECIPIENTS DOMAINS SUFFIX [Key=Value ...]
#include <cstdio>
#include <string>

#include "data/lists.h"
#include "data/members.h"
#include "data/sites.h"
#include "data/topics.h"
#include "db/table.h"
#include "tests/support/scratch_database.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: fanout_database PROGRAM_DIRECTORY RECIPIENTS DOMAINS SUFFIX [Key=Value ...]\n");
    return 2;
  }
  const int recipients = std::stoi(argv[2]);
  const int domains = std::stoi(argv[3]);
  const std::string suffix = argv[4];
  if (!CreateProgramDatabase(argv[1])) return 2;
  for (int i = 5; i < argc; ++i)
    if (!StoreSetting(argv[i])) return 2;
  int stored = 0;
  {
    tovel_Sites site;
    site.setName("Main");
    site.setDomainName("lists.example");
    tovel_Topics topic;
    topic.setTitle("T");
    topic.setSiteName("Main");
    tovel_Lists list;
    list.setAll({{"Name", "big"}, {"Topic", "T"}, {"DescShort", "Weekly news"}, {"AnyonePost", "T"},
                 {"MaxMessSiz", "1000"}});
    if (site.createNew() != tovel_success || topic.createNew() != tovel_success || list.createNew() != tovel_success)
      return 2;
    for (int i = 0; i < recipients; ++i) {
      tovel_Members member;
      member.setList("big");
      member.setEmailAddr("u" + std::to_string(i) + "@d" + std::to_string(i % domains) + suffix);
      member.setMemberType("normal");
      member.setSubType("mail");
      if (member.createNew(false) == tovel_success) ++stored;
    }
  }
  tovel_Table::exit_database(DatabaseTypeDefault);
  std::printf("members %d\n", stored);
  return stored == recipients ? 0 : 2;
}
