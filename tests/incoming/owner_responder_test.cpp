// The paths of owner mail and auto-responders a running server reaches only
// with an out-of-date cache or a message held in memory: the "no-owner"
// reply for a list that is gone, the reply to a responder name shared by
// several sites when the mail names no domain, and the programs around an
// answer, which run only for a stored message.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "../support/temp_dir.h"
#include "data/docs.h"
#include "data/outmail.h"
#include "data/respond.h"
#include "incoming/one_incoming.h"
#include "incoming_fixture.h"

namespace {

class OwnerAndResponders : public IncomingTest {
 protected:
  static void responder(const std::string& address, const std::string& site, const tovel_StringMap& more = {}) {
    tovel_Respond row;
    tovel_StringMap columns = {{"EmailAddr", address}, {"DocTitle", "info-doc"}, {"Site", site}};
    for (const auto& [column, value] : more) columns[column] = value;
    row.setAll(columns);
    ASSERT_EQ(row.createNew(), tovel_success);
  }

  static void record(tovel_InMail& mail, const std::string& to) {
    mail.setAll({{"MessageID", "9999999042"}, {"To", to}, {"HdrFromSpc", "ann@example.org"},
                 {"HdrFrom", "ann@example.org"}, {"HdrAll", "From: ann@example.org\nSubject: Re: Stuff"},
                 {"Body", "line one\nline two"}, {"ByEmail", "T"}});
  }
};

TEST_F(OwnerAndResponders, MailForAListThatIsGoneGetsTheNoOwnerReply) {
  tovel_InMail mail;
  record(mail, "mylist-owner@lists.example");
  tovel_OneIncoming message(mail);
  ASSERT_EQ(message.destination, tovel_OneIncoming::DEST_OWNER);
  message.listName = "gone";
  testing::internal::CaptureStderr();
  EXPECT_EQ(message.process_owner(), tovel_success);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Notice: "), std::string::npos);
  ASSERT_EQ(sent_messages.size(), 1u);
  const sent_message& m = sent_messages[0];
  EXPECT_EQ(m.type, "no-owner");
  EXPECT_EQ(m.list, "gone");
  EXPECT_EQ(m.member_id, "0");
  EXPECT_EQ(m.to, "ann@example.org");
  EXPECT_EQ(m.subject, "Re: Stuff");
  EXPECT_EQ(m.body,
            "Sorry, but there is no list by the name of 'gone'.\nBecause of this, Tovel Pendrake was unable to "
            "deliver your email message.\n\n> line one\n> line two\n");
  EXPECT_EQ(m.priority, "7");
  tovel_StringList rows;
  tovel_OutMail().getAllIDs(rows);
  EXPECT_TRUE(rows.empty());
}

TEST_F(OwnerAndResponders, ASharedNameWithoutADomainGetsOneReplyAndNoDocument) {
  {
    tovel_Sites site;
    site.setName("Other");
    ASSERT_EQ(site.createNew(), tovel_success);
  }
  responder("info", "Main");
  responder("info", "Other");
  tovel_InMail mail;
  record(mail, "info");
  tovel_OneIncoming message(mail);
  ASSERT_EQ(message.destination, tovel_OneIncoming::DEST_RESPONDER);
  message.go();
  ASSERT_EQ(sent_messages.size(), 1u);
  const sent_message& m = sent_messages[0];
  EXPECT_EQ(m.type, "responder-failed");
  EXPECT_EQ(m.subject, "info auto-responder");
  EXPECT_EQ(m.body,
            "Sorry, there are several auto-responders by this name, and no\ndomain name was found in the To: "
            "portion of your message to help\nTovel determine which auto-responder you wanted.\n");
}

TEST_F(OwnerAndResponders, OnlyAStoredMessageRunsTheProgramsAroundTheAnswer) {
  create_table("log");
  const TempDir directory;
  const std::string ran = (directory.path() / "ran.txt").string();
  {
    tovel_Docs document;
    document.setAll({{"Title", "info-doc"}, {"Language", "English"}, {"DocType", "HELLO"}, {"Body", "Info."},
                     {"NativTitle", "Info"}, {"Author", "x"}, {"Site", "Main"}});
    ASSERT_EQ(document.createNew(), tovel_success);
  }
  responder("info", "Main", {{"PgmBefore", "echo before >> " + ran}, {"PgmAfter", "echo after >> " + ran}});
  for (const bool in_memory : {true, false}) {
    sent_messages.clear();
    std::filesystem::remove(ran);
    std::string id;
    if (in_memory) {
      tovel_InMail mail;
      record(mail, "info@lists.example");
      tovel_OneIncoming message(mail);
      message.go();
    } else {
      id = queued({{"To", "info@lists.example"}, {"HdrFromSpc", "ann@example.org"}, {"HdrFrom", "ann@example.org"}});
      tovel_OneIncoming message(id);
      message.go();
    }
    ASSERT_EQ(sent_messages.size(), 1u) << in_memory;
    EXPECT_EQ(sent_messages[0].type, "auto-responder") << in_memory;
    EXPECT_EQ(sent_messages[0].from, "info@lists.example") << in_memory;
    EXPECT_EQ(sent_messages[0].from_name, " ") << in_memory;
    std::string written;
    if (std::FILE* file = std::fopen(ran.c_str(), "r")) {
      char buffer[256];
      written.assign(buffer, std::fread(buffer, 1, sizeof(buffer), file));
      std::fclose(file);
    }
    EXPECT_EQ(written, in_memory ? "" : "before " + id + "\nafter " + id + "\n") << in_memory;
  }
}

}  // namespace
