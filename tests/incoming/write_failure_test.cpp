// A posting whose processing loses a write (a full disk, an I/O error) on
// one of the tables the road writes: the row is not marked done and goes to
// the retry list; once writes pass again the same row runs to "done" and
// reaches every member. The claim loop takes a retried row up again only
// after its pause, never in a busy loop.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <thread>

#include "data/messages.h"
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

  static size_t archived() {
    tovel_Messages reader;
    reader.setList("mylist");
    tovel_StringList ids;
    reader.getAllFromList(ids);
    return ids.size();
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
    EXPECT_NE(archive_row("1").at("Indexed"), "T");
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
  // The retry finds what the first run made: one of each. The queued copy
  // keeps the recipients of that first run, so a held poster whose change to
  // a normal member was the lost write is not among them.
  const size_t members = 2u;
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
