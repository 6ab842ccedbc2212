// bench/send_job: recipients per second of one send job of 10,000 member ids
// through everything above the delivery engine: the row read, the text cut
// into segments, the member lookup, the per-recipient merge of the tag
// segments, the session package, the slot and domain reservations, the
// hand-over (a double that settles each session delivered at once, under
// the send-statistics lock, as the send loop does), the result recorded
// into the job, the deliveries recorded in the row and synced (the double
// settles at once, so every slot is held for its record and the job records
// whenever it waits for one: each record covers the session limit), and the
// final status written. Variants: the light tags with the member-id cache on
// and off, a tag that needs the full member row, and the light tags with 500
// slots (each record then covers the batch of 100). Counters: records per job
// and the bytes the memo file grew by per job.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/bench_database.h"
#include "data/members.h"
#include "data/outmail.h"
#include "db/id.h"
#include "foundation/global.h"
#include "foundation/semaphores.h"
#include "outgoing/send_job.h"
#include "outgoing/smtp_session.h"

namespace {

constexpr int kRecipients = 10000;
constexpr int kDomains = 500;

void settle_delivered(tovel_EmailMessageNB* session) {
  semaphore_lock stats(bank_lock(&tovel_Semaphores::SendStatsLock));
  session->delivered = true;
  session->final_code = 250;
  session->bytes_sent = 4096;
  session->log_recv(0, "250 Accepted");
  session->stop_sending();
  session->do_done();
  delete session;
}

struct Database {
  Database() {
    root = BenchDatabaseStart();
    // As the server has them: the address check keys its secret by the directory.
    ApplicationDirectory = root + "/";
    DirectorySeparatorString = "/";
    BenchCreateTables({"members", "subtopic", "outmail", "config"});
    Global = new tovel_Global;
    Global->setMaxMailThreads();
    SmtpSessionHandOver = settle_delivered;
    tovel_ID::resetIDs();
    for (int i = 0; i < kRecipients; ++i) {
      tovel_Members member;
      member.setList("big");
      member.setEmailAddr("member" + std::to_string(i) + "@example" + std::to_string(i % kDomains) + ".org");
      member.setMemberType("normal");
      member.createNew(false);
      ids += (i == 0 ? "" : " ") + member.getMemberID();
    }
  }
  ~Database() {
    tovel_Table::exit_database(DatabaseTypeXBase);
    std::filesystem::remove_all(root);
  }

  std::string queue(const std::string& body) {
    return BenchQueuePosting(ids, body);
  }

  std::string root;
  std::string ids;
};

Database& database() {
  static Database* made = new Database;
  return *made;
}

std::string body_with(const char* tag) {
  std::string body;
  for (int i = 0; i < 40; ++i) body += "A line of the weekly news, long enough to look like one.\n";
  return body + "Your address: " + tag + "\nTo leave: $subst('Recip.MemberIDChar')\n";
}

uint64_t memo_bytes(const std::string& root) {
  std::error_code error;
  const auto size = std::filesystem::file_size(root + "/outmail.fpt", error);
  return error ? 0 : size;
}

void run(benchmark::State& state, const char* tag, bool cache, uint32_t slots = 50) {
  Database& db = database();
  tovel_Members::UseMemberIdCache = cache;
  Global->max_smtp_threads = slots;
  const std::string body = body_with(tag);
  uint64_t records = 0, grown = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = db.queue(body);
    const uint64_t before = memo_bytes(db.root);
    state.ResumeTiming();
    tovel_MailSend job;
    job.MessageID = id;
    job.sendByMessageID();
    benchmark::DoNotOptimize(job.IDSuccessRecipients.count());
    state.PauseTiming();
    records += job.records_written;
    grown += memo_bytes(db.root) - before;
    state.ResumeTiming();
  }
  Global->setMaxMailThreads();
  state.SetItemsProcessed(state.iterations() * kRecipients);
  state.counters["records"] = benchmark::Counter(double(records) / double(state.iterations()));
  state.counters["memo_kB"] = benchmark::Counter(double(grown) / 1024.0 / double(state.iterations()));
}

void Job_LightTags_MemberIdCache(benchmark::State& state) { run(state, "$subst('Recip.EmailAddr')", true); }
void Job_LightTags_NoCache(benchmark::State& state) { run(state, "$subst('Recip.EmailAddr')", false); }
void Job_FullMemberRow(benchmark::State& state) { run(state, "$subst('Recip.FullName')", true); }
void Job_LightTags_500Slots(benchmark::State& state) { run(state, "$subst('Recip.EmailAddr')", true, 500); }

BENCHMARK(Job_LightTags_MemberIdCache)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Job_LightTags_NoCache)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Job_FullMemberRow)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Job_LightTags_500Slots)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
