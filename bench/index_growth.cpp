// bench/index_growth: how the index files of the tables the server writes all
// day grow with their rows. List postings of 97 members run through the incoming pipeline
// as an incoming worker runs them (archive and log on), one in five to a
// moderated list, held and then approved; the full-text indexer flips each
// archived posting's Indexed flag; the outgoing rows are claimed and marked
// done as delivery marks them; and with every posting a member joins, one
// changes type and the oldest leaves. Every so many postings each table's
// .cdx is printed beside the size the same rows give in a freshly built
// index (a copy of the table reindexed, as a pack writes it).
//
//   index_growth [postings] [report every]     (defaults 10000 and 2500)
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_database.h"
#include "bench/bench_posting.h"
#include "data/cache.h"
#include "data/inmail.h"
#include "data/members.h"
#include "data/messages.h"
#include "data/moderate.h"
#include "data/outmail.h"
#include "foundation/global.h"
#include "incoming/one_incoming.h"
#include "xbase/index.h"
#include "xbase/xbase.h"

namespace {

const char* const kTables[] = {"messages", "log", "inmail", "outmail", "moderate", "members"};
constexpr uint32_t kMembers = 200;

uint64_t file_size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// The .cdx a fresh build over the same rows gives: the table copied aside and
// every tag rebuilt compact.
uint64_t packed_index_size(const std::string& root, const std::string& table) {
  const std::string aside = root + "/packed";
  std::filesystem::create_directories(aside);
  for (const char* ext : {".dbf", ".fpt", ".cdx"}) {
    const std::string from = CodeBaseDatabaseDirectory + table + ext;
    if (std::filesystem::exists(from))
      std::filesystem::copy_file(from, aside + "/" + table + ext, std::filesystem::copy_options::overwrite_existing);
  }
  uint64_t size = 0;
  {
    xbase::Table copy;
    if (copy.open(aside + "/" + table, xbase::OpenMode::exclusive) == xbase::Status::ok &&
        xbase::reindex(copy) == xbase::Status::ok)
      size = file_size(aside + "/" + table + ".cdx");
  }
  std::filesystem::remove_all(aside);
  return size;
}

void report(const std::string& root, uint32_t postings) {
  std::printf("after %u postings\n", postings);
  std::printf("  %-9s %8s %12s %12s %12s %7s\n", "table", "rows", "dbf", "cdx", "cdx packed", "ratio");
  for (const char* table : kTables) {
    uint32_t rows = 0;
    {
      xbase::Table t;
      if (t.open(CodeBaseDatabaseDirectory + table, xbase::OpenMode::read_only) == xbase::Status::ok)
        t.record_count(rows);
    }
    const uint64_t cdx = file_size(CodeBaseDatabaseDirectory + table + ".cdx");
    const uint64_t packed = packed_index_size(root, table);
    std::printf("  %-9s %8u %12llu %12llu %12llu %7.2f\n", table, rows,
                (unsigned long long)file_size(CodeBaseDatabaseDirectory + table + ".dbf"), (unsigned long long)cdx,
                (unsigned long long)packed, packed ? double(cdx) / double(packed) : 0.0);
  }
  std::fflush(stdout);
}

constexpr uint32_t kPosters = 97;

std::string address(uint32_t i) { return "reader" + std::to_string(i) + "@example.org"; }
std::string poster(uint32_t i) { return "poster" + std::to_string(i % kPosters) + "@example.org"; }

void join(const std::string& list, const std::string& address, const std::string& name) {
  tovel_Members member;
  member.setList(list);
  member.setEmailAddr(address);
  member.setFullName(name);
  member.setMemberType("normal");
  member.setSubType("mail");
  if (member.createNew(false) != tovel_success) std::fprintf(stderr, "member %s not created\n", address.c_str());
}

void join(uint32_t i) { join("bench", address(i), "Reader Number " + std::to_string(i)); }

// The member of address i on the bench list, or none.
bool find_member(uint32_t i, tovel_Members& member) {
  member.setList("bench");
  member.setEmailAddr(address(i));
  return member.getMemberByEmailAddrAndList() == tovel_success;
}

// Posting n's membership work: a new member joins, an older one is held or
// released (a key change of MemberType), the oldest leaves.
void membership_changes(uint32_t n) {
  join(kMembers + n);
  tovel_Members changed;
  if (find_member(n + kMembers / 2, changed)) {
    changed.setMemberType(changed.getMemberType() == "normal" ? "held" : "normal");
    changed.updateDatabase();
  }
  tovel_Members leaving;
  if (find_member(n, leaving)) leaving.deleteFromMemberID();
}

// The moderator approves every posting held on list "held", and the
// approved postings run.
void approve_held() {
  tovel_Moderate held;
  held.setList("held");
  tovel_StringList ids;
  held.getAllWithList(ids);
  for (const std::string& id : ids) {
    tovel_Moderate row;
    row.setMessageID(id);
    if (row.retrieveFromMessageID() == tovel_success) row.approveMessage("moderator@example.org");
  }
  // An approval queues the posting again; a worker claims and runs it.
  tovel_StringList queued;
  tovel_InMail().getNextToProcess(100, queued);
  for (const std::string& id : queued) {
    Global->AddIMSessionNumber();
    DoProcessOneIncomingMessage(id);
  }
}

// Delivery's marks on the outgoing rows: claimed, pending, done.
void deliver_all() {
  for (;;) {
    tovel_StringList ids;
    tovel_OutMail().getNextToSend(20, ids);
    if (ids.empty()) return;
    for (const std::string& id : ids) {
      tovel_OutMail claim;
      claim.setMessageID(id);
      claim.markOneAsPending();
      tovel_OutMail job;
      job.setMessageID(id);
      if (job.retrieveFromMessageID() != tovel_success) continue;
      job.setStatus("done");
      job.updateDatabase();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t postings = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 10000;
  const uint32_t every = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 2500;

  const std::string root = BenchPostingDatabaseStart({{"bench", ""}, {"held", "all"}});
  for (uint32_t i = 0; i < kMembers; ++i) join(i);
  // The posters belong to both lists and stay.
  for (uint32_t i = 0; i < kPosters; ++i)
    for (const char* list : {"bench", "held"}) join(list, poster(i), "Poster " + std::to_string(i));
  // The moderator of "held" receives the notice of each held posting.
  {
    tovel_Members moderator;
    moderator.setList("held");
    moderator.setEmailAddr("moderator@example.org");
    moderator.setFullName("The Moderator");
    moderator.setMemberType("normal");
    moderator.setSubType("mail");
    moderator.setNotifySubm("T");
    if (moderator.createNew(false) != tovel_success) std::fprintf(stderr, "moderator not created\n");
  }

  std::string body;
  while (body.size() < 2048) body += "A line of the posting, as plain as most postings are, and no merge tag.\n";

  for (uint32_t n = 1; n <= postings; ++n) {
    const std::string from = poster(n);
    const std::string subject = "Posting number " + std::to_string(n) + " about topic " + std::to_string(n % 13);
    const std::string id = BenchQueuePostingRow(n % 5 ? "bench" : "held", from, subject,
                                                "m" + std::to_string(n) + "@example.org",
                                                std::to_string(n) + " " + body);
    Global->AddIMSessionNumber();
    DoProcessOneIncomingMessage(id);
    membership_changes(n);
    if (n % 10 == 0) {
      approve_held();
      DoIndexer();
      deliver_all();
    }
    if (n % every == 0 || n == postings) report(root, n);
  }

  BenchPostingDatabaseStop(root);
  return 0;
}
