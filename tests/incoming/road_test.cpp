// A stored incoming row run again after a kill finishes what the first run
// began and makes nothing twice: for each kind of row the incoming thread
// makes (a posting's queued row, archive and log, also on a list whose
// daily limits allow that one posting only; a command reply; a
// moderation request; a confirmation request with its membership; an
// auto-response) the row is run once, then put back as a kill after its
// k-th output would leave it (later outputs never written nor recorded, the
// row still "working"), for every k, and also as a kill between the record
// of output k+1 and its write; the second run leaves exactly the rows of the
// first, the recorded key of every output names its row, and the row ends
// "done".
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "data/cache.h"
#include "data/docs.h"
#include "data/moderate.h"
#include "data/respond.h"
#include "data/road.h"
#include "data/row.h"
#include "db/id.h"
#include "incoming/one_incoming.h"
#include "outgoing/send_message.h"
#include "posting_fixture.h"

namespace {

struct output_table {
  const char* name;
  tovel_RowShape shape;  // the key column alone
};

const std::vector<output_table>& output_tables() {
  static const std::vector<output_table> tables = {
      {"outmail", {"outmail", &tovel_Tablefields::outmail, {&str.outmail.MessageID}, 0}},
      {"messages", {"messages", &tovel_Tablefields::messages, {&str.messages.MessageID}, 0}},
      {"log", {"log", &tovel_Tablefields::log, {&str.log.LogID}, 0}},
      {"moderate", {"moderate", &tovel_Tablefields::moderate, {&str.moderate.MessageID}, 0}},
      {"members", {"members", &tovel_Tablefields::members, {&str.members.MemberID}, 0}},
      {"inmail", {"inmail", &tovel_Tablefields::inmail, {&str.inmail.MessageID}, 0}},
  };
  return tables;
}

const tovel_RowShape& shape_of(const std::string& table) {
  for (const output_table& t : output_tables())
    if (table == t.name) return t.shape;
  ADD_FAILURE() << "no table " << table;
  return output_tables()[0].shape;
}

// table -> live keys
using live_rows = std::map<std::string, std::set<std::string>>;

live_rows live() {
  live_rows rows;
  for (const output_table& t : output_tables()) {
    tovel_Row reader(t.shape);
    tovel_StringList keys;
    // An empty table answers failure.
    reader.scan().fetchAllOfOneColumn(reader.fields(), *t.shape.columns[0], keys);
    rows[t.name].insert(keys.begin(), keys.end());
  }
  return rows;
}

// What the run added to each table: its keys, and for outmail the Type of each.
struct made_rows {
  live_rows keys;
  std::multiset<std::string> outmail_types;
};

made_rows made_since(const live_rows& before, const std::string& inmail_id) {
  made_rows made;
  for (const auto& [table, keys] : live()) {
    made.keys[table];
    for (const std::string& key : keys)
      if (before.at(table).count(key) == 0 && !(table == "inmail" && key == inmail_id)) made.keys[table].insert(key);
  }
  for (const std::string& id : made.keys["outmail"]) {
    tovel_OutMail row;
    row.setMessageID(id);
    EXPECT_EQ(row.retrieveFromMessageID(), tovel_success);
    made.outmail_types.insert(row.getType());
  }
  return made;
}

struct record {
  std::string table, key;
  size_t at;  // where its transcript entry starts
};

// The records of the row's transcript, in the order they were written.
std::vector<record> records_of(const std::string& transact) {
  std::vector<record> records;
  const std::string mark = "\r\n- Road output: ";
  for (size_t at = transact.find(mark); at != std::string::npos; at = transact.find(mark, at + 1)) {
    const size_t end = transact.find("\r\n", at + mark.size());
    std::istringstream words(transact.substr(at + mark.size(), end - at - mark.size()));
    record r;
    std::string row;
    size_t number = 0;
    words >> row >> r.table >> number >> r.key;
    // The entry is the stamp line before the mark.
    const size_t stamp = at == 0 ? 0 : transact.rfind("\r\n", at - 1);
    r.at = stamp == std::string::npos ? 0 : stamp + 2;
    records.push_back(r);
  }
  return records;
}

void put_back(const std::string& id, const std::string& transact) {
  tovel_InMail row;
  row.setMessageID(id);
  ASSERT_EQ(row.retrieveFromMessageID(), tovel_success);
  row.setStatus("working");
  row.setTransact(transact);
  ASSERT_EQ(row.updateDatabase(), tovel_success);
}

void forget_row(const std::string& table, const std::string& key) {
  tovel_Row row(shape_of(table));
  ASSERT_EQ(row.delete_by(*shape_of(table).columns[0], key), tovel_success) << table << " " << key;
}

void run_row(const std::string& id) {
  tovel_OneIncoming message(id);
  message.go();
}

struct road_case {
  const char* name;
  // Sets up what the case needs and queues its row; gives the row's id.
  std::string (*queue)();
  // Tables that must have gained a row, outmail Types that must be among the made.
  std::vector<const char*> tables;
  std::vector<const char*> outmail_types;
};

const char kCommandAddress[] = "tovel@lists.example";

std::string queue_mail(const std::string& to, const std::string& from, const std::string& subject,
                       const std::string& body) {
  tovel_InMail row;
  row.setAll({{"Status", "new"},
              {"Type", "unknown"},
              {"ByEmail", "T"},
              {"Priority", "5"},
              {"To", to},
              {"HdrFromSpc", from},
              {"HdrFrom", from},
              {"HdrSubject", subject},
              {"HdrAll",
               "From: " + from + "\nSubject: " + subject + "\nMessage-Id: <road-" + subject + "@example.org>"},
              {"Body", body}});
  EXPECT_EQ(row.createNew(), tovel_success);
  return row.getMessageID();
}

std::string list_posting() {
  return queue_mail("mylist@lists.example", "ann@example.org", "hello", "Hi all, this is a posting\n");
}

std::string command_reply() { return queue_mail(kCommandAddress, "ann@example.org", "", "lists\n"); }

std::string confirmation_request() {
  return queue_mail(kCommandAddress, "carl@example.org", "", "subscribe mylist Carl Example\n");
}

std::string auto_response() {
  tovel_Docs document;
  document.setAll({{"Title", "info-doc"}, {"Language", "English"}, {"DocType", "HELLO"}, {"Body", "Info."},
                   {"NativTitle", "Info"}, {"Author", "x"}, {"Site", "Main"}});
  EXPECT_EQ(document.createNew(), tovel_success);
  tovel_Respond responder;
  responder.setAll({{"EmailAddr", "info"}, {"DocTitle", "info-doc"}, {"Site", "Main"}});
  EXPECT_EQ(responder.createNew(), tovel_success);
  return queue_mail("info@lists.example", "ann@example.org", "info", "send it\n");
}

class IncomingRoad : public PostingTest {
 protected:
  void SetUp() override {
    PostingTest::SetUp();
    for (const char* table : {"people", "respond", "docs"}) create_table(table);
    ASSERT_EQ(Cache->refreshListSiteLookup(), tovel_success);
    ASSERT_EQ(Cache->refreshCommandWords(), tovel_success);
    // The real sender: what the row makes must reach the tables. With the
    // send loop said to run, a message sent from memory would not.
    SendIncomingServerMessage = saved_sender_;
    SetMemorySendingAvailable(true);
  }
  void TearDown() override {
    SetMemorySendingAvailable(false);
    PostingTest::TearDown();
  }
};

// The cases that need the fixture's list and member helpers.
struct road_setups : IncomingRoad {
  static std::string moderation_request() {
    set_list({{"Moderated", "all"}});
    member({{"EmailAddr", "mod@example.org"}, {"NotifySubm", "T"}});
    return queue_mail("mylist@lists.example", "ann@example.org", "held", "Please hold this one\n");
  }

  // The day's limits of the list allow this one posting only: a run again
  // must not count the posting's own archived row against them.
  static std::string posting_at_the_limit() {
    set_list({{"MaxMessNum", "1"}, {"MaxPerUser", "1"}}, "my-list");
    member({{"EmailAddr", "ann@example.org"}}, "my-list");
    return queue_mail("my-list@lists.example", "ann@example.org", "limited", "The one posting of today\n");
  }
};

const road_case kCases[] = {
    {"posting", list_posting, {"outmail", "messages", "log"}, {"list"}},
    {"posting at the day's limits", road_setups::posting_at_the_limit, {"outmail", "messages", "log"}, {"list"}},
    {"command reply", command_reply, {"outmail"}, {}},
    {"moderation request", road_setups::moderation_request, {"moderate", "outmail"}, {"owner-moderated-posting"}},
    {"confirmation request", confirmation_request, {"members", "outmail"}, {"confirm-request"}},
    {"auto-response", auto_response, {"outmail", "log"}, {"auto-responder"}},
};

TEST_F(IncomingRoad, ARowRunAgainAfterAKillMakesEachOutputOnce) {
  for (const road_case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string id = c.queue();
    const live_rows before = live();
    run_row(id);
    const made_rows first = made_since(before, id);
    for (const char* table : c.tables) EXPECT_FALSE(first.keys.at(table).empty()) << table;
    for (const char* type : c.outmail_types) EXPECT_EQ(first.outmail_types.count(type), 1u) << type;
    const std::string transact = stored(id).at("Transact");
    const std::vector<record> records = records_of(transact);
    // Every row made is recorded, once, under its own key.
    live_rows recorded;
    for (const record& r : records) EXPECT_TRUE(recorded[r.table].insert(r.key).second) << r.table << r.key;
    for (const auto& [table, keys] : first.keys) EXPECT_EQ(recorded[table], keys) << table;
    ASSERT_FALSE(records.empty());

    for (size_t k = 0; k <= records.size(); ++k) {
      for (const bool recorded_not_written : {false, true}) {
        if (recorded_not_written && k == records.size()) continue;
        SCOPED_TRACE("killed after output " + std::to_string(k) + (recorded_not_written ? ", next one recorded" : ""));
        // What the kill never wrote: the outputs after k (after k+1 for
        // their records when output k+1 was recorded but not written).
        const size_t kept = recorded_not_written ? k + 1 : k;
        const std::vector<record> now = records_of(stored(id).at("Transact"));
        ASSERT_EQ(now.size(), records.size());
        for (size_t at = k; at < now.size(); ++at) forget_row(now[at].table, now[at].key);
        put_back(id, kept < now.size() ? stored(id).at("Transact").substr(0, now[kept].at)
                                       : stored(id).at("Transact"));
        run_row(id);
        made_rows again = made_since(before, id);
        for (const auto& [table, keys] : first.keys) EXPECT_EQ(again.keys.at(table).size(), keys.size()) << table;
        for (const auto& [table, keys] : again.keys)
          EXPECT_EQ(first.keys.count(table), 1u) << "a row of another table: " << table;
        EXPECT_EQ(again.outmail_types, first.outmail_types);
        EXPECT_EQ(stored(id).at("Status"), "done");
        const std::vector<record> after = records_of(stored(id).at("Transact"));
        ASSERT_EQ(after.size(), records.size());
        for (size_t at = 0; at < kept; ++at) EXPECT_EQ(after[at].key, now[at].key) << "a recorded key kept";
        for (const record& r : after) EXPECT_EQ(again.keys[r.table].count(r.key), 1u) << r.table << " " << r.key;
      }
    }
  }
}

TEST_F(IncomingRoad, ARowDoneIsNotRunAgainAndARowInMemoryRecordsNothing) {
  const live_rows before = live();
  const std::string id = command_reply();
  run_row(id);
  const made_rows first = made_since(before, id);
  run_row(id);  // "done": nothing happens
  EXPECT_EQ(made_since(before, id).keys, first.keys);

  tovel_InMail mail;
  mail.setAll({{"MessageID", "9999999042"}, {"To", kCommandAddress}, {"HdrFromSpc", "ann@example.org"},
               {"HdrFrom", "ann@example.org"}, {"HdrAll", "From: ann@example.org\nSubject: x"}, {"Body", "lists\n"},
               {"ByEmail", "T"}});
  SetMemorySendingAvailable(false);
  {
    tovel_OneIncoming message(mail);
    EXPECT_FALSE(OnIncomingRoad());
    message.go();
    EXPECT_EQ(message.inMail.getTransact().find("Road output: "), std::string::npos);
  }
  EXPECT_EQ(made_since(before, id).keys.at("outmail").size(), first.keys.at("outmail").size() + 1);
}

// A record in another form than the road's own is no record: the output is
// made under a fresh key.
TEST_F(IncomingRoad, OnlyTheRoadsOwnRecordLinesCount) {
  const std::string id = command_reply();
  tovel_InMail row;
  row.setMessageID(id);
  ASSERT_EQ(row.retrieveFromMessageID(), tovel_success);
  tovel_OutMail existing;
  existing.setType("x");
  existing.setFrom("a@example.org");
  existing.setHdrAll("Subject: x");
  existing.setTo("b@example.org");
  ASSERT_EQ(existing.createNew(), tovel_success);
  const std::string taken = existing.getMessageID();
  const struct {
    std::string text;
    bool counts;
  } kLines[] = {
      {"Road output: " + id + " outmail 1 ", true},
      {"Road output: " + id + " outmail 2 ", false},   // not numbered from 1
      {"Road output: " + id + "  outmail 1 ", false},  // another spacing
      {"Quoted: Road output: " + id + " outmail 1 ", false},
      // A transcript copied from another row (a held posting approved).
      {"Road output: 1" + id + " outmail 1 ", false},
  };
  for (const auto& line : kLines) {
    SCOPED_TRACE(line.text);
    row.setTransact("");
    row.appendTransact(line.text + taken);
    tovel_Road road(row);
    tovel_OutMail reply;
    reply.setType("y");
    reply.setFrom("a@example.org");
    reply.setHdrAll("Subject: y");
    reply.setTo("c@example.org");
    ASSERT_EQ(reply.createNew(), tovel_success);
    EXPECT_EQ(reply.getMessageID() == taken, line.counts);
  }
}

// A kill between the record of the posting's queued row and its write, then
// a start: numbers are drawn afresh from the largest stored, and a command
// reply is handled before the posting's row runs again. The reply must not
// get the key the posting recorded, or the posting would take the reply's
// row for its own and never be queued.
TEST_F(IncomingRoad, AKeyRecordedButNeverWrittenIsNotDrawnAgainAfterAStart) {
  const std::string id = list_posting();
  const live_rows before = live();
  run_row(id);
  const std::vector<record> records = records_of(stored(id).at("Transact"));
  size_t queued = 0;
  while (queued < records.size() && records[queued].table != "outmail") ++queued;
  ASSERT_LT(queued, records.size());
  const std::string key = records[queued].key;
  // The kill: nothing from the queued row on reached the tables; its record did.
  for (size_t at = queued; at < records.size(); ++at) forget_row(records[at].table, records[at].key);
  const std::string transact = stored(id).at("Transact");
  put_back(id, queued + 1 < records.size() ? transact.substr(0, records[queued + 1].at) : transact);
  ASSERT_EQ(live().at("outmail").count(key), 0u);

  tovel_ID::resetIDs();
  ReserveRecordedOutputKeys();
  const std::string reply = command_reply();
  run_row(reply);
  run_row(id);

  EXPECT_EQ(stored(id).at("Status"), "done");
  const made_rows made = made_since(before, id);
  EXPECT_EQ(made.outmail_types.count("list"), 1u) << "the posting is queued";
  EXPECT_EQ(made.keys.at("outmail").count(key), 1u);
  tovel_OutMail posting;
  posting.setMessageID(key);
  ASSERT_EQ(posting.retrieveFromMessageID(), tovel_success);
  EXPECT_EQ(posting.getType(), "list") << "the recorded key holds the posting's row";
}

}  // namespace
