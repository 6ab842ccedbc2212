// A posting whose processing loses a write (a full disk, an I/O error) on
// one of the tables the road writes: the row is not marked done and goes to
// the retry list; once writes pass again the same row runs to "done" and
// reaches every member. The claim loop takes a retried row up again only
// after its pause, never in a busy loop.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "data/cache.h"
#include "data/messages.h"
#include "data/moderate.h"
#include "db/cbtable.h"
#include "db/table.h"
#include "foundation/clock.h"
#include "foundation/threads.h"
#include "incoming/one_incoming.h"
#include "posting_fixture.h"
#include "tests/support/write_faults.h"
#include "xbase/xbase.h"

tovel_result DoIndexer();

namespace {

struct LostWrite {
  const char* name;
  const char* file;   // the table file whose writes fail
  int error;          // ENOSPC refuses only what grows a file; EIO every write
  bool held_poster;   // the poster is a held member, whose row the posting changes
  bool indexer;       // the write is lost by the indexer, not by the posting
};

// The archived postings of mylist.
size_t archived() {
  tovel_Messages reader;
  reader.setList("mylist");
  tovel_StringList ids;
  reader.getAllFromList(ids);
  return ids.size();
}

const LostWrite kLostWrites[] = {
    {"outmail_row", "outmail.dbf", ENOSPC, false, false},
    {"outmail_memo", "outmail.fpt", ENOSPC, false, false},
    {"archive", "messages.dbf", ENOSPC, false, false},
    {"archive_index", "messages.cdx", EIO, false, false},
    {"log", "log.dbf", ENOSPC, false, false},
    {"member", "members.dbf", EIO, true, false},
    {"inmail", "inmail.dbf", EIO, false, false},
    {"words", "words.dbf", ENOSPC, false, true},
};


class RoadWriteFailure : public PostingTest, public testing::WithParamInterface<LostWrite> {
 protected:
  void SetUp() override {
    PostingTest::SetUp();
    set_list({{"AllowDupe", "T"}}, "mylist");
  }
  void TearDown() override {
    WriteFaults::clear();
    PostingTest::TearDown();
  }

  static tovel_StringMap queue_posting(const std::string& from) {
    return {{"Type", "unknown"},
            {"Status", "working"},
            {"ByEmail", "T"},
            {"Priority", "1"},
            {"To", "mylist@lists.example"},
            {"HdrFromSpc", from},
            {"HdrFrom", from},
            {"HdrSubject", "hello"},
            {"HdrAll", "From: " + from + "\nSubject: hello\nMessage-Id: <abc@example.org>"},
            {"Body", "Hi all\n"}};
  }

  static std::string queued_row(const tovel_StringMap& values) {
    tovel_InMail row;
    row.setAll(values);
    EXPECT_EQ(row.createNew(), tovel_success);
    return row.getMessageID();
  }

  static void run(const std::string& id) {
    tovel_OneIncoming message(id);
    message.go();
  }

  // Word rows by word and context, with their use counts.
  static std::map<std::string, uint32_t> words() {
    std::map<std::string, uint32_t> uses;
    xbase::Table table;
    if (table.open(tovel_Table::TablePath("words"), xbase::OpenMode::read_only) != xbase::Status::ok) return uses;
    for (xbase::Status at = table.top(); at == xbase::Status::ok && !table.eof(); at = table.skip()) {
      if (table.deleted()) continue;
      std::string word, context, count;
      table.get("Word", word);
      table.get("Context", context);
      table.get("Uses", count);
      uses[trim(word) + "/" + trim(context)] += uint32_t(std::stoul("0" + trim(count)));
    }
    return uses;
  }

  static std::string trim(std::string text) {
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  static std::vector<std::string> due_retries() {
    tovel_StringList ids;
    tovel_OneIncoming::TakeDueRetries(ids);
    return {ids.begin(), ids.end()};
  }
};

TEST_P(RoadWriteFailure, TheRowStaysUndoneAndItsRetryReachesEveryMember) {
  const LostWrite& lost = GetParam();
  const auto saved = IncomingLoopWaits;
  IncomingLoopWaits.retry_pause = 0;
  due_retries();
  std::string poster = "ann@example.org";
  if (lost.held_poster) {
    member({{"EmailAddr", "held@example.org"}, {"MemberType", "held"}, {"NumBounces", "9"}});
    poster = "held@example.org";
  }
  const std::string id = queued_row(queue_posting(poster));
  if (lost.indexer) {
    run(id);
    ASSERT_EQ(stored(id).at("Status"), "done");
  }

  WriteFaults::fail_file(lost.file, lost.error, lost.error == ENOSPC);
  if (lost.indexer) {
    EXPECT_EQ(DoIndexer(), tovel_success);
  } else {
    run(id);
  }
  WriteFaults::clear();
  ASSERT_GT(WriteFaults::refused(), 0u) << "no write of " << lost.file << " was refused";

  if (lost.indexer) {
    // The posting stays unindexed, with no word counted, and the flag asks
    // for another run.
    EXPECT_NE(archive_row("1")["Indexed"], "T");
    EXPECT_TRUE(words().empty());
    EXPECT_TRUE(Global->getIsThereNewMessage());
    EXPECT_EQ(DoIndexer(), tovel_success);
    EXPECT_EQ(archive_row("1").at("Indexed"), "T");
    const auto counted = words();
    EXPECT_FALSE(counted.empty());
    for (const auto& [word, uses] : counted) EXPECT_EQ(uses, 1u) << word;
    IncomingLoopWaits = saved;
    return;
  }

  EXPECT_NE(stored(id).at("Status"), "done");
  EXPECT_EQ(due_retries(), std::vector<std::string>{id});
  run(id);
  EXPECT_EQ(stored(id).at("Status"), "done");
  EXPECT_TRUE(due_retries().empty());
  const auto rows = outmail_rows();
  // The retry finds what the first run made: one of each. A held poster
  // whose change to a normal member was the lost write is restored by the
  // retry, and receives the posting as a member.
  const size_t members = lost.held_poster ? 3u : 2u;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(archived(), 1u);
  EXPECT_EQ(log_rows().size(), 1u);
  deqString recipients;
  Split(' ', false, rows.back().at("ID_ToSend"), recipients);
  EXPECT_EQ(recipients.size(), members) << rows.back().at("ID_ToSend");
  IncomingLoopWaits = saved;
}

INSTANTIATE_TEST_SUITE_P(Tables, RoadWriteFailure, testing::ValuesIn(kLostWrites),
                         [](const auto& info) { return std::string(info.param.name); });

class RoadRetryPause : public PostingTest {};

TEST_F(RoadRetryPause, ARetriedRowWaitsOutItsPauseOnTheServersClock) {
  const auto saved = IncomingLoopWaits;
  IncomingLoopWaits.retry_pause = 60000;
  tovel_StringList ids;
  tovel_OneIncoming::TakeDueRetries(ids);
  tovel_OneIncoming::RetryLater("7");
  ids.clear();
  tovel_OneIncoming::TakeDueRetries(ids);
  EXPECT_TRUE(ids.empty());
  tovel_Clock::advance(std::chrono::seconds(59));
  tovel_OneIncoming::TakeDueRetries(ids);
  EXPECT_TRUE(ids.empty());
  tovel_Clock::advance(std::chrono::seconds(1));
  tovel_OneIncoming::TakeDueRetries(ids);
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.end()), std::vector<std::string>{"7"});
  ids.clear();
  tovel_OneIncoming::TakeDueRetries(ids);
  EXPECT_TRUE(ids.empty());
  tovel_Clock::reset();
  IncomingLoopWaits = saved;
}

TEST_F(RoadRetryPause, AnUndisturbedPostingIsDoneAndNotRetried) {
  tovel_StringList ids;
  tovel_OneIncoming::TakeDueRetries(ids);
  const std::string id = post({});
  EXPECT_EQ(stored(id).at("Status"), "done");
  IncomingLoopWaits.retry_pause = 0;
  ids.clear();
  tovel_OneIncoming::TakeDueRetries(ids);
  EXPECT_TRUE(ids.empty());
  IncomingLoopWaits.retry_pause = 60000;
}

}  // namespace

// The same faults with the server's own claim loop and workers running
// throughout, as on a disk that fills while mail comes in: the Nth write to
// one table's files is refused (with ENOSPC, that write and every later one
// that grows the table, until the space comes back; with EIO, that write
// alone), for every N an undisturbed road makes. The loop is never started
// again: once the writes pass, it runs the row again after its pause, however
// long its idle wait, and the row ends "done" with everything it makes made
// once: the posting queued for every member (or held for its moderator), its
// archive and log rows, a subscription's member row and request, a setting's
// change and reply. No assertion reaches the console on the way.
namespace {

enum class road_kind { posting, held_poster, moderated, subscribe, set };

struct ServedFault {
  const char* name;
  const char* table;  // whose files' Nth write is refused
  int error;
  road_kind kind;
};

const ServedFault kServedFaults[] = {
    {"outmail_full", "outmail", ENOSPC, road_kind::posting},
    {"outmail_io", "outmail", EIO, road_kind::posting},
    {"messages_full", "messages", ENOSPC, road_kind::posting},
    {"log_full", "log", ENOSPC, road_kind::posting},
    {"inmail_full", "inmail", ENOSPC, road_kind::posting},
    {"inmail_io", "inmail", EIO, road_kind::posting},
    {"moderate_full", "moderate", ENOSPC, road_kind::moderated},
    {"members_of_a_held_poster", "members", EIO, road_kind::held_poster},
    {"members_of_a_subscription", "members", ENOSPC, road_kind::subscribe},
    {"members_of_a_setting", "members", EIO, road_kind::set},
};

// How many outmail rows of each Type there are, and the newest of each.
struct outmail_census {
  std::map<std::string, size_t> count;
  std::map<std::string, tovel_StringMap> newest;
};

class ServedRoadWriteFailure : public PostingTest, public testing::WithParamInterface<ServedFault> {
 protected:
  void SetUp() override {
    PostingTest::SetUp();
    for (const char* table : {"people", "respond", "docs"}) create_table(table);
    set_list({{"AllowDupe", "T"}}, "mylist");
    ASSERT_EQ(Cache->refreshListSiteLookup(), tovel_success);
    ASSERT_EQ(Cache->refreshCommandWords(), tovel_success);
    // Every output of a row becomes a row of its own table.
    SendIncomingServerMessage = saved_sender_;
    // The program's directories as the server sets them at its start: a
    // member's message signs its addresses with the database's secret.
    saved_program_ = ApplicationDirectory;
    saved_separator_ = DirectorySeparatorString;
    ApplicationDirectory = root_ + "/";
    DirectorySeparatorString = "/";
    saved_waits_ = IncomingLoopWaits;
    // An idle wait far longer than the test: only the end of a retry's pause
    // can wake the loop for the row.
    IncomingLoopWaits = {0, 600000, 120, 1, 1, 1, 100};
    tovel_StringList stale;
    tovel_OneIncoming::TakeDueRetries(stale);
    receivers_ = {ann_, bob_};
  }

  void TearDown() override {
    WriteFaults::clear();
    if (loop_.joinable()) {
      tovel_Thread::ExitProgramNow = tovel_yes;
      Global->setIsThereNewMail(true);
      loop_.join();
    }
    tovel_Thread::ExitProgramNow = tovel_no;
    IncomingLoopWaits = saved_waits_;
    ApplicationDirectory = saved_program_;
    DirectorySeparatorString = saved_separator_;
    PostingTest::TearDown();
  }

  // Queues the road's row for the nth run of the case.
  std::string queue(road_kind kind, int n) {
    const std::string tag = std::to_string(n);
    switch (kind) {
      case road_kind::held_poster: {
        const std::string address = "held" + tag + "@example.org";
        held_ = member({{"EmailAddr", address}, {"MemberType", "held"}, {"NumBounces", "9"}});
        return mail("mylist@lists.example", address, "posting " + tag, "Posting number " + tag + "\n");
      }
      case road_kind::posting:
      case road_kind::moderated:
        return mail("mylist@lists.example", "ann@example.org", "posting " + tag, "Posting number " + tag + "\n");
      case road_kind::subscribe:
        return mail("tovel@lists.example", "carl" + tag + "@example.org", "",
                    "subscribe mylist Carl Number" + tag + "\n");
      case road_kind::set:
        return mail("tovel@lists.example", "bob@example.org", "", n % 2 ? "set mylist ack\n" : "set mylist noack\n");
    }
    return "";
  }

  static std::string mail(const std::string& to, const std::string& from, const std::string& subject,
                          const std::string& body) {
    static int serial = 0;
    tovel_InMail row;
    row.setAll({{"Status", "new"},
                {"Type", "unknown"},
                {"ByEmail", "T"},
                {"Priority", to.rfind("mylist@", 0) == 0 ? "1" : "5"},
                {"To", to},
                {"HdrFromSpc", from},
                {"HdrFrom", from},
                {"HdrSubject", subject},
                {"HdrAll", "From: " + from + "\nSubject: " + subject + "\nMessage-Id: <served-" +
                               std::to_string(++serial) + "@example.org>"},
                {"Body", body}});
    EXPECT_EQ(row.createNew(), tovel_success);
    return row.getMessageID();
  }

  static outmail_census census() {
    outmail_census c;
    for (const tovel_StringMap& row : outmail_rows()) {
      ++c.count[row.at("Type")];
      c.newest[row.at("Type")] = row;
    }
    return c;
  }

  static std::set<std::string> ids_of(const std::string& text) {
    deqString ids;
    Split(' ', false, text, ids);
    return {ids.begin(), ids.end()};
  }

  static size_t members_named(const std::string& address) {
    tovel_Members finder;
    finder.setEmailAddr(address);
    tovel_StringList ids;
    finder.getAllMemberIDFromEmail(ids);
    return ids.size();
  }

  static tovel_StringMap member_row(const std::string& id) {
    tovel_Members row;
    row.setMemberID(id);
    tovel_StringMap fields;
    if (row.retrieveFromMemberID() == tovel_success) row.getAll(fields);
    return fields;
  }

  // What the nth run must have left beside the row's own "done".
  void expect_outputs(road_kind kind, int n, const outmail_census& before, const outmail_census& after,
                      size_t archived_before, size_t logged_before) {
    const std::string tag = std::to_string(n);
    auto one_more = [&](const std::string& type) {
      EXPECT_EQ(after.count.count(type) ? after.count.at(type) : 0u,
                (before.count.count(type) ? before.count.at(type) : 0u) + 1)
          << type;
    };
    switch (kind) {
      case road_kind::held_poster:
        // The retry restored the poster, who receives the posting too.
        EXPECT_EQ(member_row(held_).at("MemberType"), "normal");
        receivers_.insert(held_);
        [[fallthrough]];
      case road_kind::posting:
        one_more("list");
        if (after.newest.count("list")) EXPECT_EQ(ids_of(after.newest.at("list").at("ID_ToSend")), receivers_);
        EXPECT_EQ(archived(), archived_before + 1);
        EXPECT_EQ(log_rows().size(), logged_before + 1);
        break;
      case road_kind::moderated: {
        one_more("owner-moderated-posting");
        EXPECT_EQ(after.count.count("list"), 0u) << "a held posting went to the members";
        tovel_Moderate reader;
        reader.setList("mylist");
        tovel_StringMap held;
        reader.getAllWithListText(held);
        EXPECT_EQ(held.size(), size_t(n));
        if (after.newest.count("owner-moderated-posting"))
          EXPECT_EQ(ids_of(after.newest.at("owner-moderated-posting").at("ID_ToSend")),
                    std::set<std::string>{moderator_});
        break;
      }
      case road_kind::subscribe:
        EXPECT_EQ(members_named("carl" + tag + "@example.org"), 1u);
        one_more("confirm-request");
        break;
      case road_kind::set:
        EXPECT_EQ(member_row(bob_).at("ReceiveAck"), n % 2 ? "T" : "F");
        one_more("command-notify");
        break;
    }
  }

  template <typename Condition>
  static bool within_seconds(int seconds, Condition condition) {
    for (int round = 0; round < seconds * 200; ++round) {
      if (condition()) return true;
      thread_milli_sleep(5);
    }
    return condition();
  }

  incoming_loop_waits saved_waits_;
  std::string saved_program_, saved_separator_;
  std::thread loop_;
  std::set<std::string> receivers_;
  std::string held_;
  std::string moderator_;
};

TEST_P(ServedRoadWriteFailure, TheRunningLoopFinishesTheRowOnceTheWritesPass) {
  const ServedFault& fault = GetParam();
  if (fault.kind == road_kind::moderated) {
    set_list({{"Moderated", "all"}});
    moderator_ = member({{"EmailAddr", "mod@example.org"}, {"NotifySubm", "T"}});
  }
  testing::internal::CaptureStderr();
  loop_ = std::thread([] { DoProcessIncomingMail(); });
  int refusing_runs = 0;
  // N from 1 until the road makes fewer writes than N to that table.
  for (int n = 1; n <= 80; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " of " + fault.table);
    const outmail_census before = census();
    const size_t archived_before = archived(), logged_before = log_rows().size();
    WriteFaults::fail_nth_of_table(fault.table, uint64_t(n), fault.error, fault.error == ENOSPC,
                                   fault.error == ENOSPC);
    const std::string id = queue(fault.kind, n);
    Global->setIsThereNewMail(true);
    // The row's first run ends (done, or waiting for its retry) with the
    // faults still in force; then the space comes back.
    ASSERT_TRUE(within_seconds(20, [&] {
      return stored(id).at("Status") == "done" ||
             (WriteFaults::refused() > 0 && !tovel_OneIncoming::CheckIfInmailIdIsCurrentlyBeingProcessed(id));
    }));
    const bool refused = WriteFaults::refused() > 0;
    WriteFaults::clear();
    ASSERT_TRUE(within_seconds(20, [&] {
      return stored(id).at("Status") == "done" && !tovel_OneIncoming::CheckIfInmailIdIsCurrentlyBeingProcessed(id);
    })) << "the row was never finished by the running loop: " << stored(id).at("Transact");
    expect_outputs(fault.kind, n, before, census(), archived_before, logged_before);
    if (!refused) break;
    ++refusing_runs;
  }
  const std::string console = testing::internal::GetCapturedStderr();
  EXPECT_GT(refusing_runs, 0) << "no write of " << fault.table << " was ever refused";
  EXPECT_EQ(console.find("Assertion: "), std::string::npos) << console;
}

INSTANTIATE_TEST_SUITE_P(Tables, ServedRoadWriteFailure, testing::ValuesIn(kServedFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
