// bench/posting: list postings per second from the inmail row to the outmail
// row on a list of 10,000 receiving members (4 KB body, archive and log on),
// each run by DoProcessOneIncomingMessage as an incoming worker runs it; and,
// in the same run, the recipient query alone on that list, with the ratio of
// the two: what the pipeline costs beyond reading its recipients.
//
//   posting [members] [postings]     (defaults 10000 and 50)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_database.h"
#include "bench/bench_posting.h"
#include "data/cache.h"
#include "data/inmail.h"
#include "data/members.h"
#include "data/outmail.h"
#include "foundation/global.h"
#include "foundation/platform.h"
#include "incoming/one_incoming.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

void make_members(uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    tovel_Members member;
    member.setList("bench");
    member.setEmailAddr("reader" + std::to_string(i) + "@example.org");
    member.setMemberType("normal");
    member.setSubType("mail");
    if (member.createNew(false) != tovel_success) std::fprintf(stderr, "member %u not created\n", i);
  }
}

std::string queue_posting(const std::string& body) {
  return BenchQueuePostingRow("bench", "reader0@example.org", "hello", "a@example.org", body);
}

}  // namespace

// The database must be started before the members are filled in, and the root it returns is kept
// for the stop call at the end. The exit status is 0 only when each posting left a full list row.
int main(int argc, char** argv) {
  const uint32_t member_count = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 10000;
  const uint32_t postings = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 50;

  const std::string root = BenchPostingDatabaseStart({{"bench", ""}});
  std::printf("filling %u members...\n", member_count);
  make_members(member_count);

  std::string body;
  while (body.size() < 4096) body += "A line of the posting, as plain as most postings are, and no merge tag.\n";
  // The loop stops at the first whole line past the limit: 57 lines of 72 bytes make 4104, and
  // this cuts the last 8 so that the body is exactly 4096 bytes.
  body.resize(4096);

  uint32_t queued = 0;
  const auto pipeline_start = clock_type::now();
  for (uint32_t i = 0; i < postings; ++i) {
    // Queueing lies inside the timed span, so the pipeline figure covers writing the inmail row as
    // well as processing it. The returned id is what ties the two calls together.
    const std::string id = queue_posting(body);
    Global->AddIMSessionNumber();
    DoProcessOneIncomingMessage(id);
  }
  const double pipeline_seconds = seconds_since(pipeline_start);
  {
    // The check runs after the pipeline clock was read, so its row reads cost the figures nothing.
    // A row that can't be retrieved is passed over and then shows up as a shortfall in queued.
    tovel_OutMail reader(false);
    tovel_StringList ids;
    reader.getAllIDs(ids);
    for (const std::string& id : ids) {
      tovel_OutMail row(false);
      row.setMessageID(id);
      if (row.retrieveFromMessageID() == tovel_success && row.getType() == "list" &&
          row.getID_ToSend().size() > member_count)
        ++queued;
    }
  }

  if (queued != postings) {
    // A shortfall prints the transcript of message number 1, taken as the first posting, to show
    // why the run failed.
    tovel_InMail first;
    first.setMessageID("1");
    first.retrieveFromMessageID();
    std::printf("first posting's transcript:\n%s\n", first.getTransact().c_str());
  }

  size_t found = 0;
  const auto query_start = clock_type::now();
  // The query is repeated as often as there were postings, so both averages rest on the same
  // number of rounds. Each round builds its objects and id list anew, and found keeps the last
  // round's size.
  for (uint32_t i = 0; i < postings; ++i) {
    tovel_Members members;
    members.setList("bench");
    members.setSubType("mail");
    tovel_StringList ids;
    members.getAllIdFromListSubtype(ids);
    found = ids.size();
  }
  const double query_seconds = seconds_since(query_start);

  // With 50 postings in 2.5 s and 50 queries in 1 s, this gives 0.05 s and 0.02 s, printed as 20
  // postings/s at 50 ms, 50 queries/s at 20 ms, and a ratio of 2.5.
  const double per_posting = pipeline_seconds / postings;
  const double per_query = query_seconds / postings;
  std::printf("members %u, postings %u, list rows for all members %u, recipients per query %zu\n", member_count, postings, queued,
              found);
  std::printf("pipeline: %.2f postings/s (%.1f ms each)\n", 1 / per_posting, per_posting * 1000);
  std::printf("recipient query alone: %.2f queries/s (%.1f ms each)\n", 1 / per_query, per_query * 1000);
  std::printf("ratio pipeline / query: %.2f\n", per_posting / per_query);

  BenchPostingDatabaseStop(root);
  return queued == postings ? 0 : 1;
}
