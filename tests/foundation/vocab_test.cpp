/*
 * Pins the fixed texts of the str tables and of the field value constants, so that an accidental
 * edit fails a test. Tables holding nothing but strings are checked by size, and chosen entries by
 * exact text, mostly where a blank, a capital or a punctuation mark is easy to lose. Stored
 * lengths are compared with the strings they describe. Addresses are compared where two entries
 * have the same text but must remain two objects. The tests only read the constants, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/fieldvalues.h"
#include "foundation/vocab.h"

// Tables made of strings only: their size says how many entries they hold.
TEST(Vocabulary, EntryCountsOfTheStringTables) {
  // A struct made only of strings has no padding, so its size is the number of entries times s,
  // whatever s is in the library used. An 88th string in str_constants_cline would give 88 * s and
  // fail, so adding or removing an entry means changing its number here. Replacing one text with
  // another is not noticed by this test. The tables with numeric length entries, such as the one
  // behind str.smtp, cannot be counted this way and are not listed.
  constexpr size_t s = sizeof(std::string);
  EXPECT_EQ(sizeof(str_constants_cline), 87 * s);
  EXPECT_EQ(sizeof(str_constants_compare), 6 * s);
  EXPECT_EQ(sizeof(str_constants_config), 70 * s);
  EXPECT_EQ(sizeof(str_constants_country), 4 * s);
  EXPECT_EQ(sizeof(str_constants_ctrylang), 4 * s);
  EXPECT_EQ(sizeof(str_constants_docs), 13 * s);
  EXPECT_EQ(sizeof(str_constants_doctypes), 2 * s);
  EXPECT_EQ(sizeof(str_constants_files), 8 * s);
  EXPECT_EQ(sizeof(str_constants_filetype), 5 * s);
  EXPECT_EQ(sizeof(str_constants_headers), 5 * s);
  EXPECT_EQ(sizeof(str_constants_id), 13 * s);
  EXPECT_EQ(sizeof(str_constants_inmail), 23 * s);
  EXPECT_EQ(sizeof(str_constants_language), 2 * s);
  EXPECT_EQ(sizeof(str_constants_lists), 109 * s);
  EXPECT_EQ(sizeof(str_constants_log), 9 * s);
  EXPECT_EQ(sizeof(str_constants_members), 39 * s);
  EXPECT_EQ(sizeof(str_constants_messages), 24 * s);
  EXPECT_EQ(sizeof(str_constants_moderate), 23 * s);
  EXPECT_EQ(sizeof(str_constants_numbers), 5 * s);
  EXPECT_EQ(sizeof(str_constants_options), 24 * s);
  EXPECT_EQ(sizeof(str_constants_outmail), 31 * s);
  EXPECT_EQ(sizeof(str_constants_people), 14 * s);
  EXPECT_EQ(sizeof(str_constants_phrases), 13 * s);
  EXPECT_EQ(sizeof(str_constants_punctuation), 17 * s);
  EXPECT_EQ(sizeof(str_constants_respond), 8 * s);
  EXPECT_EQ(sizeof(str_constants_site), 20 * s);
  EXPECT_EQ(sizeof(str_constants_status), 6 * s);
  EXPECT_EQ(sizeof(str_constants_subtopic), 3 * s);
  EXPECT_EQ(sizeof(str_constants_tag), 10 * s);
  EXPECT_EQ(sizeof(str_constants_topics), 15 * s);
  EXPECT_EQ(sizeof(str_constants_words), 73 * s);
}

// Blanks count in these comparisons: "HELO " ends in one, while "mail from:" and "rcpt to:" do
// not. The substitution tags are made of the same pieces as str.subst: "$subst('", then a name,
// then "')".
TEST(Vocabulary, TrailingBlanksAndSpecialCharacters) {
  struct Case {
    // A reference, so the comparison reads the table's own string and not a copy.
    const std::string& entry;
    std::string text;
  } cases[] = {
      {str.smtp.HELO_blank, "HELO "},
      {str.phrases.responder_prefix, "responder: "},
      {str.punctuation.colon_blank, ": "},
      {str.punctuation.blank, " "},
      {str.punctuation.empty, ""},
      {str.punctuation.quote, "\""},
      {str.punctuation.backslash, "\\"},
      {str.punctuation.apostrophe, "'"},
      {str.punctuation.crlfcrlf, "\r\n\r\n"},
      {str.punctuation.tab, "\t"},
      {str.punctuation.dotdot, ".."},
      {str.misc.lflf, "\n\n"},
      {str.misc.crlf, "\r\n"},
      {str.misc.ProductName, "Tovel Pendrake"},
      {str.misc.MemberIDCharTag, "$subst('Recip.MemberIDChar')"},
      {str.smtp.mail_from, "mail from:"},
      {str.smtp.rcpt_to, "rcpt to:"},
      {str.subst.open, "$subst('"},
      {str.subst.close, "')"},
      {str.compare.not_equal, "<>"},
      {str.numbers.LowestDate, "19000000"},
      {str.words.OR_marker, "[OR]"},
      {str.words.email_eq, "email="},
      {str.cline.logfile_eq, "logfile="},
      {str.cline.test_service, "test-service"},
      {str.messages.Message_Id, "Message-Id"},
      {str.members.held_notify, "held-notify"},
      {str.tag.X_Tovel_MessageID, "X-Tovel-MessageID"},
      {str.tag.OutmailMessageID, "$subst('Outmail.MessageID')"},
      {str.headers.Reply_To, "Reply-To"},
      {str.config.MaxConnectionsPerIpAddress, "MaxConnectionsPerIpAddress"},
      {str.config.MaxSmtpPerClient, "MaxSmtpPerClient"},
      {str.config.MaxSmtpPerClientLoopback, "MaxSmtpPerClientLoopback"},
      {str.lists.NoBodyOk, "NoBodyOk"},
      {str.outmail.Transact, "Transact"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.entry, c.text);
}

// A length out of step with its text would cut a comparison short or run past its end. By the
// texts checked above, mail_from_len has to be 10, rcpt_to_len 8, open_len 8 and close_len 2.
TEST(Vocabulary, LengthEntriesMatchTheirTexts) {
  EXPECT_EQ(str.misc.lflf_len, str.misc.lflf.size());
  EXPECT_EQ(str.smtp.helo_len, str.smtp.helo.size());
  EXPECT_EQ(str.smtp.mail_from_len, str.smtp.mail_from.size());
  EXPECT_EQ(str.smtp.rcpt_to_len, str.smtp.rcpt_to.size());
  EXPECT_EQ(str.subst.open_len, str.subst.open.size());
  EXPECT_EQ(str.subst.close_len, str.subst.close.size());
}

TEST(Vocabulary, EqualTextsInDifferentTablesAreSeparateEntries) {
  EXPECT_EQ(str.misc.crlf, str.punctuation.crlf);
  // Compares addresses, not texts: both entries hold CR LF, yet each table has its own string, so
  // changing one leaves the other alone.
  EXPECT_NE(&str.misc.crlf, &str.punctuation.crlf);
  EXPECT_EQ(str.misc.lflf, str.punctuation.lflf);
  EXPECT_EQ(str.moderate.done, str.status.done);
  // The trailing underscore in new_, as in private_ further down, is there because the bare word
  // is a C++ keyword; the text itself has none, as the "private" row below shows.
  EXPECT_EQ(str.moderate.new_, str.status.new_);
  EXPECT_NE(&str.moderate.new_, &str.status.new_);
}

// Complements the size check, which cannot see texts in the wrong place. If a table is filled by
// position, one text left out shifts those after it, and a late entry such as str.words.del would
// then hold its neighbour's text.
TEST(Vocabulary, FirstAndLastEntriesOfEachTableInConstructionOrder) {
  struct Case {
    const std::string& entry;
    const char* text;
  } cases[] = {
      {str.cline.relock, "relock"},           {str.cline.manycpus, "manycpus"},
      {str.config.Key, "Key"},                {str.config.RetryTiming, "RetryTiming"},
      {str.config.AddressKey, "AddressKey"},
      {str.id.Name, "Name"},                  {str.id.Moderate, "Moderate"},
      {str.lists.Name, "Name"},               {str.members.DateUnsub, "DateUnsub"},
      {str.messages.Title, "Title"},          {str.moderate.Transact, "Transact"},
      {str.options.no_log_program_list, "no_log_program_list"},
      {str.people.all, "all"},                {str.site.Accepted, "Accepted"},
      {str.status.pending, "pending"},        {str.words.H, "H"},
      {str.words.private_, "private"},        {str.words.del, "del"},
      {str.topics.Hidden, "Hidden"},          {str.smtp.RSET, "RSET"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.entry, c.text);
}

// These constants stand outside the str tables, and the same rule holds for them: a member type
// and a message type may both read "held" and still be two objects. Code may therefore compare
// them by text, but an equal text does not mean the same constant.
TEST(FieldValues, SeparateObjectsWithEqualTexts) {
  EXPECT_EQ(MemberType_held, "held");
  EXPECT_EQ(MessageType_held, "held");
  EXPECT_NE(&MemberType_held, &MessageType_held);
  EXPECT_EQ(MemberType_private, ListSecurity_private);
  EXPECT_NE(&MemberType_private, &ListSecurity_private);
  // The boolean texts are single capital letters, so "t" or "true" would not compare equal to
  // them.
  EXPECT_EQ(Db_Boolean_True, "T");
  EXPECT_EQ(Db_Boolean_False, "F");
  EXPECT_EQ(OutMailType_try_one_time, "try-one-time");
  EXPECT_EQ(SubType_mimedigest, "mimedigest");
  EXPECT_EQ(MemberType_unsub, "unsub");
}
