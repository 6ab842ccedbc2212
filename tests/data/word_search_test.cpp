// The word index over an archive of 2,000 postings: searches give exactly the
// hits kept in word_search_hits.txt (one word, two words with all or any,
// header only, body only, cuts at MaxResults), and erasing postings takes
// their ids out of every Uses and nothing else. The postings are generated
// from a fixed seed (generated_postings.h), so the fixture holds only the
// answers. To write the
// fixture afresh, run with TOVEL_WRITE_HITS set.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../support/generated_postings.h"
#include "../support/process.h"
#include "data/messages.h"
#include "db/id.h"
#include "foundation/stringlists.h"
#include "data_fixture.h"

namespace {

constexpr int kPostings = 2000;
const std::string kHitsFile = std::string(TOVEL_SOURCE_DIR) + "/tests/data/word_search_hits.txt";

struct Query {
  const char* name;
  std::set<std::string> words;
  uint32_t max_results;
  bool header, body, any;
};

const std::vector<Query>& queries() {
  const Words w;
  static const std::vector<Query> all = {
      {"one_common_word", {"the"}, 100000, true, true, false},
      {"one_common_word_cut", {"list"}, 25, true, true, false},
      {"one_rare_word", {"coffee"}, 100000, true, true, false},
      {"two_words_all", {"garden", "river"}, 100000, true, true, false},
      {"two_words_any", {"garden", "river"}, 100000, true, true, true},
      {"three_words_all", {"kernel", "printer", "weather"}, 100000, true, true, false},
      {"header_only", {"weather"}, 100000, true, false, false},
      {"body_only", {"weather"}, 100000, false, true, false},
      {"header_word_of_every_posting", {"subject"}, 40, true, true, false},
      {"sender_word", {"alice"}, 100000, true, true, false},
      {"tail_words_any", {w.at(40), w.at(90), w.at(200), w.at(399)}, 100000, true, true, true},
      {"no_such_word", {"nowhere"}, 100000, true, true, false},
  };
  return all;
}

// "score:id" pairs in result order.
std::string answer(const Query& q) {
  tovel_Messages search;
  search.setList("tech");
  mmapSearchResults results;
  if (search.searchTextForMessages(q.words, q.max_results, q.header, q.body, q.any, results) != tovel_success)
    return "failed";
  std::string out;
  for (const auto& [score, id] : results) out += (out.empty() ? "" : " ") + std::to_string(score) + ":" + id;
  return out;
}

class WordSearch : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    create_table("messages");
    create_table("words");
    tovel_ID::resetIDs();
    Words words;
    for (int i = 0; i < kPostings; ++i) {
      tovel_Messages message;
      message.setAll(generated_posting(words, i, "tech", "other"));
      ASSERT_EQ(message.createNew(), tovel_success);
    }
    ASSERT_EQ(IndexArchiveHere(), tovel_success);
  }

  // "context word list: uses" per row of words.dbf as python3-dbfread reads it.
  std::map<std::string, std::vector<std::string>> index_rows() {
    ProcessResult read = RunProcess(
        {"/usr/bin/python3", std::string(TOVEL_SOURCE_DIR) + "/tests/data/dbf_rows.py", path_of("words") + ".dbf"});
    EXPECT_EQ(read.status, 0) << read.err;
    std::istringstream lines(read.out);
    std::map<std::string, std::string> row;
    std::map<std::string, std::vector<std::string>> out;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) {
        row[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        continue;
      }
      tovel_StringList ids;
      Split(' ', false, row["USES"], ids);
      std::vector<std::string>& uses = out[row["CONTEXT"] + " " + row["WORD"] + " " + row["LIST"]];
      EXPECT_TRUE(uses.empty()) << "two rows for " << row["WORD"];
      uses.assign(ids.begin(), ids.end());
      row.clear();
    }
    return out;
  }
};

}  // namespace

TEST_F(WordSearch, HitsAreThoseOfTheFixture) {
  std::map<std::string, std::string> got;
  for (const Query& q : queries()) got[q.name] = answer(q);
  if (std::getenv("TOVEL_WRITE_HITS")) {
    std::ofstream out(kHitsFile);
    for (const auto& [name, hits] : got) out << name << "=" << hits << "\n";
  }
  std::ifstream in(kHitsFile);
  ASSERT_TRUE(in) << kHitsFile;
  std::map<std::string, std::string> kept;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) kept[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
  ASSERT_EQ(kept.size(), queries().size());
  for (const Query& q : queries()) EXPECT_EQ(got[q.name], kept[q.name]) << q.name;
  // The fixture is no empty agreement: the common word is in about a quarter of the postings.
  EXPECT_GT(std::count(kept["one_common_word"].begin(), kept["one_common_word"].end(), ':'), 400);
}

TEST_F(WordSearch, ErasedPostingsLeaveEveryUsesAndNothingElseDoes) {
  const std::map<std::string, std::vector<std::string>> before = index_rows();
  ASSERT_GT(before.size(), 300u);
  std::set<std::string> erased;
  for (int id = 3; id <= kPostings; id += 7) {
    tovel_Messages message;
    message.setMessageID(std::to_string(id));
    ASSERT_EQ(message.ToEraseFromMessageID(), tovel_success);
    erased.insert(std::to_string(id));
  }
  ASSERT_EQ(IndexArchiveHere(), tovel_success);
  std::map<std::string, std::vector<std::string>> expected;
  for (const auto& [key, ids] : before) {
    std::vector<std::string> kept;
    for (const std::string& id : ids)
      if (!erased.count(id)) kept.push_back(id);
    if (!kept.empty()) expected[key] = kept;
  }
  EXPECT_EQ(index_rows(), expected);
  // Later postings append after the shortened lists as before.
  tovel_Messages message;
  message.setAll({{"List", "tech"}, {"HdrAll", "Subject: gears"}, {"Body", "gears again"}});
  ASSERT_EQ(message.createNew(), tovel_success);
  ASSERT_EQ(IndexArchiveHere(), tovel_success);
  std::vector<std::string> gears = expected["B gears tech"];
  gears.push_back(message.getMessageID());
  EXPECT_EQ(index_rows()["B gears tech"], gears);
}
