// A posting held for moderation: the moderate row it becomes, its
// automatic-approval moment (at known moments, under faketime), the notice
// to the moderators in both styles against golden texts, the block of the
// list's other held postings, and who is told when no member asked for the
// notices: the members who receive administrative mail, or, when there are
// none either, the administrator through a notification.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "data/moderate.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/mail_header.h"
#include "posting_fixture.h"

namespace {

// Date headers, Message-Ids and the boundary change from run to run.
std::string masked(const std::string& text, const std::string& boundary = "") {
  // Line ends are reduced to LF first, so stored CR LF text can be compared with golden texts
  // written with \n, and the patterns below stop at the end of their own line.
  std::string out = std::regex_replace(lf(text), std::regex("Date: [^\n]*"), "Date: <date>");
  out = std::regex_replace(out, std::regex("Message-Id: <TOVEL-[^\n]*"), "Message-Id: <id>");
  // An empty boundary must skip the loop, since find("") matches at once and would never run out.
  // Searching on from the replacement itself is fine, because "<boundary>" cannot contain a
  // 70-character boundary.
  if (!boundary.empty())
    for (size_t at = out.find(boundary); at != std::string::npos; at = out.find(boundary, at))
      out.replace(at, boundary.size(), "<boundary>");
  return out;
}

class Moderation : public PostingTest {
 protected:
  // The base SetUp has to run first, as it creates the tables and mylist's members. Amy is created
  // before Mod, and the expected recipient string "amy mod" depends on that order.
  void SetUp() override {
    PostingTest::SetUp();
    amy_ = member({{"EmailAddr", "amy@example.org"}, {"NotifySubm", "T"}});
    mod_ = member({{"EmailAddr", "mod@example.org"}, {"NotifySubm", "T"}});
    set_list({{"Moderated", "all"}, {"ModHdrDate", "T"}});
  }

  // Gives an empty map when no row has this id, which the approval test uses to see that the row
  // is gone.
  static tovel_StringMap held_row(const std::string& id) { return message_row<tovel_Moderate>(id); }

  // A column missing from the row reads as "" instead of throwing as at() would. Two missing
  // columns therefore compare equal, so callers comparing rows should first assert that the row
  // was found.
  static std::string value(const tovel_StringMap& row, const char* column) {
    const auto found = row.find(column);
    return found == row.end() ? "" : found->second;
  }

  // Holds one posting with the list's RelPending and RelHour; the new row's AutoApDate.
  static std::string approval_at(const char* days, const char* hour) {
    set_list({{"RelPending", days}, {"RelHour", hour}});
    tovel_Moderate counter;
    tovel_StringList before;
    counter.setList("mylist");
    counter.getAllWithList(before);
    post({{"Body", std::string("held with ") + days + " and " + hour + "\n"}});
    tovel_StringList after;
    counter.getAllWithList(after);
    // EXPECT is used because gtest's ASSERT macros cannot return from a function with a value; the
    // empty list is therefore handled separately below.
    EXPECT_EQ(after.size(), before.size() + 1);
    // The last id listed is taken for the new row. No test calling this holds more than four
    // postings, so the ids stay in single digits, where text order and number order agree.
    return after.empty() ? "" : value(held_row(after.back()), "AutoApDate");
  }

  std::string amy_, mod_;
};

// The whole body of the plain style: notice, commands for id 1, then the posting itself. It is
// compared exactly, so trailing spaces such as the one after "This" count. The $subst call is
// expected unexpanded, since one row serves several recipients.
const char kPlainNotice[] =
    "The following attached message destined for mylist has been received. This \n"
    "message requires your approval before it will be sent to the list.\n"
    "\n"
    "This message is scheduled to be automatically approved on:\n"
    "Tuesday, Mar 10 at 09:00 AM\n"
    "\n"
    "---\n\nTo approve this message, send the following two line message to\ntovel@lists.example\n\n"
    "   login (enter your password here)\n   moderate approve 1\n\n"
    "---\n\nTo reject (delete) this message, send the following two line message to\ntovel@lists.example\n\n"
    "   login (enter your password here)\n   moderate reject 1\n\n"
    "\n---\n\n"
    "From: Ann Example <ann@example.org>\nSubject: hello\nMessage-Id: <id>\n"
    "List-Unsubscribe: <mailto:leave-mylist-$subst('Recip.MemberIDChar')@lists.example>\n"
    "Reply-To: mylist@lists.example\nDate: <date>\nTo: \"\" <mylist@lists.example>\n\n"
    "Hi all\n";

// Used three times: as the full header of the plain notice, as the start of the digest's header,
// and as the header of the notice embedded in the digest. It has no final line end, so the digest
// expectations can append to it.
const char kNoticeHeader[] =
    "To: \"mylist moderators\" <mylist-owner@lists.example>\n"
    "From: \"Tovel Pendrake\" <tovel@lists.example>\n"
    "Subject: mylist moderated message\n"
    "Date: <date>\n"
    "Message-Id: <id>";

// The posting as the moderators see it, with the header lines added to those Ann sent. The digest
// holds it twice, once below the notice and once as a part of its own.
const char kPosting[] =
    "From: Ann Example <ann@example.org>\nSubject: hello\nMessage-Id: <id>\n"
    "List-Unsubscribe: <mailto:leave-mylist-$subst('Recip.MemberIDChar')@lists.example>\n"
    "Reply-To: mylist@lists.example\nDate: <date>\nTo: \"\" <mylist@lists.example>\n\n"
    "Hi all\n";

// The moments of the dated cases; each runs in a child under faketime.
const std::vector<dated_run> kDatedRuns = {
    {"2026-03-10 08:00:00", "Moderation.AtEightTheNoticesMatchTheirGoldenTexts"},
    {"2026-03-10 08:00:00", "Moderation.AtEightTheApprovalComesTheSameDay"},
    {"2026-03-10 10:00:00", "Moderation.AtTenTheApprovalHourHasPassed"},
};

TEST_F(Moderation, AtEightTheNoticesMatchTheirGoldenTexts) {
  // In an ordinary run this skips; the clock test at the end of the dated cases starts it again in
  // a child, where the moment string has to equal the one in the table exactly.
  if (!running_at("2026-03-10 08:00:00")) GTEST_SKIP() << "runs in a child under faketime";
  // At 08:00 with RelPending 1 the coming 09:00 is still today, which gives the "Tuesday, Mar 10
  // at 09:00 AM" of both golden texts.
  set_list({{"RelPending", "1"}, {"RelHour", "9"}});
  set_config("modnotold", "T");
  const std::string id = post({});
  auto rows = outmail_rows();
  ASSERT_EQ(rows.size(), 1u) << transcript(id);
  EXPECT_EQ(rows[0].at("Type"), "owner-moderated-posting");
  EXPECT_EQ(rows[0].at("Priority"), "1");
  // Both moderators share one outmail row, their member ids separated by a space.
  EXPECT_EQ(rows[0].at("ID_ToSend"), amy_ + " " + mod_);
  EXPECT_EQ(masked(rows[0].at("HdrAll")), kNoticeHeader);
  EXPECT_EQ(masked(rows[0].at("Body")), kPlainNotice);
  // While a posting is held, it must not have reached the archive or the log.
  EXPECT_TRUE(archive_row("1").empty());
  EXPECT_TRUE(log_rows().empty());

  // The digest: the notice as an embedded message, then the posting.
  set_config("modnotold", "F");
  // The first posting is still held, so this notice also gets the block of pending messages, and
  // its own commands name id 2.
  post({{"Body", "Second\n"}});
  rows = outmail_rows();
  ASSERT_EQ(rows.size(), 2u);
  const std::string header = lf(rows[1].at("HdrAll"));
  const size_t named = header.find("boundary=\"");
  ASSERT_NE(named, std::string::npos) << header;
  // The 10 skips the text boundary=" itself, and 70 is the full length of the boundary, the
  // longest that MIME allows. A shorter one would pull in the closing quote and fail the match
  // below.
  const std::string boundary = header.substr(named + 10, 70);
  EXPECT_TRUE(std::regex_match(boundary, std::regex("[-+]{70}"))) << boundary;
  EXPECT_EQ(masked(header, boundary), std::string(kNoticeHeader) +
                                              "\nMime-Version: 1.0\nContent-Type: multipart/digest; "
                                              "boundary=\"<boundary>\"");
  // Both postings have the same header, so swapping the body line is enough to get the second
  // golden posting.
  const std::string second_posting = std::regex_replace(kPosting, std::regex("Hi all"), "Second");
  // The block lists every held posting of the list, including the one this notice is about. Each
  // id in the commands is followed by a space, hence "1 2 " before the line end.
  const std::string pending =
      "\n\n" + std::string(72, '-') +
      "\n\nThe following moderated messages are also currently pending:\n\n"
      " * Message 1\n * Subject: hello - Ann Example <ann@example.org>\n\n"
      " * Message 2\n * Subject: hello - Ann Example <ann@example.org>\n\n"
      "\n---\n\nTo approve these messages, send the following two line message to\ntovel@lists.example\n\n"
      "   login (enter your password here)\n   moderate approve 1 2 \n\n"
      "---\n\nTo reject (delete) these messages, send the following two line message to\ntovel@lists.example\n\n"
      "   login (enter your password here)\n   moderate reject 1 2 \n\n";
  // The blank line right after the first boundary ends an empty part header: parts of a
  // multipart/digest are messages by default, so the notice header that follows belongs to the
  // embedded message.
  EXPECT_EQ(masked(rows[1].at("Body"), boundary),
            "--<boundary>\n\n" + std::string(kNoticeHeader) + "\n\n" +
                "The attached message destined for mylist has been received. This \n"
                "message requires your approval before it will be sent to the list.\n"
                "\nThis message is scheduled to be automatically approved on:\nTuesday, Mar 10 at 09:00 AM\n"
                "---\n\nTo approve this message, send the following two line message to\ntovel@lists.example\n\n"
                "   login (enter your password here)\n   moderate approve 2\n\n"
                "---\n\nTo reject this message, send the following two line message to\ntovel@lists.example\n\n"
                "   login (enter your password here)\n   moderate reject 2\n\n"
                "\n---\n\n" +
                second_posting + pending + "\n\n--<boundary>\n\n" + second_posting + "\n--<boundary>--");
}

TEST_F(Moderation, AtEightTheApprovalComesTheSameDay) {
  if (!running_at("2026-03-10 08:00:00")) GTEST_SKIP() << "runs in a child under faketime";
  // RelPending counts today as day one while RelHour is still ahead: 1 gives the 10th, 3 gives the
  // 12th. With 0 no moment is set and the column reads "0".
  EXPECT_EQ(approval_at("1", "9"), "202603100900");
  EXPECT_EQ(approval_at("3", "9"), "202603120900");
  EXPECT_EQ(approval_at("0", "9"), "0");
  // RelHour 8 at 08:00 is today only while the clock still shows 08:00:00: a
  // second later the hour has passed. The faked clock runs on, so the answer
  // is judged by the seconds read around the posting.
  const time_t before = time(nullptr);
  const std::string at_eight = approval_at("1", "8");
  const time_t after = time(nullptr);
  // If the clock still shows 08:00:00 after the posting, the whole run fell within that second and
  // the answer must be today. If it had already left second 0 before, it must be tomorrow. A run
  // from 08:00:00 to 08:00:02 may give either. The minute is checked so that 08:01:00 is not taken
  // for 08:00:00.
  if (localtime(&after)->tm_sec == 0 && localtime(&after)->tm_min == 0)
    EXPECT_EQ(at_eight, "202603100800");
  else if (localtime(&before)->tm_sec != 0)
    EXPECT_EQ(at_eight, "202603110800");
  else
    EXPECT_TRUE(at_eight == "202603100800" || at_eight == "202603110800") << at_eight;
}

TEST_F(Moderation, AtTenTheApprovalHourHasPassed) {
  if (!running_at("2026-03-10 10:00:00")) GTEST_SKIP() << "runs in a child under faketime";
  // Nine o'clock is gone, so day one moves from the 10th to the 11th.
  EXPECT_EQ(approval_at("1", "9"), "202603110900");
  // Two days on, RelHour lies ahead whatever the hour now.
  EXPECT_EQ(approval_at("3", "9"), "202603120900");
}

TEST(ModerationClock, RunsTheDatedCasesUnderFaketime) {
  // The children must report one passed test. A case that skips itself because its moment does not
  // match is not counted as passed by gtest, so it fails here instead of going unnoticed.
  run_dated_cases(kDatedRuns);
}

TEST_F(Moderation, TheHeldRowKeepsThePostingAndItsTranscript) {
  set_list({{"RelPending", "0"}});
  const std::string id = post({{"HdrSubject", "a question"}, {"Title", "weekly"}, {"MaxRecips", "4"}});
  const tovel_StringMap row = held_row("1");
  // Without this the column comparisons could pass on two empty strings.
  ASSERT_FALSE(row.empty());
  // The expected values come from the inmail row as stored after the run, not from the literals
  // above, so changes made to both rows do not matter.
  const tovel_StringMap received = stored(id);
  for (const char* column : {"Type", "HdrFromSpc", "To", "HdrFrom", "HdrSubject", "HdrAll", "Body", "MaxRecips",
                             "Title"})
    EXPECT_EQ(value(row, column), value(received, column)) << column;
  EXPECT_EQ(value(row, "Status"), "new");
  EXPECT_EQ(value(row, "MemberID"), ann_);
  EXPECT_EQ(value(row, "ModHdrDate"), "T");
  // Numbers the row never set read 0, which timed approval passes over.
  EXPECT_EQ(value(row, "AutoApDate"), "0");
  EXPECT_EQ(value(row, "ReSubmit"), "0");
  const std::string held_transcript = value(row, "Transact");
  EXPECT_TRUE(holds(held_transcript, "- Message now requires moderator approval.\r\n"));
  EXPECT_TRUE(holds(held_transcript, "- Sent moderated message notifications to 2 admins\r\n"));
  EXPECT_TRUE(holds(transcript(id), "- Sent moderated message notifications to 2 admins\r\n"));
  EXPECT_TRUE(holds(transcript(id), "- The moderated ID for this message is: 1\r\n"));
  // Without RelPending the notice has no schedule line.
  const auto rows = outmail_rows();
  ASSERT_EQ(rows.size(), 1u);
  // The word appears in the golden notices only in the schedule line, so its absence shows that
  // the line was left out.
  EXPECT_FALSE(holds(rows[0].at("Body"), "scheduled")) << rows[0].at("Body");
  EXPECT_TRUE(holds(lf(rows[0].at("Body")), "moderate approve 1\n")) << rows[0].at("Body");
}

TEST_F(Moderation, ThePendingBlockListsHeldIdsInTextOrder) {
  set_config("modnotold", "T");
  // Rows 1 to 8 belong to another list, so mylist's postings get 9 and 10.
  for (int i = 0; i < 8; ++i) {
    // Message ids are shared by all lists, so eight rows written straight to the table push the
    // next posting to id 9.
    tovel_Moderate other;
    tovel_StringMap columns = {{"Type", "unknown"}, {"List", "my-list"}, {"Status", "new"},
                               {"To", "my-list@lists.example"}, {"Body", "x"}};
    other.setAll(columns);
    ASSERT_EQ(other.createNew(), tovel_success);
  }
  post({});
  auto rows = outmail_rows();
  ASSERT_EQ(rows.size(), 1u);
  // Eight postings of my-list are pending, but the block covers only the list of the posting and
  // stays out when there is no other.
  EXPECT_FALSE(holds(rows[0].at("Body"), "also currently pending"));
  EXPECT_TRUE(lf(rows[0].at("Body")).ends_with("\n\nHi all\n")) << rows[0].at("Body");
  post({{"HdrSubject", "another"}, {"HdrAll", "From: Ann Example <ann@example.org>\nSubject: another"},
        {"Body", "More\n"}});
  rows = outmail_rows();
  ASSERT_EQ(rows.size(), 2u);
  const std::string body = lf(rows[1].at("Body"));
  EXPECT_TRUE(holds(body, "moderate approve 10\n\n")) << body;
  // Ids are ordered as text: "10" comes before "9" because '1' sorts before '9'. The plain style
  // has no closing boundary, so the block is the end of the body.
  EXPECT_TRUE(body.ends_with("\n\nMore\n\n\n" + std::string(72, '-') +
                             "\n\nThe following moderated messages are also currently pending:\n\n"
                             " * Message 10\n * Subject: another - Ann Example <ann@example.org>\n\n"
                             " * Message 9\n * Subject: hello - Ann Example <ann@example.org>\n\n"
                             "\n---\n\nTo approve these messages, send the following two line message to\n"
                             "tovel@lists.example\n\n   login (enter your password here)\n"
                             "   moderate approve 10 9 \n\n---\n\nTo reject (delete) these messages, send the "
                             "following two line message to\ntovel@lists.example\n\n"
                             "   login (enter your password here)\n   moderate reject 10 9 \n\n"))
      << body;
}

TEST_F(Moderation, WithoutModeratorsTheNoticeGoesToTheListsOwners) {
  // With NotifySubm off for both, nobody on the list asks for moderation notices and the fallback
  // has to find recipients.
  for (const std::string& id : {amy_, mod_}) {
    tovel_Members moderator;
    moderator.setMemberID(id);
    ASSERT_EQ(moderator.retrieveFromMemberID(), tovel_success);
    moderator.setNotifySubm("F");
    ASSERT_EQ(moderator.updateDatabase(), tovel_success);
  }
  const std::string owner = member({{"EmailAddr", "owner@example.org"}, {"RcvAdmMail", "T"}});
  const std::string id = post({});
  auto rows = outmail_rows();
  ASSERT_EQ(rows.size(), 1u) << transcript(id);
  EXPECT_EQ(rows[0].at("Type"), "owner-moderated-posting");
  EXPECT_EQ(rows[0].at("ID_ToSend"), owner);
  EXPECT_TRUE(holds(transcript(id), "- No-one is set to receive moderated message notifications for this list: "
                                    "'mylist'; notifying the members who receive administrative mail\r\n"))
      << transcript(id);
  EXPECT_TRUE(holds(transcript(id), "- Sent moderated message notifications to 1 admins\r\n"));

  // Nobody at all: the posting is still held, and the administrator is told.
  tovel_Members gone;
  gone.setMemberID(owner);
  ASSERT_EQ(gone.retrieveFromMemberID(), tovel_success);
  gone.setRcvAdmMail("F");
  ASSERT_EQ(gone.updateDatabase(), tovel_success);
  // The capture must start before the posting runs, because the administrator's notification is
  // looked for on stderr.
  testing::internal::CaptureStderr();
  const std::string unseen = post({{"Body", "Unseen\n"}});
  const std::string errors = testing::internal::GetCapturedStderr();
  // The one row is the owner's notice from the first posting; the second added none.
  EXPECT_EQ(outmail_rows().size(), 1u);
  const std::string warning =
      "- Warning: no-one is set to receive moderated message notifications for this list: 'mylist'\r\n";
  EXPECT_TRUE(holds(transcript(unseen), warning)) << transcript(unseen);
  // The first posting is still held as id 1, so this one is row 2, and the warning has to be in
  // its transcript as well as in the inmail row's.
  EXPECT_TRUE(holds(value(held_row("2"), "Transact"), warning));
  EXPECT_EQ(value(held_row("2"), "Body"), "Unseen\r\n");
  EXPECT_TRUE(holds(transcript(unseen), "- The moderated ID for this message is: 2\r\n"));
  EXPECT_TRUE(holds(errors, "Notification: "));
  EXPECT_TRUE(holds(errors, "list 'mylist' is held for moderation with moderated ID 2")) << errors;
}

TEST_F(Moderation, AnApprovedPostingIsDeliveredWithoutAnotherHold) {
  // The posting password leaves the body before the posting is held, and
  // the approved posting is not asked for it again.
  set_list({{"PostPass", "2"}});
  tovel_Members ann;
  ann.setMemberID(ann_);
  ASSERT_EQ(ann.retrieveFromMemberID(), tovel_success);
  // The case differs from the "word42" in the body on purpose of the check: the match ignores
  // case, and only the word is removed, leaving "Please send " with its space.
  ann.setPassword("Word42");
  ASSERT_EQ(ann.updateDatabase(), tovel_success);
  const std::string id = post({{"Body", "Please send word42\n"}});
  ASSERT_EQ(outmail_rows().size(), 1u) << transcript(id);
  EXPECT_EQ(value(held_row("1"), "Body"), "Please send \r\n");
  EXPECT_FALSE(holds(ToLowerCase(outmail_rows()[0].at("Body")), "word42"));

  tovel_StringList before;
  tovel_InMail reader;
  reader.setStatus("new");
  // Counted beforehand so that the approval can be shown to add exactly one new row, whatever is
  // already queued.
  reader.getAllWithStatus(before);
  tovel_Moderate approval;
  approval.setMessageID("1");
  ASSERT_EQ(approval.retrieveFromMessageID(), tovel_success);
  // Approval queues the posting again as a new inmail row and removes the held row. It delivers
  // nothing itself; the new row still has to go through the pipeline below.
  ASSERT_EQ(approval.approveMessage("mod@example.org"), tovel_success);
  EXPECT_TRUE(held_row("1").empty());
  tovel_StringList after;
  reader.getAllWithStatus(after);
  ASSERT_EQ(after.size(), before.size() + 1);
  {
    tovel_OneIncoming approved(after.back());
    approved.go();
  }
  const auto rows = outmail_rows();
  // The list still has Moderated set to all, so a second hold would show up here as another
  // owner-moderated-posting row instead of the list delivery.
  ASSERT_EQ(rows.size(), 2u) << transcript(after.back());
  EXPECT_EQ(rows[1].at("Type"), "list");
  EXPECT_EQ(lf(rows[1].at("Body")), "Please send \n");
  // The archive row appears only now; a posting that is merely held leaves none.
  EXPECT_FALSE(archive_row("1").empty());
}

}  // namespace
