// A database for list postings: the incoming fixture with the archive, word,
// log and moderate tables, the filter patterns compiled, members Ann (with a
// FullName) and Bob of mylist receiving mail, one nomail and one unsubscribed
// member; postings queued as inmail rows from Ann and run through the
// pipeline, and readers of the rows they leave.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "data/config.h"
#include "data/log.h"
#include "data/messages.h"
#include "data/outmail.h"
#include "foundation/mailfilters.h"
#include "incoming/one_incoming.h"
#include "incoming_fixture.h"
#include "tests/support/process.h"

inline bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Stored memo text with its line ends as written (the storage keeps CR LF).
inline std::string lf(std::string text) {
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
  return text;
}

class PostingTest : public IncomingTest {
 protected:
  void SetUp() override {
    IncomingTest::SetUp();
    for (const char* table : {"messages", "words", "log", "moderate"}) create_table(table);
    // The server compiles its filter patterns at start.
    tovel_Regex::InitRegexp();
    ann_ = member({{"EmailAddr", "ann@example.org"}, {"FullName", "Ann Example"}});
    bob_ = member({{"EmailAddr", "bob@example.org"}});
    member({{"EmailAddr", "nomail@example.org"}, {"SubType", "nomail"}});
    member({{"EmailAddr", "gone@example.org"}, {"MemberType", "unsub"}});
  }

  // A member of mylist receiving mail unless the columns say otherwise.
  static std::string member(std::initializer_list<std::pair<const char*, std::string>> columns,
                            const std::string& list = "mylist") {
    tovel_Members row;
    row.setList(list);
    row.setMemberType("normal");
    row.setSubType("mail");
    for (const auto& [column, value] : columns) row.setNamedKey(column, value);
    EXPECT_EQ(row.createNew(false), tovel_success);
    return row.getMemberID();
  }

  static void set_config(const std::string& key, const std::string& value) {
    tovel_Config config;
    ASSERT_EQ(config.createNewRow(key, value), tovel_success);
    Cache->refreshConfig();
  }

  using columns = std::vector<std::pair<const char*, std::string>>;

  // Queues a posting from Ann (unless the columns say otherwise) and runs it.
  static std::string post(const columns& overrides) {
    tovel_StringMap values = {{"Type", "unknown"},
                              {"Status", "new"},
                              {"ByEmail", "T"},
                              {"Priority", "1"},
                              {"To", "mylist@lists.example"},
                              {"HdrFromSpc", "ann@example.org"},
                              {"HdrFrom", "Ann Example <ann@example.org>"},
                              {"HdrSubject", "hello"},
                              {"HdrAll", "From: Ann Example <ann@example.org>\nSubject: hello\n"
                                         "Message-Id: <abc@example.org>"},
                              {"Body", "Hi all\n"}};
    for (const auto& [column, value] : overrides) values[column] = value;
    tovel_InMail row;
    row.setAll(values);
    EXPECT_EQ(row.createNew(), tovel_success);
    const std::string id = row.getMessageID();
    {
      tovel_OneIncoming message(id);
      message.go();
    }
    return id;
  }

  static tovel_StringMap archive_row(const std::string& id) { return message_row<tovel_Messages>(id); }

  static std::vector<tovel_StringMap> log_rows() {
    tovel_Log reader;
    tovel_StringList ids;
    reader.getAllLogIDs(ids);
    std::vector<tovel_StringMap> rows;
    for (const std::string& id : ids) {
      tovel_Log row;
      row.setLogID(id);
      EXPECT_EQ(row.retrieveFromLogID(), tovel_success);
      tovel_StringMap fields;
      row.getAll(fields);
      rows.push_back(fields);
    }
    return rows;
  }

  // The one outmail row's header block, "" when there is not exactly one.
  static std::string only_header() {
    const auto rows = outmail_rows();
    return rows.size() == 1 ? rows[0].at("HdrAll") : "";
  }

  static std::string header_value(const std::string& header, const std::string& name) {
    return tovel_mail_header(header).get(name);
  }

  static std::string transcript(const std::string& id) { return stored(id).at("Transact"); }

  std::string ann_, bob_;
};

// Cases bound to a moment run in a child of the test program under faketime:
// each names the moment ("CCYY-MM-DD HH:MM:SS") and its test; the child
// finds the moment in TOVEL_FAKED_AT.
struct dated_run {
  const char* moment;
  const char* test;
};

inline bool running_at(const char* moment) {
  const char* faked = std::getenv("TOVEL_FAKED_AT");
  return faked != nullptr && std::string(faked) == moment;
}

inline void run_dated_cases(const std::vector<dated_run>& runs) {
  if (std::getenv("TOVEL_FAKED_AT")) GTEST_SKIP();
  if (std::system("command -v faketime >/dev/null 2>&1") != 0) GTEST_SKIP() << "faketime missing";
  for (const dated_run& run : runs) {
    const ProcessResult result =
        RunSelfUnderFaketime(run.moment, {std::string("TOVEL_FAKED_AT=") + run.moment}, run.test);
    EXPECT_EQ(result.status, 0) << run.test << "\n" << result.out << result.err;
    EXPECT_TRUE(holds(result.out, "[  PASSED  ] 1 test")) << result.out;
  }
}
