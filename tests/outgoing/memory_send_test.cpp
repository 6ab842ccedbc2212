// Server messages sent at once from memory while the send loop runs: a
// delivered message leaves no row; one that failed for the time being is
// stored as the caller made it, so every recipient is tried again; a
// try-one-time message is never stored; without the send loop, or with
// NoFastSendMail "T", the row is stored at once and nothing is sent.
#include <gtest/gtest.h>

#include "outgoing/send_message.h"
#include "send_fixture.h"
#include "tests/support/thread_count.h"

namespace {

class MemorySend : public SendTest {
 protected:
  void SetUp() override {
    SendTest::SetUp();
    threads_before_ = tovel_Thread::getThreadLaunchNumber();
  }
  void TearDown() override {
    SetMemorySendingAvailable(false);
    SendTest::TearDown();
  }

  // Bounded wait for the sending threads to end.
  void settle() {
    EXPECT_TRUE(ThreadCountComesBackTo(threads_before_));
  }

  static std::vector<tovel_StringMap> stored() { return outmail_rows(); }

  static tovel_result send(const std::string& member_id, const std::string& to, bool try_once = false) {
    return sendTovelMessage("team", "notice", member_id, "owner@lists.test", "owner@lists.test", to, "Hello",
                            "Body text", "", "", "", try_once, "5");
  }

  uint32_t threads_before_ = 0;
};

TEST_F(MemorySend, OutcomesDecideWhatIsStored) {
  const std::string ann = members({"ann@example.net"})[0];
  const struct {
    const char* name;
    bool loop_runs;
    const char* no_fast_send;
    std::string member_id;
    const char* to;
    bool fails;
    bool try_once;
    size_t handed;
    size_t rows;
  } cases[] = {
      {"delivered address", true, "F", "0", "carl@example.net", false, false, 1, 0},
      {"delivered member", true, "F", ann, "ann@example.net", false, false, 1, 0},
      {"failed address kept", true, "F", "0", "carl@example.net", true, false, 1, 1},
      {"failed member kept", true, "F", ann, "ann@example.net", true, false, 1, 1},
      {"failed try-one-time dropped", true, "F", "0", "carl@example.net", true, true, 1, 0},
      {"queued first", true, "T", "0", "carl@example.net", false, false, 0, 1},
      {"try-one-time ignores queue first", true, "T", "0", "carl@example.net", false, true, 1, 0},
      {"no send loop", false, "F", "0", "carl@example.net", false, false, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    create_table("outmail");
    set_config("NoFastSendMail", c.no_fast_send);
    SetMemorySendingAvailable(c.loop_runs);
    {
      std::lock_guard<std::mutex> guard(the_double->lock);
      the_double->failing.clear();
      if (c.fails) the_double->failing.insert(c.member_id == "0" ? c.to : c.member_id);
    }
    const uint32_t handed_before = the_double->handed;
    ASSERT_EQ(send(c.member_id, c.to, c.try_once), tovel_success);
    settle();
    EXPECT_EQ(the_double->handed - handed_before, c.handed);
    const auto rows = stored();
    ASSERT_EQ(rows.size(), c.rows);
    if (rows.empty()) continue;
    // The stored row is the message as the caller made it: its recipient
    // columns untouched by the send, so the queue tries every one again.
    const tovel_StringMap& row = rows[0];
    EXPECT_EQ(row.at("Status"), "new");
    if (c.member_id == "0") {
      EXPECT_EQ(row.at("E_ToSend"), c.to);
      EXPECT_EQ(row.count("ID_ToSend") ? row.at("ID_ToSend") : "", "");
    } else {
      EXPECT_EQ(row.at("ID_ToSend"), c.member_id);
    }
    EXPECT_EQ(row.count("E_Trans") ? row.at("E_Trans") : "", "");
    EXPECT_EQ(row.count("ID_Trans") ? row.at("ID_Trans") : "", "");
    EXPECT_EQ(row.at("MessageID").find("-O"), std::string::npos);
  }
}

TEST_F(MemorySend, WithoutTheSendLoopNothingIsStarted) {
  auto* message = new tovel_OutMail;
  EXPECT_EQ(StartSendingFromMemory(message), tovel_failure);
  delete message;  // still the caller's
  tovel_OutMail row;
  memory_send_outcome outcome = memory_send_outcome::delivered;
  EXPECT_EQ(SendOutMailFromMemory(row, outcome), tovel_failure);
  EXPECT_EQ(outcome, memory_send_outcome::temporary);
  EXPECT_EQ(the_double->handed, 0u);
}

}  // namespace
