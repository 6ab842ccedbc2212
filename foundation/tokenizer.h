// A configurable splitter of one line into tokens: separators end a token,
// skipped characters vanish, a terminator ends the whole line, standalone
// characters become tokens of their own, and with quotes on a double-quoted
// stretch is not split at separators (the quote characters stay in the token;
// an unclosed quote keeps the rest of the text in one token). Settings are fixed
// at construction; the object keeps no state between calls. One thread at a
// time uses an object; callers build their own as locals.
#pragma once

#include <string>

#include "foundation/stringlists.h"

class deq_tokenizer {
 public:
  deq_tokenizer(std::string separators, bool keep_empty, std::string skip,
                std::string terminators, std::string standalone, bool include_separators,
                bool quotes);

  // Empties the output, then tokenize_add.
  void tokenize(const std::string& text, deqString& out) const;
  // Appends the tokens of the text; an empty text appends nothing.
  void tokenize_add(const std::string& text, deqString& out) const;
  // Appends the buffer when non-empty or when empty tokens are kept; empties it.
  void add_token(deqString& out, std::string& buffer) const;

  bool include_separators() const { return include_separators_; }

 private:
  const std::string separators_;
  const bool keep_empty_;
  const std::string skip_;
  const std::string terminators_;
  const std::string standalone_;
  const bool include_separators_;
  const bool quotes_;
};
