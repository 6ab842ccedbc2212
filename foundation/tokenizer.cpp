/*
 * Splits a line in one pass, gathering characters in a buffer that add_token moves to the output.
 * Each character is tested in a fixed order (terminator, skipped, quote, separator, standalone),
 * so a terminator or skipped character never reaches the later tests.
 */
#include "foundation/tokenizer.h"

#include "foundation/guarded.h"

#include <utility>

namespace {

constexpr size_t kTokenReserve = 2000;

bool in_set(const std::string& set, char c) { return set.find(c) != std::string::npos; }

}  // namespace

deq_tokenizer::deq_tokenizer(std::string separators, bool keep_empty, std::string skip,
                             std::string terminators, std::string standalone,
                             bool include_separators, bool quotes)
    : separators_(std::move(separators)),
      keep_empty_(keep_empty),
      skip_(std::move(skip)),
      terminators_(std::move(terminators)),
      standalone_(std::move(standalone)),
      include_separators_(include_separators),
      quotes_(quotes) {}

void deq_tokenizer::tokenize(const std::string& text, deqString& out) const {
  out.clear();
  tokenize_add(text, out);
}

void deq_tokenizer::tokenize_add(const std::string& text, deqString& out) const {
  TOVEL_GUARDED("deq_tokenizer::tokenize_add", [&] {
    if (text.empty()) return;
    std::string buffer;
    buffer.reserve(kTokenReserve);
    bool inside_quotes = false;
    for (char c : text) {
      if (c == '\0' || in_set(terminators_, c)) break;
      if (in_set(skip_, c)) continue;
      if (quotes_ && c == '"') inside_quotes = !inside_quotes;
      if (!inside_quotes && in_set(separators_, c)) {
        if (include_separators_) buffer += c;
        add_token(out, buffer);
      } else if (!in_set(standalone_, c)) {
        buffer += c;
      } else {
        // The token before a standalone character is closed first. With empty tokens kept, a
        // standalone character right after a separator therefore adds an empty token ahead of
        // itself.
        add_token(out, buffer);
        buffer.assign(1, c);
        add_token(out, buffer);
      }
    }
    // An empty tail is dropped even when empty tokens are kept: with separator "," the text
    // "a,,b," gives "a", "" and "b".
    if (!buffer.empty()) out.push_back(buffer);
  });
}

void deq_tokenizer::add_token(deqString& out, std::string& buffer) const {
  if (!buffer.empty() || keep_empty_) out.push_back(buffer);
  buffer.clear();
}
