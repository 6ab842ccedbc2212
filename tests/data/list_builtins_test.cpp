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

// The server answers only for a list under a topic of a site it knows, so a
// list is created or moved only under such a Topic: any other is refused and
// nothing is stored, where it used to answer TRUE for a list mail could not
// reach. A list that stays under its stored Topic keeps it, whatever became
// of that topic.
TEST_F(ListDatabase, AListIsWrittenOnlyUnderATopicTheServerAnswersFor) {
  for (const auto& [title, site] : {std::pair{"Orphan", "Gone"}, std::pair{"Loose", ""}, std::pair{"Low", "main"}}) {
    tovel_Topics topic;
    topic.setTitle(title);
    topic.setSiteName(site);
    ASSERT_EQ(topic.createNew(), tovel_success) << title;
  }
  captured_stderr([] { Cache->Init(); });
  const std::string failure = "aList::VerifyFields() failed: '";
  const std::string no_topic =
      "' in the 'Topic' element names no topic: the server answers only for a list under an existing topic, so "
      "create a topic of that title first with &TopicCreate.";
  const std::string no_site =
      "' in the 'Topic' element names a topic of no site: the server answers only for a list under a topic whose "
      "'SiteName' names an existing site, so create that site with &SiteCreate or give the topic the name of one "
      "with &TopicUpdate.";
  auto create = [](const std::string& name, const std::string& topic) {
    return "$h{'Name'} = '" + name + "'\n$h{'Topic'} = '" + topic + "'\nprint &ListCreate(%h) . '[' . $err . ']'\n";
  };
  // The list's Topic as read afterwards, or the failed read.
  auto topic_of = [](const std::string& name) {
    return "%a = &ListAttribs('" + name + "')\nprint ' ' . $a{'Topic'} . $err";
  };
  const std::string update = "\nprint &ListUpdate(%a) . '[' . $err . ']'\n";
  struct step {
    std::string program;
    std::string output;
    const char* list;
    const char* site;  // where the server cache finds the list afterwards; "" for nowhere
  };
  const std::vector<step> steps = {
      {create("nowhere", "Nowhere") + topic_of("nowhere"),
       "[" + failure + "Nowhere" + no_topic + "] aList::retrieveFromName() failed", "nowhere", ""},
      {create("orphan", "Orphan") + topic_of("orphan"),
       "[" + failure + "Orphan" + no_site + "] aList::retrieveFromName() failed", "orphan", ""},
      {create("loose", "Loose") + topic_of("loose"),
       "[" + failure + "Loose" + no_site + "] aList::retrieveFromName() failed", "loose", ""},
      // Topics, and the sites they name, are found whatever their letter case, as the server finds them.
      {create("news", "A") + topic_of("news"), "TRUE[] A", "news", "Main"},
      {create("quiet", "e") + topic_of("quiet"), "TRUE[] e", "quiet", "Empty"},
      {create("low", "Low") + topic_of("low"), "TRUE[] Low", "low", "Main"},
      // Moves: refused ones leave the list where it was.
      {"%a = &ListAttribs('news')\n$a{'Topic'} = 'Nowhere'" + update + topic_of("news"),
       "[" + failure + "Nowhere" + no_topic + "] A", "news", "Main"},
      {"%a = &ListAttribs('news')\n$a{'Topic'} = 'Orphan'" + update + topic_of("news"),
       "[" + failure + "Orphan" + no_site + "] A", "news", "Main"},
      {"%a = &ListAttribs('news')\nundef($a{'Topic'})" + update + topic_of("news"),
       "[aList::VerifyFields() failed: the 'Topic' element is empty.] A", "news", "Main"},
      {"%a = &ListAttribs('news')\n$a{'Topic'} = 'E'" + update + topic_of("news"), "TRUE[] E", "news", "Empty"},
      // A round trip keeps a Topic whose topic has gone since.
      {"&TopicDelete('E')\n%a = &ListAttribs('news')\n$a{'DescShort'} = 'kept'" + update + topic_of("news") +
           " . ' ' . $a{'DescShort'}",
       "TRUE[] E kept", "news", ""},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.program);
    std::string out;
    captured_stderr([&] { out = run(s.program); });
    EXPECT_EQ(out, s.output);
    std::string site;
    Cache->ListSiteLookup(s.list, site);
    EXPECT_EQ(site, s.site);
    EXPECT_EQ(Cache->isValidListName(s.list) == tovel_success, *s.site != '\0');
    EXPECT_EQ(classify(std::string(s.list) + "@lists.example"),
              *s.site != '\0' ? std::string(s.list) + "|list|1" : std::string("!||5"));
  }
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
