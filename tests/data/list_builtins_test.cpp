// The List built-ins run as programs against a fresh database, what they
// leave in lists.dbf as another reader sees it, and what the running server's
// address map makes of a list created and deleted through them.
#include "list_programs.h"
#include <map>

#include "db/tablefields.h"
#include "tests/support/process.h"

namespace {

class ListDatabase : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    start_lists();
    site_with_topics("Main", {"A", "B"});
    site_with_topics("Empty", {"E"});
  }

  // Every row of lists.dbf, deleted ones after a marker line, as
  // python3-dbfread reads them.
  std::string dbfread() {
    ProcessResult read = RunProcess({"/usr/bin/python3", std::string(TOVEL_SOURCE_DIR) + "/tests/data/dbf_rows.py",
                                     path_of("lists") + ".dbf", "--deleted"});
    EXPECT_EQ(read.status, 0) << read.err;
    return read.out;
  }
};

// The text as a WCP literal between double quotes.
std::string quoted(const std::string& text) {
  std::string literal = "\"";
  for (char c : text) literal += c == '"' ? std::string("\\\"") : std::string(1, c);
  return literal + "\"";
}

class ListPrograms : public ListDatabase, public ::testing::WithParamInterface<WcpProgramCase> {};

}  // namespace

TEST_P(ListPrograms, GiveExactOutput) {
  std::string out;
  captured_stderr([&] { out = run(GetParam().program); });
  EXPECT_EQ(out, GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(List, ListPrograms, ::testing::ValuesIn(kListPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

// Mail reaches a list at addresses whose local part is its name, so a name
// that cannot stand before an "@" unquoted, or that the Name column would
// cut, is refused with the rule, and nothing of it is stored.
TEST_F(ListDatabase, ANameNoAddressCanCarryIsRefusedWithTheRule) {
  const std::string rule =
      "A list name is the local part of the list's addresses: 1 to 60 letters, digits and the characters "
      "! # $ % & ' * + - / = ? ^ _ ` { | } ~ and \".\", with no dot first, last or next to another.";
  const std::vector<std::string> refused = {
      "my list", "tab\there", "a@b",  "a,b",        "(x)",  "<x>", "x:y",
      "a\\b",   "\"q\"",      ".dot", "dot.",       "a..b", "[x]", "caf\xc3\xa9",
      std::string(61, 'n'),
  };
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    std::string out;
    captured_stderr([&] {
      out = run("$h{'Name'} = " + quoted(name) + "\n$h{'Topic'} = 'A'\n$v = &ListCreate(%h)\n"
                "print $v . '[' . $err . ']'\n@l = &ListAll()\n$n = @l\nprint $n");
    });
    EXPECT_EQ(out, "[aList::VerifyFields() failed: '" + name + "' in the 'Name' element cannot be a list name. " +
                       rule + "]0");
  }
  const std::vector<std::string> taken = {"a", "x+y", "first.last", "o'brien", "a!#$%&*/=?^_`{|}~-z",
                                          std::string(60, 'n')};
  for (const std::string& name : taken) {
    SCOPED_TRACE(name);
    std::string out;
    captured_stderr([&] {
      out = run("$h{'Name'} = " + quoted(name) + "\n$h{'Topic'} = 'A'\n$v = &ListCreate(%h)\n"
                "print $v . '[' . $err . ']'\n%a = &ListAttribs(" + quoted(name) + ")\nprint $a{'Name'}");
    });
    EXPECT_EQ(out, "TRUE[]" + name);
  }
}

// A list's attributes are the columns that hold a value: a text, memo,
// logical or date column never set is left out, whether the list comes from
// the list cache (as just created) or from the table (after a restart, where
// such a logical reads " " and such a date eight blanks).
TEST_F(ListDatabase, AttribsLeaveOutColumnsNeverSetFromTheCacheAndFromTheTable) {
  const std::string program = "%a = &ListAttribs('bare')\nprint &Assoc2String(%a)";
  auto attribs_of = [](const std::string& out) {
    std::map<std::string, std::string> attribs;
    for (size_t at = out.find("~~K"); at != std::string::npos; at = out.find("~~K", at + 3)) {
      const size_t value = out.find("~~V", at), end = out.find("~~", value + 3);
      attribs[out.substr(at + 3, value - at - 3)] = out.substr(value + 3, end - value - 3);
    }
    return attribs;
  };
  std::string cached, stored;
  captured_stderr([&] {
    cached = run("$h{'Name'} = 'bare'\n$h{'Topic'} = 'A'\n$h{'AdminSend'} = 'T'\n$h{'ConfDate'} = '20240105'\n"
                 "&ListCreate(%h)\n" + program);
  });
  tovel_Lists::EmptyCacheForNewDatabase();
  captured_stderr([&] { stored = run(program); });
  for (const std::string& out : {cached, stored}) {
    std::map<std::string, std::string> attribs = attribs_of(out);
    SCOPED_TRACE(out);
    EXPECT_EQ(attribs["Name"], "bare");
    EXPECT_EQ(attribs["Topic"], "A");
    EXPECT_EQ(attribs["AdminSend"], "T");
    EXPECT_EQ(attribs["ConfDate"], "20240105");
    EXPECT_EQ(attribs["CreatStamp"].size(), 19u);
    for (const auto& [column, field] : Tablefields->lists) {
      if (field.DataType == DATATYPE_NUMERIC) continue;
      if (column == "Name" || column == "Topic" || column == "CreatStamp" || column == "AdminSend" ||
          column == "ConfDate")
        continue;
      EXPECT_EQ(attribs.count(column), 0u) << column << "='" << attribs[column] << "'";
    }
  }
}

TEST_F(ListDatabase, AnotherReaderSeesLowerCaseNamesAKeptStampAndTheDeletedListMarked) {
  run("$h{'Name'} = 'Sales'\n$h{'Topic'} = 'A'\n&ListCreate(%h)\n"
      "$h{'Name'} = 'Gone'\n&ListCreate(%h)\n&ListDelete('GONE')");
  tovel_Lists created;
  created.setName("sales");
  ASSERT_EQ(created.retrieveFromName(), tovel_success);
  const std::string stamp = created.getCreatStamp();
  run("$u{'Name'} = 'sales'\n$u{'Topic'} = 'B'\n$u{'CreatStamp'} = '1999.01.01 00:00:00'\n&ListUpdate(%u)");
  const std::string rows = dbfread();
  const size_t marker = rows.find("-- deleted --\n");
  ASSERT_NE(marker, std::string::npos) << rows;
  const std::string live = rows.substr(0, marker), deleted = rows.substr(marker);
  EXPECT_NE(live.find("NAME=sales\n"), std::string::npos) << live;
  EXPECT_NE(live.find("TOPIC=B\n"), std::string::npos) << live;
  EXPECT_NE(live.find("CREATSTAMP=" + stamp + "\n"), std::string::npos) << live;
  EXPECT_EQ(live.find("1999"), std::string::npos) << live;
  EXPECT_EQ(live.find("gone"), std::string::npos) << live;
  EXPECT_NE(deleted.find("NAME=gone\n"), std::string::npos) << deleted;
  EXPECT_NE(deleted.find("ERASED=True\n"), std::string::npos) << deleted;
}

TEST_F(ListDatabase, AListCreatedThroughAProgramIsJoinableUntilItIsDeleted) {
  captured_stderr([] { Cache->Init(); });
  EXPECT_EQ(classify("join-news@lists.example"), "!||5");
  run("$h{'Name'} = 'News'\n$h{'Topic'} = 'A'\n&ListCreate(%h)");
  EXPECT_EQ(classify("join-news@lists.example"), "news|subscribe|5");
  EXPECT_EQ(classify("news"), "news|list|1");
  std::string site;
  EXPECT_EQ(Cache->ListSiteLookup("news", site), tovel_success);
  EXPECT_EQ(site, "Main");
  run("&ListDelete('news')");
  EXPECT_EQ(classify("join-news@lists.example"), "!||5");
  EXPECT_EQ(Cache->isValidListName("news"), tovel_failure);
}

TEST_F(ListDatabase, AnUpdateKeepsAModeratedValueStoredBeforeItWasRefused) {
  tovel_Lists old;
  old.setName("old");
  old.setTopic("A");
  old.setModerated("yes");
  ASSERT_EQ(old.createNew(), tovel_success);
  EXPECT_EQ(run("%a = &ListAttribs('old')\n$a{'DescShort'} = 'kept'\nprint &ListUpdate(%a) . '[' . $err . ']'\n"
                "%a = &ListAttribs('old')\nprint $a{'DescShort'} . ' ' . $a{'Moderated'}"),
            "TRUE[]kept yes");
}

TEST_F(ListDatabase, TheStatisticsShowTheListCache) {
  run("$h{'Name'} = 'news'\n$h{'Topic'} = 'A'\n&ListCreate(%h)\n%a = &ListAttribs('news')\n%a = &ListAttribs('x')");
  EXPECT_EQ(tovel_Lists::getStats(),
            "List info total lookups: 2\nList info cached lookups: 1\nList info cache speed up: 50%\n"
            "List info cache size: 1 items\n");
}
