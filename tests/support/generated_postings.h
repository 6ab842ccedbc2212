// Postings made from a fixed seed, the same on every run: a header of
// sender, subject and topic and a body of 40 words, drawn with a few words
// in almost every posting and a long tail in a few each. One posting in 50
// goes to a second list. The word-index tests keep the hits of searches over
// them as fixtures.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <cstdint>

// Words weighted towards the front: a few in almost every posting, a long
// tail in a few each.
class Words {
 public:
  Words() {
    for (const char* w : {"the", "and", "list", "mail", "server", "please", "thanks", "problem", "version",
                          "gears", "kernel", "printer", "weather", "coffee", "garden", "river"})
      words_.push_back(w);
    for (int i = 0; i < 400; ++i) {
      std::string w;
      for (int letters = 3 + i % 5, n = i; letters > 0; --letters, n = n * 7 + 5) w += char('a' + n % 26);
      words_.push_back(w);
    }
  }
  const std::string& at(size_t i) const { return words_[i]; }
  uint32_t next() {
    state_ = state_ * 1103515245u + 12345u;
    return state_ >> 8;
  }
  const std::string& word() {
    // The least of three draws: small indexes come up most.
    size_t a = next() % words_.size(), b = next() % words_.size(), c = next() % words_.size();
    return words_[std::min({a, b, c})];
  }
  std::string text(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      out += word();
      out += next() % 9 == 0 ? ". " : " ";
    }
    return out;
  }

 private:
  std::vector<std::string> words_;
  uint32_t state_ = 20031;
};

// Posting I (from 0) of the sequence WORDS draws, for a row of the archive.
inline std::map<std::string, std::string> generated_posting(Words& words, int i, const std::string& list,
                                                            const std::string& other_list) {
  const char* senders[] = {"alice", "bob", "carol", "dave", "erin"};
  // The draws one after another, so that every compiler makes the same postings.
  std::string header = std::string("From: ") + senders[words.next() % 5] + "@example.org\nSubject: ";
  header += words.text(4);
  header += "\nX-Topic: ";
  header += words.text(2);
  std::string body = words.text(40);
  return {{"List", i % 50 == 7 ? other_list : list}, {"HdrAll", header}, {"Body", body}};
}
