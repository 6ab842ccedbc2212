// The archive's word index: a posting's words go in and out of the rows of
// "words", and searches score the postings of one list by the words they hold.
#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include "data/messages.h"
#include "db/id.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "foundation/threads.h"
#include "foundation/vocab.h"

namespace {

// Only the start of a long body is indexed.
constexpr size_t kIndexedBodyLength = 20000;
constexpr size_t kShortestWord = 2;
constexpr size_t kLongestWord = 29;
constexpr uint32_t kHighestScore = 65000;

tovel_StringList words_of(const std::string& text) {
  tovel_StringList words;
  ExtractUniqueWordsFromString(text, words);
  return words;
}

tovel_StringList body_words(const std::string& body) {
  return words_of(body.size() > kIndexedBodyLength - 1 ? body.substr(0, kIndexedBodyLength) : body);
}

std::set<std::string> indexable(const tovel_StringList& words) {
  std::set<std::string> kept;
  for (const std::string& word : words)
    if (word.size() >= kShortestWord && word.size() <= kLongestWord) kept.insert(word);
  return kept;
}

// True when the space-separated ids hold `id`.
bool holds_id(const std::string& uses, const std::string& id) {
  if (id.empty()) return false;
  for (size_t at = uses.find(id); at != std::string::npos; at = uses.find(id, at + 1)) {
    const size_t end = at + id.size();
    if ((at == 0 || uses[at - 1] == ' ') && (end == uses.size() || uses[end] == ' ')) return true;
  }
  return false;
}

// Every word step gives way to the server's other threads; at shutdown it
// says how much is left, and the word is still done.
void word_step(size_t remaining, const char* what) {
  std::this_thread::yield();
  if (tovel_Thread::ExitProgramNow.load() == tovel_yes)
    DisplayMessage(std::to_string(remaining) + " words remain to be " + what + " before shutdown, please wait.");
}

}  // namespace

tovel_result tovel_Messages::saveWordIndex() {
  TOVEL_KEY_GIVEN(row_);
  if (getBody().empty()) return tovel_failure;
  const tovel_StringList body = body_words(getBody());
  if (body.empty()) return tovel_failure;
  if (addWordsToIndex(body, str.words.B) != tovel_success) TOVEL_TRACE("Failed to index body: " + getBody());
  if (getHdrAll().empty()) return tovel_failure;
  const tovel_StringList header = words_of(getHdrAll());
  if (header.empty()) return tovel_failure;
  if (addWordsToIndex(header, str.words.H) != tovel_success) TOVEL_TRACE("Failed to index header: " + getHdrAll());
  return tovel_success;
}

tovel_result tovel_Messages::removeWordIndex() {
  TOVEL_KEY_GIVEN(row_);
  if (removeWordsFromIndex(body_words(getBody()), str.words.B) != tovel_success)
    TOVEL_TRACE("Failed to de-index body: " + getBody());
  if (getHdrAll().empty()) return tovel_failure;
  if (removeWordsFromIndex(words_of(getHdrAll()), str.words.H) != tovel_success)
    TOVEL_TRACE("Failed to de-index header: " + getHdrAll());
  return tovel_success;
}

tovel_result tovel_Messages::addWordsToIndex(const tovel_StringList& words, const std::string& context) {
  const std::set<std::string> kept = indexable(words);
  if (kept.empty()) return tovel_failure;
  tovel_Table& table = words_.table();
  size_t done = 0;
  for (const std::string& word : kept) {
    word_step(kept.size() - done++, "indexed");
    tovel_Table_Reader reader(table);
    if (table.findOneByThreeKeys(words_.fields(), str.words.Word, word, str.words.Context, context,
                                 str.words.List, getList(), reader) == tovel_success) {
      // Uses gets the id at its end in place: a common word's list is never
      // read or written whole.
      std::string id;
      tovel_result retval = table.fetchNamedField(str.words.WordID, id, reader);
      tovel_assert(retval == tovel_success);
      // Indexed already, by a run that a kill stopped before the posting was
      // marked Indexed: the posting is not counted twice. Postings are
      // indexed one at a time, the lowest unindexed first, so an earlier run
      // of this one left its id last; only the end of Uses is read.
      std::string end;
      retval = table.fetchNamedFieldEnd(str.words.Uses, getMessageID().size() + 1, end, reader);
      tovel_assert(retval == tovel_success);
      if (holds_id(end, getMessageID())) continue;
      // A write refused (a full disk) ends the posting's run here: the table
      // tells of it, and the posting stays unindexed for the next run.
      if (table.appendToNamedField(str.words.Uses, " " + getMessageID()) != tovel_success ||
          table.CommitUpdate(words_.fields(), str.words.WordID, id) != tovel_success)
        return tovel_failure;
      continue;
    }
    const tovel_StringMap row{{str.words.WordID, tovel_ID::getNextID("words", 1)},
                              {str.words.Word, word},
                              {str.words.List, getList()},
                              {str.words.Uses, getMessageID()},
                              {str.words.Context, context}};
    if (words_.insert(row) != tovel_success) TOVEL_TRACE("Word append failed.");
  }
  return tovel_success;
}

tovel_result tovel_Messages::removeWordsFromIndex(const tovel_StringList& words, const std::string& context) {
  const std::set<std::string> kept = indexable(words);
  if (kept.empty()) return tovel_failure;
  tovel_Table& table = words_.table();
  size_t done = 0;
  for (const std::string& word : kept) {
    word_step(kept.size() - done++, "de-indexed");
    tovel_Table_Reader reader(table);
    if (table.findOneByThreeKeys(words_.fields(), str.words.Word, word, str.words.Context, context,
                                 str.words.List, getList(), reader) != tovel_success) {
      TOVEL_TRACE("  Word " + InQuotes(word) +
                  " doesn't already exist, but it should since this message was previously indexed");
      continue;
    }
    std::string id, uses;
    tovel_result retval = table.fetchNamedField(str.words.Uses, uses, reader);
    tovel_assert(retval == tovel_success);
    retval = table.fetchNamedField(str.words.WordID, id, reader);
    tovel_assert(retval == tovel_success);
    StringTokenRemove(' ', getMessageID(), uses);
    if (uses.size() > 1) {
      retval = table.setNamedField(str.words.Uses, uses);
      tovel_assert(retval == tovel_success);
      retval = table.CommitUpdate(words_.fields(), str.words.WordID, id);
      tovel_assert(retval == tovel_success);
    } else {
      retval = table.deleteRowOneByValue(str.words.WordID, id);
      tovel_assert(retval == tovel_success);
    }
  }
  return tovel_success;
}

namespace {

// The Uses of the index row of (word, context, list); empty without one.
std::string uses_of(tovel_Table& table, const tovel_FieldMap& fields, const std::string& word,
                    const std::string& context, const std::string& list) {
  tovel_Table_Reader reader(table);
  std::string uses;
  if (table.findOneByThreeKeys(fields, str.words.Word, word, str.words.Context, context, str.words.List, list,
                               reader) == tovel_success)
    table.fetchNamedField(str.words.Uses, uses, reader);
  return uses;
}

}  // namespace

tovel_result tovel_Messages::searchTextForMessages(const std::set<std::string>& words, uint32_t MaxResults,
                                                   const bool& SearchHeader, const bool& SearchBody,
                                                   const bool& MatchAny, mmapSearchResults& results) {
  const bool any = words.size() == 1 ? true : MatchAny;
  if (getList().empty() || words.empty()) return tovel_failure;
  TOVEL_TRACE("Searching full text.  NumWords=" + std::to_string(words.size()) +
              " MaxResults=" + std::to_string(MaxResults) + " SearchHeader=" + Bool2String(SearchHeader) +
              " SearchBody=" + Bool2String(SearchBody) + " MatchAny=" + Bool2String(any));
  tovel_Table& table = words_.table();
  std::map<std::string, uint32_t> scores;
  for (const std::string& word : words) {
    std::string header_ids, body_ids;
    if (SearchHeader) {
      TOVEL_TRACE("   Searching for word:" + InQuotes(word) + " in header");
      header_ids = uses_of(table, words_.fields(), word, str.words.H, getList());
    }
    if (SearchBody) {
      TOVEL_TRACE("   Searching for word:" + InQuotes(word) + " in body");
      body_ids = uses_of(table, words_.fields(), word, str.words.B, getList());
    }
    tovel_StringList ids;
    Split(' ', false, header_ids + " " + body_ids, ids);
    std::set<std::string> this_word;
    for (const std::string& id : ids) {
      auto score = scores.find(id);
      if (score == scores.end()) {
        scores.emplace(id, 1);
        if (!any) this_word.insert(id);
      } else if (any) {
        ++score->second;
      } else if (this_word.insert(id).second) {
        ++score->second;
      }
    }
  }
  // Equal scores go in descending numeric order of the id, so a cut at
  // MaxResults keeps the newest postings ("200" before "99").
  std::vector<std::pair<uint32_t, std::string>> ranked;
  for (const auto& [id, score] : scores) {
    if (score >= kHighestScore) tovel_assertion_failed("FieldValue < 65000", __FILE__, __LINE__);
    if (any || score >= words.size()) ranked.emplace_back(score, id);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return String2ULong(a.second) > String2ULong(b.second);
  });
  for (const auto& [score, id] : ranked) results.emplace(static_cast<uint16_t>(score), id);
  if (results.size() > MaxResults) {
    auto keep_end = results.begin();
    std::advance(keep_end, MaxResults);
    results.erase(keep_end, results.end());
  }
  return tovel_success;
}
