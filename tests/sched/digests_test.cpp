/*
 * Runs the scheduler's digest job on a list database and checks what it leaves in the tables. A
 * test makes a list, then its members and postings, calls RunDigests directly and reads back the
 * outmail rows, the Digested flag of a posting or the log. The boundary between parts is replaced
 * by a fixed one and the time stamp is masked, so that long texts can be compared with golden
 * files. One test goes on to merge the queued rows and feed bounces back in; others refuse the
 * write, leave the list without a site or exceed the size limit.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "data/address_check.h"
#include "data/inmail.h"
#include "data/lists.h"
#include "data/log.h"
#include "data/messages.h"
#include "data/outmail.h"
#include "data/sites.h"
#include "data/topics.h"
#include "foundation/mail_header.h"
#include "incoming/one_incoming.h"
#include "outgoing/merge_facade.h"
#include "sched_fixture.h"
#include "tests/support/process.h"
#include "tests/support/write_faults.h"

namespace {

// A boundary the test can write into its golden files.
const std::string kSeparator = std::string(30, '-') + "+" + std::string(39, '-');

std::string golden_path(const std::string& name) { return std::string(TOVEL_SOURCE_DIR) + "/tests/sched/golden/" + name; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Compares with the golden file, the real clock's stamp in the Message-Id
// made "<stamp>"; TOVEL_UPDATE_GOLDEN=1 writes it instead.
void expect_golden(const std::string& name, std::string text) {
  // Turns a stamp such as "-2001.01.06-00.00.30--" into "-<stamp>--". The hyphens on both sides
  // belong to the match, so a bare date elsewhere in the text is still compared.
  text = std::regex_replace(text, std::regex("-[0-9]{4}\\.[0-9]{2}\\.[0-9]{2}-[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}--"),
                            "-<stamp>--");
  // Only the presence of the variable counts: an empty value or "0" rewrites the file too, and
  // nothing is compared in that run.
  if (getenv("TOVEL_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(golden_path(name), std::ios::binary) << text;
    return;
  }
  EXPECT_EQ(text, read_file(golden_path(name))) << name;
}

// Memo columns come back with CR LF line ends; the texts are compared as built.
std::string lf_only(std::string text) {
  // After the erase, at stands on the line feed and the search goes on from there: "a\r\nb" loses
  // its character 1 and becomes "a\nb". A carriage return without a line feed after it stays.
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
  return text;
}

// One message for post() to store. No pointer may be null; an empty extra_headers means that no
// further header lines are added.
struct Posting {
  const char* subject;
  const char* from;
  const char* date;
  const char* extra_headers;
  std::string body;
};

// Adds to SchedTest one site, one topic and a fixed digest boundary, with helpers that fill a list
// and read its queue. A list has to exist before members and postings are added to it.
class DigestTest : public SchedTest {
 protected:
  void SetUp() override {
    // The zone is set before the base fixture starts, so that local times in the digests do not
    // depend on the machine running the test.
    setenv("TZ", "UTC", 1);
    tzset();
    SchedTest::SetUp();
    start_lists();
    tovel_Sites site;
    site.setName("example");
    site.setDomainName("example.org");
    ASSERT_EQ(site.createNew(), tovel_success);
    tovel_Topics topic;
    topic.setTitle("General");
    topic.setSiteName("example");
    topic.setHidden("F");
    ASSERT_EQ(topic.createNew(), tovel_success);
    tovel_Scheduler::MakeSeparator = [] { return kSeparator; };
  }

  void TearDown() override {
    // MakeSeparator is static and outlives the fixture, so without this a later test in the same
    // process would still get the fixed boundary.
    tovel_Scheduler::MakeSeparator = kRealSeparator;
    SchedTest::TearDown();
  }

  static void make_list(const std::string& name, std::initializer_list<std::pair<const char*, const char*>> columns) {
    tovel_Lists list;
    list.setName(name);
    list.setTopic("General");
    // The list's own values are read first and the given columns laid over them, so setAll changes
    // just what the test names. Name and Topic can be overridden in the same way.
    tovel_StringMap fields;
    list.getAll(fields);
    for (const auto& [column, value] : columns) fields[column] = value;
    list.setAll(fields);
    ASSERT_EQ(list.createNew(), tovel_success) << name;
    // Has to follow createNew, so that the refreshed lookup can take in the new list.
    Cache->refreshListSiteLookup();
  }

  static std::string post(const std::string& list, const Posting& p) {
    tovel_Messages message;
    message.setList(list);
    message.setCreated("20010105");
    message.setHdrSubject(p.subject);
    message.setHdrFrom(p.from);
    message.setHdrDate(p.date);
    // HdrAll repeats the values of the single header columns, since a digest may draw on either.
    // The Date line is written even when the date is empty.
    std::string header = std::string("From: ") + p.from + "\nSubject: " + p.subject + "\nDate: " + p.date;
    if (*p.extra_headers != '\0') header += std::string("\n") + p.extra_headers;
    message.setHdrAll(header);
    message.setBody(p.body);
    // "F" marks the posting as still waiting for a digest; a run that has dealt with it leaves
    // "T".
    message.setDigested("F");
    EXPECT_EQ(message.createNew(), tovel_success);
    return message.getMessageID();
  }

  // Every queued row of the list: Type -> "HdrAll\n\n" + Body.
  static std::map<std::string, std::string> queued(const std::string& list) {
    tovel_OutMail finder;
    finder.setList(list);
    tovel_StringList ids;
    finder.getAllFromList(ids);
    std::map<std::string, std::string> rows;
    for (const std::string& id : ids) {
      tovel_OutMail row;
      row.setMessageID(id);
      EXPECT_EQ(row.retrieveFromMessageID(), tovel_success);
      // Keyed by type, so two rows of one type would collapse into one entry; a test that must
      // rule out duplicates counts the ids as well.
      rows[row.getType()] = lf_only(row.getHdrAll() + "\n\n" + row.getBody());
      EXPECT_EQ(row.getPriority(), "6") << row.getType();
      EXPECT_EQ(row.getStatus(), "new");
      recipients()[row.getType()] = row.getID_ToSend();
      envelope()[row.getType()] = row.getFrom();
    }
    return rows;
  }
  // Recipients by row type, filled in by queued(). The map is never cleared and is shared by the
  // tests, so it is meaningful only for types that the latest queued() call returned.
  static std::map<std::string, std::string>& recipients() {
    static std::map<std::string, std::string> value;
    return value;
  }
  // Envelope senders by row type, with the same lifetime as recipients().
  static std::map<std::string, std::string>& envelope() {
    static std::map<std::string, std::string> value;
    return value;
  }

  // Python's reading of a MIME digest text and of the archive and log tables.
  std::string python_reading(const std::string& mime) {
    const std::string file = root_ + "/mime.eml";
    std::ofstream(file, std::ios::binary) << mime;
    const std::string out = root_ + "/reading.txt";
    // Standard error goes into the same file as the output, so a failing script's message appears
    // in the test's failure text.
    const std::string command = "/usr/bin/python3 " + std::string(TOVEL_SOURCE_DIR) + "/tests/sched/digest_check.py " +
                                file + " " + CodeBaseDatabaseDirectory + " > " + out + " 2>&1";
    EXPECT_EQ(system(command.c_str()), 0) << read_file(out);
    return read_file(out);
  }

  static void add_members(const std::string& list) {
    // Only "normal" members of the three forms receive anything.
    const std::pair<const char*, const char*> members[] = {
        {"index", "normal"},      {"digest", "normal"},     {"mimedigest", "normal"}, {"mail", "normal"},
        {"nomail", "normal"},     {"digest", "held"},       {"index", "expired"},     {"mimedigest", "confirm"},
        {"digest", "private"},    {"index", "unsub"},       {"digest", "normal"},
    };
    // Ids follow the order of creation from 1, so m0 is member 1 and the last digest reader, m10,
    // is member 11. The expected recipient lists rely on this order.
    int n = 0;
    for (const auto& [sub_type, member_type] : members) {
      const std::string id = member_of(list, "m" + std::to_string(n++) + "@example.com", member_type,
                                                   "", "SubType", sub_type);
      ASSERT_NE(id, "<not created>");
    }
  }

  // Keeps the function that was in place before a SetUp replaced it, for TearDown to put back.
  static inline const auto kRealSeparator = tovel_Scheduler::MakeSeparator;
};

// Texts that are easy to damage: a tab, runs of blanks and a line of bars in the first; no
// subject, no date and a leading dot in the second; no final line feed and a merge field in the
// third. Tests pick them by index, and the golden files depend on their order.
const Posting kPostings[] = {
    {"Meeting on Monday", "Ann Author <ann@example.net>", "Thu, 04 Jan 2001 10:00:00 +0000",
     "Reply-To: ann-replies@example.net\nMIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii",
     "Hello all,\n\n\tthe meeting  is   on Monday.\n|||\nAnn\n"},
    {"", "bob@example.net", "", "", ".A body that starts with a dot\n"},
    {"No final line feed", "carol@example.net", "Fri, 05 Jan 2001 09:30:00 +0000", "",
     "Last line without an end; $subst('member.password') stays out"},
};

TEST_F(DigestTest, ThreeFormsAreQueuedByteExactAndMarkedAndLogged) {
  make_list("tech", {{"DescShort", "Tech Talk"},
                     {"ReplyTo", "Author"},
                     {"SMTPFrom", "tech-posts@example.org"},
                     {"NoListHdr", "T"},
                     {"SMTPHdrs", "X-Extra: yes"}});
  add_members("tech");
  for (const Posting& p : kPostings) post("tech", p);

  tovel_Scheduler::RunDigests(nullptr);
  const auto rows = queued("tech");
  ASSERT_EQ(rows.size(), 3u);
  expect_golden("tech_index.txt", rows.at("index"));
  expect_golden("tech_digest.txt", rows.at("digest"));
  expect_golden("tech_mdigest.txt", rows.at("mdigest"));
  EXPECT_EQ(recipients().at("index"), "1");
  // Members 2 and 11 take the plain digest. The ids stand in text order, where "11" comes before
  // "2".
  EXPECT_EQ(recipients().at("digest"), "11 2");
  EXPECT_EQ(recipients().at("mdigest"), "3");
  // The member id is still a merge field here, because one row can serve several members; it is
  // filled in for each recipient at sending.
  for (const char* type : {"index", "digest", "mdigest"})
    EXPECT_EQ(envelope().at(type), "bounce-tech-$subst('Recip.MemberIDChar')@example.org") << type;
  expect_golden("tech_reading.txt", python_reading(rows.at("mdigest")));

  // Every posting is marked: a second run queues nothing more.
  tovel_Scheduler::RunDigests(nullptr);
  EXPECT_EQ(queued("tech").size(), 3u);
  // The ids are counted directly, because the map from queued() would hide a second row of the
  // same type.
  tovel_OutMail finder;
  finder.setList("tech");
  tovel_StringList ids;
  finder.getAllFromList(ids);
  EXPECT_EQ(ids.size(), 3u);
}

// Each digest and index goes out from its member's own checked bounce
// address, in the envelope and in the Sender header: merged for the member as
// delivery merges it, a bounce to it counts against that member and no other.
TEST_F(DigestTest, ABounceToADigestsOrAnIndexsSenderCountsAgainstItsMember) {
  ForgetAddressKey();
  make_list("club", {{"NoListHdr", "T"}});
  std::map<std::string, std::string> reader;  // row type -> member id
  // A "mimedigest" subscription is queued under the row type "mdigest", so the map uses the row's
  // name as its key.
  for (const auto& [sub_type, type] : {std::pair{"index", "index"}, {"digest", "digest"}, {"mimedigest", "mdigest"}}) {
    reader[type] = member_of("club", std::string(sub_type) + "@example.com", "normal", "", "SubType", sub_type);
    ASSERT_NE(reader[type], "<not created>");
  }
  post("club", kPostings[0]);
  tovel_Scheduler::RunDigests(nullptr);

  tovel_OutMail finder;
  finder.setList("club");
  tovel_StringList ids;
  finder.getAllFromList(ids);
  ASSERT_EQ(ids.size(), 3u);
  std::set<std::string> bounced;
  for (const std::string& outmail_id : ids) {
    tovel_OutMail row;
    row.setMessageID(outmail_id);
    ASSERT_EQ(row.retrieveFromMessageID(), tovel_success);
    const std::string& id = reader.at(row.getType());
    ASSERT_EQ(row.getID_ToSend(), id);
    // The expected address is built from the member id followed directly by its check,
    // independently of the queued row.
    const std::string checked = "bounce-club-" + id + PersonalAddressCheck("club", id) + "@example.org";
    // As the send loop merges: the member read by id and address only.
    tovel_Members member;
    ASSERT_EQ(member.RetrieveMinimalMemberInfo(false, id), tovel_success);
    const std::string sender = MergeRecipientFields(outmail_id, member, row.getFrom());
    EXPECT_EQ(sender, checked) << row.getType();
    const tovel_mail_header header(MergeRecipientFields(outmail_id, member, lf_only(row.getHdrAll())));
    EXPECT_EQ(header.get("Sender"), checked) << row.getType();

    // The bounce is stored as incoming mail addressed to the merged sender. The failing address is
    // not named in it, so the To address is what ties it to a member.
    tovel_InMail bounce;
    bounce.setAll({{"Status", "new"}, {"ByEmail", "T"}, {"Priority", "5"}, {"To", sender}, {"HdrFromSpc", ""},
                   {"HdrAll", "From: MAILER-DAEMON@example.com\nSubject: Undelivered Mail"},
                   {"Body", "550 5.1.1 mailbox unavailable"}});
    ASSERT_EQ(bounce.createNew(), tovel_success);
    tovel_OneIncoming(bounce.getMessageID()).go();
    bounced.insert(id);
    // Checked after each bounce: the first leaves one reader at 1 and two at 0, the third leaves
    // all three at 1. A bounce charged to the wrong member or counted twice shows at once.
    for (const auto& [type, other] : reader)
      EXPECT_EQ(in_table(other)["NumBounces"], bounced.count(other) != 0 ? "1" : "0")
          << "after the bounce of the " << row.getType();
  }
  EXPECT_EQ(bounced.size(), 3u);
}

TEST_F(DigestTest, NoChangeCopiesTheReplyToAndAMimeOnlyListLogsItsMimeRow) {
  make_list("misc", {{"ReplyTo", "nochange"}, {"HdrRemove", "precedence:\nList-Owner"}});
  ASSERT_NE(member_of("misc", "reader@example.com", "normal", "", "SubType", "mimedigest"),
            "<not created>");
  // The first posting carries a Reply-To of its own and the second has none, so the golden text
  // covers both cases.
  post("misc", kPostings[0]);
  post("misc", kPostings[2]);
  tovel_Scheduler::RunDigests(nullptr);
  const auto rows = queued("misc");
  ASSERT_EQ(rows.size(), 1u);
  expect_golden("misc_mdigest.txt", rows.at("mdigest"));
  expect_golden("misc_reading.txt", python_reading(rows.at("mdigest")));
}

TEST_F(DigestTest, NoLogQueuesWithoutLogRowsAndAListWithoutFormsStillMarks) {
  set_config("NoLog", "T");
  make_list("quiet", {});
  ASSERT_NE(member_of("quiet", "reader@example.com", "normal", "", "SubType", "digest"), "<not created>");
  make_list("plain", {});
  ASSERT_NE(member_of("plain", "mailer@example.com", "normal", "", "SubType", "mail"), "<not created>");
  post("quiet", kPostings[1]);
  // This list's only member takes single mails, so no digest form is wanted, yet the posting must
  // still end up marked.
  const std::string plain_id = post("plain", kPostings[1]);
  tovel_Scheduler::RunDigests(nullptr);
  EXPECT_EQ(queued("quiet").size(), 1u);
  EXPECT_TRUE(queued("plain").empty());
  tovel_Messages message;
  message.setMessageID(plain_id);
  ASSERT_EQ(message.retrieveFromMessageID(), tovel_success);
  EXPECT_EQ(message.getDigested(), "T");
  tovel_Log log;
  tovel_StringList log_ids;
  log.getAllLogIDs(log_ids);
  EXPECT_TRUE(log_ids.empty());
}

// A digest whose row the full disk refuses marks none of its postings: they
// go into the next run's digest, which queues them.
TEST_F(DigestTest, ADigestThatCouldNotBeQueuedLeavesItsPostingsForTheNextRun) {
  make_list("later", {});
  ASSERT_NE(member_of("later", "reader@example.com", "normal", "", "SubType", "digest"), "<not created>");
  const std::string id = post("later", kPostings[0]);
  auto digested = [&] {
    tovel_Messages message;
    message.setMessageID(id);
    EXPECT_EQ(message.retrieveFromMessageID(), tovel_success);
    return message.getDigested();
  };
  // Makes writes to the outmail table fail as on a full disk, while the other tables stay
  // writable; a wrong marking of the posting could therefore be stored and would be noticed.
  WriteFaults::fail_file("outmail.dbf", ENOSPC, true);
  std::string err;
  captured_stdout([&] { err = captured_stderr([] { tovel_Scheduler::RunDigests(nullptr); }); });
  WriteFaults::clear();
  // Shows that a write was really refused, so the empty queue below is not due to a digest that
  // was never attempted.
  EXPECT_GT(WriteFaults::refused(), 0u);
  EXPECT_EQ(err.find("Assertion: "), std::string::npos) << err;
  EXPECT_TRUE(queued("later").empty());
  EXPECT_EQ(digested(), "F");

  tovel_Scheduler::RunDigests(nullptr);
  EXPECT_EQ(queued("later").size(), 1u);
  EXPECT_EQ(digested(), "T");
}

TEST_F(DigestTest, AListWithoutASiteIsNotifiedAndKeepsItsPostings) {
  tovel_Lists list;
  list.setName("orphan");
  // No topic of this name exists, so no site can be reached through it. make_list is not used, as
  // it places a list in "General" by default.
  list.setTopic("Nowhere");
  ASSERT_EQ(list.createNew(), tovel_success);
  ASSERT_NE(member_of("orphan", "reader@example.com", "normal", "", "SubType", "digest"),
            "<not created>");
  const std::string id = post("orphan", kPostings[0]);
  const std::string err = captured_stderr([] { tovel_Scheduler::RunDigests(nullptr); });
  EXPECT_NE(err.find("Unable to find site for list: orphan while building digest, so no digest will be sent for "
                     "this list"),
            std::string::npos)
      << err;
  EXPECT_TRUE(queued("orphan").empty());
  tovel_Messages message;
  message.setMessageID(id);
  ASSERT_EQ(message.retrieveFromMessageID(), tovel_success);
  EXPECT_EQ(message.getDigested(), "F");
}

TEST_F(DigestTest, PastTheSizeLimitTheDigestsSayItOnceAndStayWellFormed) {
  make_list("big", {});
  for (const char* sub_type : {"digest", "mimedigest"})
    ASSERT_NE(member_of("big", std::string(sub_type) + "@example.com", "normal", "", "SubType", sub_type),
              "<not created>");
  // One such body alone is larger than 3 megabytes, so the limit is passed before the two small
  // postings are reached.
  const std::string large(5'000'000, 'x');
  post("big", {"one", "a@example.net", "", "", large + "\n"});
  post("big", {"two", "b@example.net", "", "", large + "\n"});
  post("big", {"three", "c@example.net", "", "", "small\n"});
  post("big", {"four", "d@example.net", "", "", "small too\n"});
  tovel_Scheduler::RunDigests(nullptr);
  const auto rows = queued("big");
  const std::string notice = "\n3 megabyte max message size reached.\n\nNo more message bodies displayed.\n";
  const std::string& digest = rows.at("digest");
  ASSERT_NE(digest.find(notice), std::string::npos);
  // The first and the last occurrence being the same means that the notice stands there once.
  EXPECT_EQ(digest.find(notice), digest.rfind(notice));
  // This also rules out "small too". The bodies are dropped, but the numbered contents still name
  // postings 3 and 4.
  EXPECT_EQ(digest.find("small"), std::string::npos);
  EXPECT_NE(digest.find("3. three\n4. four\n"), std::string::npos);
  const std::string reading = python_reading(rows.at("mdigest"));
  EXPECT_NE(reading.find("type: multipart/digest\ndefects: 0\nparts: 4\n"), std::string::npos) << reading;
  EXPECT_NE(reading.find("part 3: text/plain defects 0\n  body: '3 megabyte max message size reached.\\n\\nNo more "
                         "message bodies displayed.'"),
            std::string::npos)
      << reading;
}

}  // namespace
