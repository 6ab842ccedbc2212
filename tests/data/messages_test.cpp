// The message archive: postings made with &MessageCreate, the indexer run
// directly with the word index read back by python3-dbfread, searches,
// stepping, the purges by count and date and the duplicate-id check.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "../support/process.h"
#include "data/lists.h"
#include "data/messages.h"
#include "data/fakeable_calls.h"
#include "db/id.h"
#include "foundation/threads.h"
#include "tests/support/write_faults.h"
#include "data_fixture.h"

namespace {

class Archive : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    create_table("messages");
    create_table("words");
    // Numbering starts again at 1 for each test, which lets the tests name postings by literal
    // ids. The tables must exist before anything is posted.
    tovel_ID::resetIDs();
    Global->setIsThereNewMessage(false);
  }
  void TearDown() override {
    // Both are globals that outlive the fixture. A raised exit flag would stop the indexer in
    // later tests, and File_system may point into a fixture object that is about to be destroyed.
    tovel_Thread::ExitProgramNow = tovel_no;
    File_system = nullptr;
    DataTest::TearDown();
  }

  // Archives a posting of the list; its new id.
  static std::string post(const std::string& list, const std::string& header, const std::string& body,
                          const tovel_StringMap& more = {}) {
    tovel_Messages message;
    // The extra columns are copied first and the three arguments written over them, so List,
    // HdrAll and Body in the map have no effect.
    tovel_StringMap columns = more;
    columns["List"] = list;
    columns["HdrAll"] = header;
    columns["Body"] = body;
    message.setAll(columns);
    EXPECT_EQ(message.createNew(), tovel_success);
    return message.getMessageID();
  }

  // The map is empty when no row has the id. getAll leaves out empty columns, so a caller reading
  // one with [] gets an empty string, and count tells whether a column holds anything.
  static tovel_StringMap row_of(const std::string& id) {
    tovel_Messages message;
    message.setMessageID(id);
    tovel_StringMap row;
    if (message.retrieveFromMessageID() == tovel_success) message.getAll(row);
    return row;
  }

  // "context word list: uses" per live row of words.dbf, as python3-dbfread reads it.
  std::string words_file() {
    // The file is read by a separate program rather than through the table classes, so an error
    // shared by their writing and reading would not hide itself.
    ProcessResult read = RunProcess(
        {"/usr/bin/python3", std::string(TOVEL_SOURCE_DIR) + "/tests/data/dbf_rows.py", path_of("words") + ".dbf"});
    EXPECT_EQ(read.status, 0) << read.err;
    std::istringstream lines(read.out);
    std::map<std::string, std::string> row;
    // The set sorts the lines, which makes the result independent of the order of the rows in the
    // file.
    std::set<std::string> out;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) {
        // The split is at the first equals sign, so a value may contain others. CONTEXT=B,
        // WORD=hello, LIST=tech and USES=1 become "B hello tech: 1".
        row[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        continue;
      }
      // A blank line ends a row, and only then is it written out; the map is cleared so that no
      // column carries over into the next row.
      out.insert(row["CONTEXT"] + " " + row["WORD"] + " " + row["LIST"] + ": " + row["USES"]);
      row.clear();
    }
    std::string text;
    for (const std::string& line : out) text += line + "\n";
    return text;
  }

  // Being static, it can be called from the lambdas without captures that the tests hand to
  // captured_stdout and captured_stderr.
  static void index_all() { EXPECT_EQ(DoIndexer(), tovel_success); }

  static std::string search(const std::string& list, const std::string& words, const std::string& results,
                            const std::string& header = "TRUE", const std::string& body = "TRUE",
                            const std::string& any = "FALSE") {
    // The arguments are placed between single quotes in the script, so they must not contain one.
    // The output is the error text, the ids and the scores, parted by bars, with ids and scores in
    // matching order.
    return run("%h = &MessageSearch('" + list + "', '" + words + "', '" + results + "', '" + header + "', '" +
               body + "', '" + any + "')\n@k = keys(%h)\n"
               "print $err . '|'\n"
               "print join(' ', @k) . '|'\n"
               "@v = values(%h)\nprint join(' ', @v)\n");
  }
};

}  // namespace

TEST_F(Archive, CreatedByTheBuiltinIndexedAndRemovedAsDbfreadReadsTheWords) {
  // The given MessageID 77 is ignored and the postings become 1 and 2, while the given Created
  // date is kept. The second call reuses the map with another body.
  const std::string program =
      "$m{'List'} = 'tech'\n$m{'HdrAll'} = 'Subject: Gears'\n$m{'Body'} = 'Hello, WORLD-2000 hello x'\n"
      "$m{'MessageID'} = '77'\n$m{'Created'} = '20030412'\nprint &MessageCreate(%m) . ' '\n"
      "$m{'Body'} = 'world peace'\nprint &MessageCreate(%m) . '[' . $err . ']'\n";
  EXPECT_EQ(run(program), "1 2[]");
  EXPECT_EQ(row_of("1")["Created"], "20030412");
  EXPECT_EQ(row_of("1")["CreatStamp"].size(), 19u);
  EXPECT_TRUE(Global->getIsThereNewMessage());
  index_all();
  EXPECT_FALSE(Global->getIsThereNewMessage());
  EXPECT_EQ(row_of("1")["Indexed"], "T");
  // Case is folded, "WORLD-2000" is stored as "world", the repeated "hello" counts once and the
  // single letter x leaves no row. B rows come from the body and H rows from the header.
  EXPECT_EQ(words_file(),
            "B hello tech: 1\nB peace tech: 2\nB world tech: 1 2\nH gears tech: 1 2\nH subject tech: 1 2\n");
  // The padded id names posting 1. The indexer run that follows takes away the row and its id in
  // the word index; "hello", used by that posting alone, loses its whole row.
  EXPECT_EQ(run("print &MessageDelete('001') . $err"), "TRUE");
  index_all();
  EXPECT_TRUE(row_of("1").empty());
  // The remaining id keeps the blank the removal leaves after it.
  EXPECT_EQ(words_file(), "B peace tech: 2\nB world tech: 2 \nH gears tech: 2 \nH subject tech: 2 \n");
  post("tech", "Subject: more", "world");
  index_all();
  // The blank left behind and the separator put before the new id give two blanks between 2 and 3,
  // so a reader of Uses must cope with runs of blanks.
  EXPECT_NE(words_file().find("B world tech: 2  3\n"), std::string::npos) << words_file();
}

TEST_F(Archive, IndexerRemovesMarkedRowsAndSkipsExcludedOnes) {
  const std::string unindexed = post("tech", "Subject: a", "alpha");
  const std::string excluded = post("tech", "Subject: b", "beta", {{"NotIndexed", "T"}});
  const std::string empty_body = post("tech", "Subject: c", "");
  index_all();
  EXPECT_NE(row_of(excluded)["Indexed"], "T");
  // A posting with an empty body is marked as indexed, but its header words stay out: "subject"
  // lists id 1 alone.
  EXPECT_EQ(row_of(empty_body)["Indexed"], "T");
  EXPECT_EQ(words_file(), "B alpha tech: 1\nH subject tech: 1\n");
  // A marked row blank or "F" in Indexed goes without touching the index.
  const std::string fresh = post("tech", "Subject: alpha", "alpha");
  for (const std::string& id : {excluded, fresh}) {
    tovel_Messages message;
    message.setMessageID(id);
    ASSERT_EQ(message.ToEraseFromMessageID(), tovel_success);
  }
  index_all();
  EXPECT_TRUE(row_of(excluded).empty());
  EXPECT_TRUE(row_of(fresh).empty());
  EXPECT_EQ(words_file(), "B alpha tech: 1\nH subject tech: 1\n");
  EXPECT_EQ(row_of(unindexed)["Indexed"], "T");
}

// A kill after a posting's words went in but before its Indexed was stored
// makes the next run index it again: its id is not added a second time,
// and an id that merely contains another ("11" and "1") is not taken for it.
TEST_F(Archive, APostingIndexedAgainIsCountedOnce) {
  // Keeping the first posting out at first lets id 11 enter the row for beta before id 1 does, the
  // order in which a plain text search would find 1 inside 11.
  const std::string late = post("tech", "Subject: a", "beta", {{"NotIndexed", "T"}});
  for (int n = 0; n < 9; ++n) post("tech", "Subject: b", "gamma");
  const std::string eleven = post("tech", "Subject: c", "beta");
  ASSERT_EQ(late, "1");
  ASSERT_EQ(eleven, "11");
  index_all();
  EXPECT_NE(words_file().find("B beta tech: 11\n"), std::string::npos) << words_file();
  const auto set_columns = [](const std::string& id, const tovel_StringMap& columns) {
    tovel_Messages message;
    message.setMessageID(id);
    // The row has to be loaded before updateDatabase can write it. The lambda handles just the two
    // columns named below and passes over others.
    ASSERT_EQ(message.retrieveFromMessageID(), tovel_success);
    for (const auto& [column, value] : columns) {
      if (column == "Indexed") message.setIndexed(value);
      if (column == "NotIndexed") message.setNotIndexed(value);
    }
    ASSERT_EQ(message.updateDatabase(), tovel_success);
  };
  set_columns(late, {{"NotIndexed", "F"}});
  index_all();
  const std::string indexed = words_file();
  // Id 1 was added behind 11, which shows that ids are compared whole and that Uses follows the
  // order of indexing, not of the ids.
  EXPECT_NE(indexed.find("B beta tech: 11 1\n"), std::string::npos) << indexed;
  // A kill after the words of the posting indexed last, before its Indexed
  // was stored: that posting is the first unindexed one again.
  set_columns(late, {{"Indexed", "F"}});
  index_all();
  EXPECT_EQ(words_file(), indexed);
  EXPECT_EQ(row_of(late)["Indexed"], "T");
}

TEST_F(Archive, IndexerWithTheExitFlagSetFirstDoesNothingButLowerTheFlag) {
  post("tech", "Subject: a", "alpha");
  tovel_Thread::ExitProgramNow = tovel_yes;
  std::string out = captured_stdout([] { index_all(); });
  // The flag is lowered although the posting was not indexed, and the call still reports success.
  EXPECT_FALSE(Global->getIsThereNewMessage());
  EXPECT_NE(row_of("1")["Indexed"], "T");
  EXPECT_EQ(words_file(), "");
}

TEST_F(Archive, IndexerSwitchedOffWritesTheNoticeOnly) {
  post("tech", "Subject: a", "alpha");
  // Unlike the exit flag, this switch leaves the new-message flag raised, so the pending work
  // stays known. The setting is shared and is put back before the checks.
  CommandLine->runIndexer = 0;
  std::string err = captured_stderr([] { index_all(); });
  CommandLine->runIndexer = 1;
  EXPECT_NE(err.find("Notice: "), std::string::npos);
  EXPECT_TRUE(Global->getIsThereNewMessage());
  EXPECT_NE(row_of("1")["Indexed"], "T");
}

// A full disk under the indexer, at the words of a posting (its id added to
// a word's Uses) and at its Indexed: the refused write is no assertion, the
// posting stays unindexed and the run stops; once writes pass, the next run
// indexes it, its id once in each word's Uses.
TEST_F(Archive, AWriteRefusedToTheIndexerLeavesThePostingForTheNextRun) {
  std::string uses = post("tech", "Subject: a", "alpha");
  // The lambda holds uses by reference, so the expected index grows with it: "1", then "1 2", then
  // "1 2 3".
  const auto index_of = [&] { return "B alpha tech: " + uses + "\nH subject tech: " + uses + "\n"; };
  index_all();
  ASSERT_EQ(words_file(), index_of());
  // The two files stand for two stages. With words.fpt the id cannot be stored in Uses; with
  // messages.dbf the words are already in when Indexed is refused, so the next run must not add
  // the id again.
  for (const char* file : {"words.fpt", "messages.dbf"}) {
    SCOPED_TRACE(file);
    const std::string next = post("tech", "Subject: a", "alpha");
    WriteFaults::fail_file(file, ENOSPC, false);
    const std::string err = captured_stderr([] { index_all(); });
    // Without a refused write the rest would pass without testing anything.
    EXPECT_GT(WriteFaults::refused(), 0u);
    // The fault is lifted before the rows are read and the indexer runs again, since that run has
    // to be able to write.
    WriteFaults::clear();
    EXPECT_EQ(err.find("Assertion: "), std::string::npos) << err;
    EXPECT_NE(row_of(next)["Indexed"], "T");
    index_all();
    EXPECT_EQ(row_of(next)["Indexed"], "T");
    uses += " " + next;
    EXPECT_EQ(words_file(), index_of());
  }
}

namespace {

struct SearchCase {
  const char* name;
  const char* words;
  const char* results;
  const char* header;
  const char* body;
  const char* any;
  const char* output;  // $err | ids | scores
};

class ArchiveSearch : public Archive, public ::testing::WithParamInterface<SearchCase> {
 protected:
  void SetUp() override {
    Archive::SetUp();
    // Ids 1 .. 200 with only 99 and 200 about gears; 7 about gears in the header only.
    for (int id = 1; id <= 200; ++id) {
      std::string body = id == 99 || id == 200 ? "gears and wheels" : id == 7 ? "nothing here" : "filler text";
      post("tech", id == 7 ? "Subject: gears" : "Subject: post", body);
    }
    index_all();
  }
};

}  // namespace

TEST_P(ArchiveSearch, GivesItsScores) {
  const SearchCase& c = GetParam();
  // The expected ids stand in text order, neither by number nor by score: "200" comes before "7"
  // and "99".
  EXPECT_EQ(search("tech", c.words, c.results, c.header, c.body, c.any), c.output);
}

// A score is the number of searched words found. For "wheels gears", 99 and 200 score 2 and 7
// scores 1; matching all words drops 7, matching any keeps it. A lower-case "true" and a maximum
// of 0 are refused with an error text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveSearch,
    ::testing::ValuesIn(std::vector<SearchCase>{
        {"one_word_any_scoring", "gears", "10", "TRUE", "TRUE", "FALSE", "|200 7 99|1 1 1"},
        {"all_words", "wheels gears", "10", "TRUE", "TRUE", "FALSE", "|200 99|2 2"},
        {"any_word", "wheels gears", "10", "TRUE", "TRUE", "TRUE", "|200 7 99|2 1 2"},
        {"header_only", "gears", "10", "TRUE", "FALSE", "FALSE", "|7|1"},
        {"body_only", "gears", "10", "FALSE", "TRUE", "FALSE", "|200 99|1 1"},
        // Equal scores: the cut keeps the newest posting, 200 before 99.
        {"max_one_over_equal_scores", "wheels", "1", "TRUE", "TRUE", "FALSE", "|200|1"},
        {"max_zero_is_refused", "wheels", "0", "TRUE", "TRUE", "FALSE",
         "Must provide all six parameters: list, words, results, searchheader, searchbody, matchany.||"},
        // Digits are dropped as the indexer drops them.
        {"digits_dropped", "ge4ars", "10", "FALSE", "TRUE", "FALSE", "|200 99|1 1"},
        {"punctuation_only", "?!, ...", "10", "TRUE", "TRUE", "FALSE", "aMessage::searchTextForMessages() failed||"},
        {"lower_case_switch", "gears", "10", "true", "TRUE", "FALSE", "third parameter must be TRUE or FALSE.||"},
        {"no_hits", "absent", "10", "TRUE", "TRUE", "FALSE", "||"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Archive, NextFromADeletedIdIsTheLowestIdAbove) {
  for (int i = 0; i < 4; ++i) post("tech", "Subject: a", "b");
  // Id 5 belongs to another list, so there is something above 4 that MessageNext for "tech" must
  // not return.
  post("other", "Subject: a", "b");
  {
    tovel_Messages message;
    message.setMessageID("2");
    // deleteCurrentRow works on the row the object has loaded, so the load must come first.
    message.retrieveFromMessageID();
    ASSERT_EQ(message.deleteCurrentRow(), tovel_success);
  }
  // Posting 2 no longer exists but still serves as a starting point: next from 2 and next from 1
  // both give 3, and previous from 3 skips to 1. At either end the id is empty and the error is
  // set.
  EXPECT_EQ(run("print &MessageNext('tech', '2') . '[' . $err . ']'\n"
                "print &MessageNext('tech', '1') . '[' . $err . ']'\n"
                "print &MessageNext('tech', '4') . '[' . $err . ']'\n"
                "print &MessagePrevious('tech', '3') . '[' . $err . ']'\n"
                "print &MessagePrevious('tech', '1') . '[' . $err . ']'\n"),
            "3[]3[][aMessage::getNextID() failed]1[][aMessage::getPreviousID() failed]");
}

TEST_F(Archive, IdsByListOrStatusEmptyTheTargetFirst) {
  post("tech", "Subject: a", "b");
  post("other", "Subject: a", "b");
  post("tech", "Subject: a", "b");
  auto ids = [](const std::string& word, const std::string& value) {
    // The array holds a value before the call; the failing cases print nothing in front of the
    // bracket, which shows it is emptied then as well.
    return run("$a[0] = 'kept'\n@a = &" + word + "('" + value + "')\nprint join(' ', @a) . '[' . $err . ']'\n");
  };
  EXPECT_EQ(ids("MessageFromList", "tech"), "1 3[]");
  EXPECT_EQ(ids("MessageFromList", ""), "[Must provide a list.]");
  // A list without postings and an empty argument are told apart by their error texts.
  EXPECT_EQ(ids("MessageFromList", "none"), "[aMessage::getAllFromList() failed]");
  EXPECT_EQ(ids("MessageFromStatus", ""), "[Must provide a status.]");
  EXPECT_EQ(ids("MessageFromStatus", "nosuch"), "[aMessage::getAllFromStatus() failed]");
}

TEST_F(Archive, WindowsAndTheEndMarker) {
  for (int i = 0; i < 10; ++i) post("tech", "Subject: a", "b");
  auto window = [](const std::string& start, const std::string& count, const std::string& end) {
    return run("@a = &MessageFetchSome('tech', '" + start + "', '" + count + "', '" + end + "')\nprint join(' ', @a) . '[' . $err . ']'\n");
  };
  // With TRUE the start counts back from the newest posting: 0 gives 10, 9, 8.
  EXPECT_EQ(window("0", "3", "TRUE"), "10 9 8[]");
  // Skipping eight leaves only 2 and 1, fewer than the three asked for, and the 0 after them marks
  // the end.
  EXPECT_EQ(window("8", "3", "TRUE"), "2 1 0[]");
  // A start equal to the number of postings leaves none to count back to; the result is then the
  // lowest ids in rising order, followed by the marker.
  EXPECT_EQ(window("10", "3", "TRUE"), "1 2 3 0[]");
  EXPECT_EQ(window("0", "3", "true"), "[fourth parameter must be TRUE or FALSE.]");
  EXPECT_EQ(run("@a = &MessageFetchSome('none', '0', '3', 'TRUE')\nprint $err"), "aMessage::getSomeFromList() failed");
}

// The window around a posting: its five arguments reach the built-in, and
// the window holds the given posting and those before it (TRUE) or after it.
TEST_F(Archive, WindowAroundAPosting) {
  for (int i = 0; i < 6; ++i) post("tech", "Subject: s" + std::to_string(i + 1), "b");
  auto around = [](const std::string& id, const std::string& count, const std::string& end) {
    // The C++ escape puts a real line break into the script's quoted text, so the error stands
    // alone on the first line and the displayed window follows.
    const std::string out = run("%h = &MessageFetchAroundText('tech', '" + id + "', '0', '" + count + "', '" +
                                end + "')\nprint '[' . $err . ']\n'\n&DisplayAssoc(%h)\n");
    // The window's ids, in the order shown, then the error text.
    const size_t first = out.find('\n');
    const std::string err = out.substr(0, first);
    std::string ids;
    // The test for npos is needed: first + 1 would wrap to 0 and the loop would read the error
    // line as part of the window.
    for (size_t line = first + 1; first != std::string::npos && line < out.size();) {
      const size_t end_of_line = out.find('\n', line);
      const std::string text = out.substr(line, end_of_line == std::string::npos ? std::string::npos : end_of_line - line);
      const size_t colon = text.find(": s[");
      // The id is what stands before ": s[" on a line; lines without that text are passed over.
      if (colon != std::string::npos) ids += (ids.empty() ? "" : " ") + text.substr(0, colon);
      if (end_of_line == std::string::npos) break;
      line = end_of_line + 1;
    }
    return ids + err;
  };
  // The count includes the given posting: two from 4 are 3 and 4 with TRUE, 4 and 5 with FALSE.
  EXPECT_EQ(around("4", "2", "TRUE"), "3 4[]");
  EXPECT_EQ(around("4", "2", "FALSE"), "4 5[]");
  EXPECT_EQ(around("4", "2", "true"), "[fourth parameter must be TRUE or FALSE.]");
  // A count of 0 is treated like a missing argument.
  EXPECT_EQ(around("4", "0", "TRUE"),
            "[Must provide all four parameters: ListName, MessageID, NumRecords, CountFromEnd.]");
}

TEST_F(Archive, UpdateEmptiesTheColumnsNotGivenButTheCreationStamp) {
  post("tech", "Subject: a", "b", {{"Title", "old"}});
  // The stamp is read before the update, to be compared with the row afterwards.
  const std::string stamp = row_of("1")["CreatStamp"];
  // The padded id finds posting 1, and the CreatStamp sent along is ignored.
  EXPECT_EQ(run("$u{'MessageID'} = '01'\n$u{'Title'} = 'new'\n$u{'CreatStamp'} = 'x'\nprint &MessageUpdate(%u) . $err"),
            "TRUE");
  tovel_StringMap row = row_of("1");
  EXPECT_EQ(row["Title"], "new");
  EXPECT_EQ(row["CreatStamp"], stamp);
  // An update replaces the whole row, so a caller who wants to keep a column must send it again.
  // getAll leaves out empty columns, hence the sum of 0.
  EXPECT_EQ(row.count("List") + row.count("HdrAll") + row.count("Body"), 0u);
}

TEST_F(Archive, PurgeByCountKeepsTheNewestArchivNum) {
  for (int i = 0; i < 5; ++i) post("tech", "Subject: a", "b");
  post("other", "Subject: a", "b");
  struct Case {
    uint32_t count;
    const char* marked;
  };
  // The marks stay from one case to the next, so the counts may not rise. Asking for 3 twice must
  // mark nothing further, and posting 6 of the other list is never touched.
  for (const Case& c : {Case{5, ""}, Case{3, "1 2"}, Case{3, "1 2"}, Case{1, "1 2 3 4"}}) {
    EXPECT_EQ(tovel_Messages().EraseForListAfterCount("tech", c.count), tovel_success);
    std::string marked;
    for (int id = 1; id <= 6; ++id)
      if (row_of(std::to_string(id))["ToErase"] == "T") marked += (marked.empty() ? "" : " ") + std::to_string(id);
    EXPECT_EQ(marked, c.marked) << c.count;
  }
}

TEST_F(Archive, PurgeByDateMarksTheListsOlderPostingsThroughTheListsPurge) {
  create_table("lists");
  create_table("topics");
  // The lists table was just created, so entries cached from an earlier table must go before a
  // list is made.
  tovel_Lists::EmptyCacheForNewDatabase();
  tovel_Lists::RefreshAfterChange = [] { return tovel_success; };
  {
    tovel_Lists list;
    // ArchivDays is what the purge works from: a posting from the year 2000 is older than 30 days,
    // one made now is not.
    list.setAll({{"Name", "tech"}, {"Topic", "A"}, {"ArchivDays", "30"}});
    ASSERT_EQ(list.createNew(), tovel_success);
  }
  post("tech", "Subject: a", "b", {{"Created", "20000101"}});
  post("tech", "Subject: a", "b");
  // This one is as old as the first but its list has no row in the lists table, so the purge does
  // not reach it.
  post("other", "Subject: a", "b", {{"Created", "20000101"}});
  // Posting raises the flag, so it is lowered here; if it is up after the purge, the marking
  // raised it.
  Global->setIsThereNewMessage(false);
  EXPECT_EQ(tovel_Lists().purgeListArchivesForAllLists(), tovel_success);
  EXPECT_EQ(row_of("1")["ToErase"], "T");
  EXPECT_NE(row_of("2")["ToErase"], "T");
  EXPECT_NE(row_of("3")["ToErase"], "T");
  EXPECT_TRUE(Global->getIsThereNewMessage());
  Global->setIsThereNewMessage(false);
  // Nothing older than a date before every posting: no mark, no flag.
  EXPECT_EQ(tovel_Messages().EraseForListAfterDate("tech", "19990101"), tovel_success);
  EXPECT_FALSE(Global->getIsThereNewMessage());
}

namespace {

class DuplicateIds : public Archive {
 protected:
  void SetUp() override {
    Archive::SetUp();
    program_dir_ = root_ + "/program/";
    std::filesystem::create_directories(program_dir_);
    files_.program_directory = program_dir_;
    // The paths are stored by table index, in the order of kTableNames.
    for (size_t table = 0; table < kTableCount; ++table) files_.table_paths[table] = path_of(kTableNames[table]);
    // The global points at a member of this fixture; TearDown of the base class resets it before
    // the fixture is destroyed.
    File_system = &files_;
  }

  // Three postings; the third is given the first one's id written as "01".
  void make_duplicate() {
    // The subjects s1 to s3 tell the rows apart once two of them share an id.
    for (int i = 1; i <= 3; ++i) post("tech", "Subject: a", "b", {{"HdrSubject", "s" + std::to_string(i)}});
    // The id is changed on the table itself, because createNew draws its own numbers and would
    // never produce a duplicate.
    tovel_Table table(DatabaseTypeXBase);
    table.setTableFilename(Tablefields->messages, "messages", path_of("messages"));
    table.open(false);
    // The row must be found for update before the field can be set. After this, rows 1 and 3 both
    // hold id 1.
    ASSERT_EQ(table.findOneByValueForUpdate(Tablefields->messages, "MessageID", "3"), tovel_success);
    ASSERT_EQ(table.setNamedField("MessageID", "1"), tovel_success);
    table.close();
  }

  // A log that does not exist reads as empty text.
  std::string log_text() {
    std::ifstream in(program_dir_ + "tovel.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  tovel_File_system files_;
  std::string program_dir_;
};

}  // namespace

TEST_F(DuplicateIds, AreReportedOnTheConsoleAndInTheProgramDirectorysLog) {
  {
    // Without duplicates nothing is printed and the log is not even created.
    std::string out = captured_stdout([] { EXPECT_EQ(tovel_Messages().CheckAllMessagesForDupeMessageId(false), tovel_no); });
    EXPECT_EQ(out, "");
    EXPECT_FALSE(std::filesystem::exists(program_dir_ + "tovel.log"));
  }
  make_duplicate();
  // With true the duplicate is also repaired: the earlier row keeps id 1 and the later one gets 4,
  // the next number after the three postings.
  std::string out = captured_stdout([] { EXPECT_EQ(tovel_Messages().CheckAllMessagesForDupeMessageId(true), tovel_yes); });
  EXPECT_EQ(out,
            "Duplicate message id found, id: '1' subject: 's3' row: '3'\n"
            "Successfully fixed row  '3' by reassigning message id '1' to '4'\n");
  // The log gets the report of the duplicate but not the line about the repair, which goes to the
  // console alone.
  EXPECT_EQ(log_text(), "Duplicate message id found, id: '1' subject: 's3' row: '3'\n");
  EXPECT_EQ(row_of("1")["HdrSubject"], "s1");
  EXPECT_EQ(row_of("4")["HdrSubject"], "s3");
  // A further check finds no duplicate, so the new id was really stored.
  EXPECT_EQ(tovel_Messages().CheckAllMessagesForDupeMessageId(false), tovel_no);
}

TEST_F(DuplicateIds, ASymbolicLinkInPlaceOfTheLogIsLeftUntouched) {
  const std::string target = root_ + "/elsewhere";
  { std::ofstream(target) << "keep"; }
  std::filesystem::create_symlink(target, program_dir_ + "tovel.log");
  make_duplicate();
  // With the link in the log's place the report cannot be written, and the console says so.
  std::string out = captured_stdout([] { tovel_Messages().CheckAllMessagesForDupeMessageId(false); });
  EXPECT_NE(out.find("Unable to write the duplicate message id report to " + program_dir_ + "tovel.log"),
            std::string::npos)
      << out;
  EXPECT_TRUE(std::filesystem::is_symlink(program_dir_ + "tovel.log"));
  std::ifstream in(target);
  std::string kept;
  in >> kept;
  // The link is still there and the text behind it is unchanged, so it was neither followed nor
  // replaced.
  EXPECT_EQ(kept, "keep");
}

namespace {

struct NewsHeaderCase {
  const char* name;
  const char* header;
  const char* served;
};

// It does not derive from DataTest, so no tables or directories are set up for these cases.
class NewsReaderHeaders : public ::testing::TestWithParam<NewsHeaderCase> {};

TEST_P(NewsReaderHeaders, AreTheStoredHeaderRewritten) {
  // No table is touched: the header is made from the object's columns.
  if (Semaphores == nullptr) Semaphores = new tovel_Semaphores();
  if (Tablefields == nullptr) Tablefields = new tovel_Tablefields();
  std::string served;
  captured_stderr([&] {
    tovel_Messages message;
    message.setMessageID("42");
    message.setList("tech");
    message.setHdrAll(GetParam().header);
    served = message.getNNTPHdrAll();
  });
  EXPECT_EQ(served, GetParam().served);
}

// The stored Message-ID is dropped whatever its letter case and a new one, made of the id and the
// list, goes last. Missing Newsgroups and Path lines are added in that order. In the folded
// subject the line feed and the tab each become a blank while the carriage return stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewsReaderHeaders,
    ::testing::ValuesIn(std::vector<NewsHeaderCase>{
        {"message_id_replaced_newsgroups_and_path_added",
         "From: a@b\nMessage-ID: <x@y>\nSubject: Hello",
         "From: a@b\nSubject: Hello\nNewsgroups: tech\nPath: tech\nMessage-Id: <42@tech>"},
        {"folded_subject_made_one_line", "Subject: Hello\r\n\tworld\nFrom: a@b",
         "Subject: Hello\r  world\nFrom: a@b\nNewsgroups: tech\nPath: tech\nMessage-Id: <42@tech>"},
        {"newsgroups_and_path_present_keep_their_place",
         "Path: old\nNewsgroups: old\nFrom: a@b",
         "Path: tech\nNewsgroups: tech\nFrom: a@b\nMessage-Id: <42@tech>"},
        {"empty_header_gives_nothing", "", ""},
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// What GROUP reports (count, lowest and highest id of a list) is what a walk
// of the list's rows gives, after each of a series of changes: postings of
// the list and of others, more than one walk's relock interval of them, a
// deleted row at either end and in the middle, rows marked for erasure (still
// counted) and the indexer taking them away (no longer counted).
TEST_F(Archive, GroupNumbersEqualAWalkOfTheListAfterAddsAndErasures) {
  auto walked = [](const std::string& list) {
    tovel_Messages message;
    message.setList(list);
    tovel_StringList ids;
    message.getAllFromList(ids);
    // An empty list gives just "0", the same text that the other lambda returns for a failed call,
    // so the two can be compared before anything is posted.
    std::string text = std::to_string(ids.size());
    // The first and last entries serve as lowest and highest, which relies on the ids coming in
    // rising order.
    if (!ids.empty()) text += " " + ids.front() + " " + ids.back();
    return text;
  };
  auto reported = [](const std::string& list) {
    tovel_Messages message;
    message.setList(list);
    uint32_t count = 0;
    std::string first, last;
    if (message.getCountFirstLastMessageIDFromList(count, first, last) != tovel_success) return std::string("0");
    return std::to_string(count) + " " + first + " " + last;
  };
  auto delete_row = [](const std::string& id) {
    tovel_Messages message;
    message.setMessageID(id);
    ASSERT_EQ(message.retrieveFromMessageID(), tovel_success);
    ASSERT_EQ(message.deleteCurrentRow(), tovel_success);
  };
  auto mark_row = [](const std::string& id) {
    tovel_Messages message;
    message.setMessageID(id);
    ASSERT_EQ(message.ToEraseFromMessageID(), tovel_success);
  };
  std::vector<std::string> tech;
  auto add = [&](int count) {
    for (int i = 0; i < count; ++i) {
      tech.push_back(post("tech", "Subject: a", "b"));
      // Every third posting is followed by one of the other list, which leaves gaps in the ids.
      // The 400 go from 3 to 535: the last has 399 of them and 133 others before it, 3 + 399 +
      // 133.
      if (i % 3 == 0) post("other", "Subject: a", "b");
    }
  };
  struct step {
    const char* what;
    // The changes are functions so that they run in turn. Entries such as tech[200] do not exist
    // yet when the array is built.
    std::function<void()> change;
    const char* expected;  // count, lowest and highest of "tech"
  };
  // The vector of ids is never shortened, so indexes keep their meaning after deletions. tech[1]
  // is id 3 and tech[398] is 533; once both are erased the lowest is 5 and the highest stays 534.
  const step steps[] = {
      {"nothing archived", [] {}, "0"},
      {"one posting", [&] { add(1); }, "1 1 1"},
      {"past the relock interval", [&] { add(400); }, "401 1 535"},
      {"the lowest deleted", [&] { delete_row(tech.front()); }, "400 3 535"},
      {"the highest deleted", [&] { delete_row(tech.back()); }, "399 3 534"},
      {"one in the middle deleted", [&] { delete_row(tech[200]); }, "398 3 534"},
      {"two marked for erasure", [&] { mark_row(tech[1]), mark_row(tech[398]); }, "398 3 534"},
      {"the indexer erases them", [] { index_all(); }, "396 5 534"},
      {"more postings", [&] { add(5); }, "401 5 543"},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    // The comparison with the walk alone would pass if both were wrong in the same way, so the
    // fixed text is checked as well.
    EXPECT_EQ(reported("tech"), walked("tech"));
    EXPECT_EQ(reported("tech"), s.expected);
  }
}
