// bench/mail_merge: the merge work of one message. The message pass over a
// 4 KB posting with a footer of list and site tags, once per message; then,
// per recipient, the recipient pass over the whole merged text, against the
// send job's way: only its tag segments, each through RecipientTagValue with
// the list part found once per message. The personal-address tag costs one
// keyed hash per recipient.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_database.h"
#include "data/inmail.h"
#include "data/lists.h"
#include "data/members.h"
#include "data/sites.h"
#include "outgoing/mail_merge.h"

namespace {

struct Database {
  Database() {
    root = BenchDatabaseStart();
    // As the server has them: the address check keys its secret by the directory.
    ApplicationDirectory = root + "/";
    DirectorySeparatorString = "/";
    BenchCreateTables({"config", "members", "subtopic", "lists", "sites", "inmail"});
  }
  ~Database() {
    tovel_Table::exit_database(DatabaseTypeXBase);
    std::filesystem::remove_all(root);
  }
  std::string root;
};

Database& database() {
  static Database made;
  return made;
}

std::string posting() {
  std::string text = "Message-Id: <TOVEL-$subst('Recip.MemberID')-$subst('Outmail.MessageID')-2026.01.01-10.00.00"
                     "--$subst('recip.poundemail')@$subst('site.domainname')>\n\n";
  while (text.size() < 4096) text += "A line of the posting that carries no merge tag at all, as most do.\n";
  text += "-- \n$subst('list.name') at $subst('site.name'): leave with $subst('Email.Unsub')\n"
          "Sent to $subst('Recip.EmailAddr')\n";
  return text;
}

// The records open their tables, so the database comes first.
struct WithDatabase {
  WithDatabase() { database(); }
};

struct Records : WithDatabase {
  Records() {
    list.setName("sales");
    site.setName("main");
    site.setDomainName("lists.example.org");
    member.setMemberID("123456");
    member.setEmailAddr("reader@example.org");
    member.setList("sales");
  }
  tovel_InMail inmail;
  tovel_Members member;
  tovel_Lists list;
  tovel_Sites site;
};

void BM_MessagePass(benchmark::State& state) {
  Records r;
  const std::string text = posting();
  for (auto _ : state) {
    std::string merged = text;
    tovel_MailMerge::PerformSubstitutions(r.inmail, r.member, r.list, r.site, merged);
    benchmark::DoNotOptimize(merged);
  }
}
BENCHMARK(BM_MessagePass);

void BM_RecipientPassWholeText(benchmark::State& state) {
  Records r;
  std::string text = posting();
  tovel_MailMerge::PerformSubstitutions(r.inmail, r.member, r.list, r.site, text);
  std::string out;
  for (auto _ : state) {
    tovel_MailMerge::SubstituteRecipFields("77", r.member, text, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RecipientPassWholeText);

void BM_RecipientTagSegments(benchmark::State& state) {
  Records r;
  std::string text = posting();
  tovel_MailMerge::PerformSubstitutions(r.inmail, r.member, r.list, r.site, text);
  // Once per message: the tags and the list part of each.
  struct tag {
    std::string name, list_part;
  };
  std::vector<tag> tags;
  std::string name;
  size_t start = 0, length = 0, position = 0;
  while (tovel_MailMerge::extractStandardSubstitutionToken(position, text, name, start, length)) {
    tags.push_back({name, tovel_MailMerge::MemberIDCharListPart(text.substr(0, start))});
    position = start + length;
  }
  std::string value;
  for (auto _ : state) {
    for (const tag& t : tags) {
      tovel_MailMerge::RecipientTagValue(t.name, t.list_part, "77", r.member, value);
      benchmark::DoNotOptimize(value);
    }
  }
  state.counters["tags"] = static_cast<double>(tags.size());
}
BENCHMARK(BM_RecipientTagSegments);

}  // namespace

BENCHMARK_MAIN();
