// The InMail and OutMail built-ins run as programs against a fresh database:
// each word's success and $err paths in check order, the summaries' last n,
// the several-status summaries, and &OutMailUpdate of a message a job sends.
#include <string>

#include "data/outmail.h"
#include "data_fixture.h"
#include "db/id.h"
#include "foundation/global.h"
#include "outgoing/current_jobs.h"
#include "foundation/dates.h"

namespace {

// Prints the value, then $err in brackets.
#define SHOW(expr) "$v = " expr "\nprint $v . \"[\" . $err . \"]\\n\"\n"
// Prints the keys of %a joined by commas, then $err in brackets.
#define KEYS_OF_A "@k = keys(%a)\nprint join(',', @k) . '[' . $err . ']' . \"\\n\"\n"
// Only fills %m and does not create the message, unlike OUTMAIL_ROW's name might suggest for a
// row. A case can thus add elements such as Priority first, or create several messages from one
// filling.
#define INMAIL_ROW(to, subject) \
  "$m{'To'} = '" to "'\n$m{'Status'} = 'new'\n$m{'HdrSubject'} = '" subject "'\n$m{'List'} = 'news'\n"
// HdrAll stands in double quotes so that the program turns \n into a line break between the two
// headers. The summaries take subject and recipient from these headers, t[t@x] and s[S], whereas
// the element To, a@x, comes back as E_ToSend.
#define OUTMAIL_ROW(type, list) \
  "$o{'Type'} = '" type "'\n$o{'List'} = '" list "'\n$o{'HdrAll'} = \"Subject: S\\nTo: t@x\"\n$o{'To'} = 'a@x'\n"

// Messages are numbered from 1 in each case. Of four, a summary of '2' keeps 3 and 4, '10' keeps
// all, and '0' or 'x' gives none without setting $err. InMailStatus orders by Priority: message 1
// with 7 and message 2 with 2 come out as 2,1, while InMailList gives 1,2. Several statuses are
// joined by commas: 'done,new' finds 1 and 2, 'new,' ends in an error, and 'done, new' with a
// blank gives nothing and no error.
const WcpProgramCase kQueuePrograms[] = {
    {"inmail_create_returns_the_new_id",
     INMAIL_ROW("a@x", "one") SHOW("&InMailCreate(%m)") SHOW("&InMailCreate(%m)") "$b{'To'} = 'a@x'\n"
     SHOW("&InMailCreate(%b)") SHOW("&InMailCreate(%none)"),
     "1[]\n2[]\n[aInMail::createNew() failed]\n[aInMail::createNew() failed]\n"},
    {"inmail_update_attribs_delete",
     INMAIL_ROW("a@x", "one") "&InMailCreate(%m)\n$u{'Status'} = 'done'\n" SHOW("&InMailUpdate(%u)")
     "$u{'MessageID'} = '9'\n" SHOW("&InMailUpdate(%u)") "$u{'MessageID'} = '001'\n" SHOW("&InMailUpdate(%u)")
     "%a = &InMailAttribs('0001')\n" KEYS_OF_A "%a = &InMailAttribs('')\n" KEYS_OF_A
     "%a = &InMailAttribs('5')\n" KEYS_OF_A SHOW("&InMailDelete('')") SHOW("&InMailDelete('1')")
     SHOW("&InMailDelete('1')"),
     "[Array: %u must contain a 'MessageID' element.]\n[aInMail::retrieveFromMessageID() failed]\nTRUE[]\n"
     // The update emptied Created, a date: it holds no value and is left out.
     "ByEmail,LockTime,MaxRecips,MessageID,ModerApp,Priority,Status[]\n[Must provide a message ID.]\n[aInMail::retrieveFromMessageID() failed]\n"
     "[Must provide a message number.]\nTRUE[]\n[aInMail::deleteFromMessageID() failed]\n"},
    {"inmail_lists",
     INMAIL_ROW("a@x", "one") "$m{'Priority'} = '7'\n&InMailCreate(%m)\n$m{'Priority'} = '2'\n&InMailCreate(%m)\n"
     "@a = &InMailStatus('new')\nprint join(',', @a) . \"[\" . $err . \"]\\n\"\n"
     "@a = &InMailStatus('')\nprint join(',', @a) . \"[\" . $err . \"]\\n\"\n"
     "@a = &InMailStatus('done')\nprint join(',', @a) . \"[\" . $err . \"]\\n\"\n"
     "@a = &InMailList('news')\nprint join(',', @a) . \"[\" . $err . \"]\\n\"\n"
     "@a = &InMailType('')\nprint join(',', @a) . \"[\" . $err . \"]\\n\"\n"
     "@a = &InMailType('unknown')\nprint join(',', @a) . \"[\" . $err . \"]\\n\"\n",
     "2,1[]\n[Must provide a status.]\n[aInMail::getAllWithStatus() failed]\n1,2[]\n[Must provide a type.]\n"
     "[aInMail::getAllWithType() failed]\n"},
    {"inmail_summaries_keep_the_last_n",
     "%a = &InMailSummary('3')\n" KEYS_OF_A INMAIL_ROW("a@x", "one")
     "&InMailCreate(%m)\n&InMailCreate(%m)\n&InMailCreate(%m)\n&InMailCreate(%m)\n"
     "%a = &InMailSummary('2')\n" KEYS_OF_A "%a = &InMailSummary('0')\n" KEYS_OF_A "%a = &InMailSummary('x')\n" KEYS_OF_A
     "%a = &InMailSummary('10')\n" KEYS_OF_A "%a = &InMailSummaryList('news', '1')\n" KEYS_OF_A
     "print $a{'4'} . \"\\n\"\n%a = &InMailSummaryList('other', '1')\n" KEYS_OF_A,
     "[aInMail::getAll() failed]\n3,4[]\n[]\n[]\n1,2,3,4[]\n4[]\nf[]f d[" + DateStamp() +
         "]d a[new]a t[]t s[one]s l[news]l\n[aInMail::getAllWithList() failed]\n"},
    {"outmail_create_and_reads",
     OUTMAIL_ROW("list", "news") SHOW("&OutMailCreate(%o)") "$p{'Type'} = 'list'\n" SHOW("&OutMailCreate(%p)")
     "%a = &OutMailAttribs('01')\nprint $a{'E_ToSend'} . $a{'Status'} . $a{'Priority'} . \"[\" . $err . \"]\\n\"\n"
     "%a = &OutMailAttribs('')\n" KEYS_OF_A "%a = &OutMailAttribs('7')\n" KEYS_OF_A
     "@a = &OutMailAll()\nprint join(',', @a) . \"[\" . $err . \"]\\n\"\n"
     "@a = &OutMailStatus('retry')\nprint join(',', @a) . \"[\" . $err . \"]\\n\"\n"
     "@a = &OutMailType('list')\nprint join(',', @a) . \"[\" . $err . \"]\\n\"\n"
     "@a = &OutMailList('')\nprint join(',', @a) . \"[\" . $err . \"]\\n\"\n"
     SHOW("&OutMailDelete('')") SHOW("&OutMailDelete('1')") SHOW("&OutMailDelete('1')")
     "@a = &OutMailAll()\nprint join(',', @a) . \"[\" . $err . \"]\\n\"\n",
     "1[]\n[aOutMail::createNew() failed]\na@xnew5[]\n[Must provide a message ID.]\n"
     "[aOutMail::retrieveFromMessageID() failed]\n1[]\n[aOutMail::getAllFromStatus() failed]\n1[]\n"
     "[Must provide a list.]\n[Must provide a message ID.]\nTRUE[]\n[aOutMail::deleteFromMessageID() failed]\n"
     "[aOutMail::fetchAllMessageIDs() failed]\n"},
    {"outmail_update",
     OUTMAIL_ROW("list", "news") "&OutMailCreate(%o)\n%a = &OutMailAttribs('1')\n$a{'Status'} = 'retry'\n"
     "$a{'MessageID'} = '001'\n" SHOW("&OutMailUpdate(%a)") "%b = &OutMailAttribs('1')\nprint $b{'Status'} . \"\\n\"\n"
     "$u{'Status'} = 'new'\n" SHOW("&OutMailUpdate(%u)") "$u{'MessageID'} = '8'\n" SHOW("&OutMailUpdate(%u)"),
     "TRUE[]\nretry\n[Array: %u must contain a 'MessageID' element.]\n[aOutMail::retrieveFromMessageID() failed]\n"},
    {"outmail_summaries",
     "%a = &OutMailSummary('2')\n" KEYS_OF_A OUTMAIL_ROW("list", "news")
     "&OutMailCreate(%o)\n&OutMailCreate(%o)\n" OUTMAIL_ROW("digest", "news") "&OutMailCreate(%o)\n"
     OUTMAIL_ROW("digest", "misc") "&OutMailCreate(%o)\n"
     "%a = &OutMailSummary('2')\n" KEYS_OF_A "print $a{'4'} . \"\\n\"\n%a = &OutMailSummary('0')\n" KEYS_OF_A
     "%a = &OutMailSummaryList('news', '9')\n" KEYS_OF_A "%a = &OutMailSummaryType('digest', '1')\n" KEYS_OF_A
     "%a = &OutMailSummaryStatus('new', '9')\n" KEYS_OF_A "%a = &OutMailSummaryStatus('done', '9')\n" KEYS_OF_A
     "%a = &OutMailSummaryListType('news', 'digest', '9')\n" KEYS_OF_A
     "%a = &OutMailSummaryListType('digest', 'news', '9')\n" KEYS_OF_A
     "%a = &OutMailSummaryStatusType('done,new', 'list', '9')\n" KEYS_OF_A
     "%a = &OutMailSummaryStatusType('new,', 'list', '9')\n" KEYS_OF_A
     "%a = &OutMailSummaryStatusType('done, new', 'list', '9')\n" KEYS_OF_A
     "%a = &OutMailSummaryStatusListType('retry,new', 'digest', 'misc', '9')\n" KEYS_OF_A
     "%a = &OutMailSummaryStatusListType('new', 'misc', 'digest', '9')\n" KEYS_OF_A,
     "[aOutMail::getAll() failed]\n3,4[]\nl[misc]l y[digest]y d[" + DateStamp() +
         "]d a[new]a t[t@x]t s[S]s r[0]r\n[]\n1,2,3[]\n4[]\n1,2,3,4[]\n[aOutMail::getAllFromStatus() failed]\n3[]\n"
         "[aOutMail::getAllFromListType() failed]\n1,2[]\n[aOutMail::getAllFromStatusType() failed]\n[]\n4[]\n"
         "[aOutMail::getAllFromStatusType() failed]\n"},
};

// Each case gets its own fixture object and so its own set-up, which lets a program count on empty
// queues whatever ran before it.
class QueuePrograms : public DataTest, public ::testing::WithParamInterface<WcpProgramCase> {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    create_table("inmail");
    create_table("outmail");
    // Both queues count from 1 again. The programs address their messages by literal ids such as
    // '001' and '0001', which are matched as numbers, so a counter running on would break them.
    tovel_ID::resetIDs();
  }
};

// Becomes the last part of the test's name, so the names in the table must be unique and free of
// blanks and punctuation other than the underscore.
std::string case_name(const ::testing::TestParamInfo<WcpProgramCase>& info) { return info.param.name; }

}  // namespace

TEST_P(QueuePrograms, GiveExactOutput) {
  std::string out;
  // Output on the two streams is captured and dropped; only the text that run returns is compared.
  captured_stderr([&] { captured_stdout([&] { out = run(GetParam().program); }); });
  EXPECT_EQ(out, GetParam().output);
}

// Every table row becomes a separate test under the prefix Queues, so one failing program does not
// stop the others.
INSTANTIATE_TEST_SUITE_P(Queues, QueuePrograms, ::testing::ValuesIn(kQueuePrograms), case_name);

// Takes over the set-up with both tables and the reset ids. Its test is a TEST_F, which has no
// parameter, so GetParam must not be called in it.
class SendingMessage : public QueuePrograms {};

// Only the job changes a message it is sending: the update records the
// status for it and writes nothing.
TEST_F(SendingMessage, AnUpdateOfAMessageBeingSentIsRecordedNotWritten) {
  run(OUTMAIL_ROW("list", "news") "&OutMailCreate(%o)\n");
  {
    tovel_OutMail row;
    row.setMessageID("1");
    // Gives the stored row the status pending, which the reads below must still find after an
    // update has asked for done.
    ASSERT_EQ(row.markOneAsPending(), tovel_success);
  }
  // From here on message 1 counts as being sent, and this entry alone makes the updates below take
  // the other path. The row and its status pending are not enough, as the last run of the program
  // shows.
  InsertIntoCurrentJobs("1");
  // Cleared so that the checks below show whether an update has set it; creating the message may
  // have done so already.
  Global->setIsThereOutgoingMail(false);
  // Reads all attributes, changes two of them and then reads the row afresh into %b, so what it
  // prints is the stored state and not the values it asked for. The same text runs again after the
  // job's end for comparison.
  const char* program = "%a = &OutMailAttribs('1')\n$a{'Status'} = 'done'\n$a{'List'} = 'changed'\n"
                        SHOW("&OutMailUpdate(%a)") "%b = &OutMailAttribs('1')\nprint $b{'Status'} . $b{'List'}\n";
  // The program sees success although the row is unchanged. List is dropped along with the status:
  // only the status is kept for the job.
  EXPECT_EQ(run(program), "TRUE[]\npendingnews");
  EXPECT_EQ(Global->getOutMailStatusChange("1"), "done");
  // Nothing was written, so the update must not announce mail to send either.
  EXPECT_FALSE(Global->getIsThereOutgoingMail());
  // Another requested status is ignored; an update without Status is written.
  EXPECT_EQ(run("%a = &OutMailAttribs('1')\n$a{'Status'} = 'new'\n" SHOW("&OutMailUpdate(%a)")), "TRUE[]\n");
  // The request for new neither replaces nor clears the done recorded earlier.
  EXPECT_EQ(Global->getOutMailStatusChange("1"), "done");
  // An empty Status asks for no change of status, and the stored pending stays. The angle brackets
  // would make an empty value visible.
  EXPECT_EQ(run("%a = &OutMailAttribs('1')\n$a{'Status'} = ''\n&OutMailUpdate(%a)\n"
                "%b = &OutMailAttribs('1')\nprint '<' . $b{'Status'} . '>'\n"),
            "<pending>");
  // The job's end drops the change; the same update then writes the row.
  DeleteFromCurrentJobs("1");
  // An empty string stands for no recorded change. The recorded done must not outlive the job, or
  // it would be there when the same id is sent again.
  EXPECT_EQ(Global->getOutMailStatusChange("1"), "");
  // The result changes from pendingnews to donechanged only because the id is no longer among the
  // current jobs. Now both the status and the list reach the row.
  EXPECT_EQ(run(program), "TRUE[]\ndonechanged");
  // The flag was still false after the recorded update, so a true value here shows that a written
  // update raises it.
  EXPECT_TRUE(Global->getIsThereOutgoingMail());
}
