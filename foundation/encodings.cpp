#include "foundation/encodings.h"

#include <array>
#include <map>

#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/mailfilters.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"

const std::string Base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

constexpr unsigned char kNotBase64 = 255;
constexpr char kPad = '=';
// The shortest encoded word with a field in it: "=?" "?" "?" "?=" is 6.
constexpr size_t kEmptyEncodedWord = 6;

// The two patterns are compiled once, at first use, and only read afterwards.
// Built-in patterns always compile; a failure would leave one matching nothing.
struct compiled_pattern {
  explicit compiled_pattern(const char* pattern) {
    std::string error_text;
    expression.compile(pattern, error_text);
  }
  os_regexp expression;
};

const os_regexp& q_escape_expression() {
  static const compiled_pattern pattern("=[0-9A-F][0-9A-F]");
  return pattern.expression;
}

const os_regexp& encoded_word_expression() {
  static const compiled_pattern pattern("=\\?[^\\?]*\\?[^\\?]*\\?[^\\?]*\\?=");
  return pattern.expression;
}

constexpr std::array<unsigned char, 256> make_decode_table() {
  std::array<unsigned char, 256> table{};
  for (auto& value : table) value = kNotBase64;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (unsigned char i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}
constexpr std::array<unsigned char, 256> kDecodeTable = make_decode_table();

unsigned char hex_value(char digit) {
  return static_cast<unsigned char>(digit <= '9' ? digit - '0' : digit - 'A' + 10);
}

// The bytes of the last group of a decode, from the values left over: the
// missing values count as zero, and a trailing byte that is zero is dropped.
void append_last_group(const unsigned char* values, size_t count, std::string& output) {
  if (count == 0) return;
  if (count == 1) {
    AppendUChar2String(static_cast<unsigned char>(values[0] << 2), output);
    return;
  }
  unsigned char b1 = 0, b2 = 0, b3 = 0;
  Convert4BytesOf6BitsTo8Bit(values[0], values[1], count == 3 ? values[2] : 0, 0, b1, b2, b3);
  AppendUChar2String(b1, output);
  const unsigned char last = count == 3 ? b3 : b2;
  if (count == 3) AppendUChar2String(b2, output);
  if (last != 0) AppendUChar2String(last, output);
}

// Each match in turn, every occurrence of it in the output replaced by its
// decoding. The replacement is skipped when the output is known to hold none
// of the match: nothing has been replaced since a turn left the output without
// it. That keeps repeated words from rescanning the text and changes no result.
template <typename Decode>
void replace_each_match(const deqString& matches, std::string& output, Decode decode) {
  std::map<std::string, uint32_t> absent_since;
  uint32_t changes = 0;
  for (const std::string& match : matches) {
    std::string decoded;
    if (!decode(match, decoded)) continue;
    auto known = absent_since.find(match);
    if (known != absent_since.end() && known->second == changes) continue;
    if (ReplaceString(true, match, decoded, output, true) > 0) ++changes;
    if (output.find(match) == std::string::npos) absent_since[match] = changes;
  }
}

// One encoded word; false when it is to stay in the text as it is.
bool decode_encoded_word(const std::string& word, std::string& decoded) {
  if (word.size() <= kEmptyEncodedWord) {
    tovel_notice();
    return false;
  }
  deqString pieces;
  Split('?', true, word, pieces);
  if (pieces.size() < 4) return false;  // the pattern always gives five
  // The charset (pieces[1]) is ignored: the bytes are kept as they are.
  const std::string encoding = ToLowerCase(pieces[2]);
  if (encoding == "q") {
    DecodeQ(pieces[3], decoded);
  } else if (encoding == "b") {
    DecodeBase64(pieces[3], decoded);
  } else {
    tovel_notice();
    decoded.clear();
  }
  return true;
}

}  // namespace

unsigned char ConvertASCIICharToBase64Char(unsigned char c) { return kDecodeTable[c]; }

void Convert3BytesTo6Bit(unsigned char b1, unsigned char b2, unsigned char b3, unsigned char& v1,
                         unsigned char& v2, unsigned char& v3, unsigned char& v4) {
  v1 = static_cast<unsigned char>(b1 >> 2);
  v2 = static_cast<unsigned char>(((b1 & 0x03) << 4) | (b2 >> 4));
  v3 = static_cast<unsigned char>(((b2 & 0x0F) << 2) | (b3 >> 6));
  v4 = static_cast<unsigned char>(b3 & 0x3F);
}

void Convert4BytesOf6BitsTo8Bit(unsigned char v1, unsigned char v2, unsigned char v3,
                                unsigned char v4, unsigned char& b1, unsigned char& b2,
                                unsigned char& b3) {
  b1 = static_cast<unsigned char>((v1 << 2) | ((v2 >> 4) & 0x03));
  b2 = static_cast<unsigned char>(((v2 & 0x0F) << 4) | ((v3 >> 2) & 0x0F));
  b3 = static_cast<unsigned char>(((v3 & 0x03) << 6) | (v4 & 0x3F));
}

void AppendUChar2String(unsigned char c, std::string& text) { text.push_back(static_cast<char>(c)); }

tovel_result EncodeBase64(const std::string& input, std::string& output) {
  output.clear();
  output.reserve((input.size() + 2) / 3 * 4);
  for (size_t i = 0; i < input.size(); i += 3) {
    const size_t left = input.size() - i;
    const auto byte = [&](size_t k) { return k < left ? static_cast<unsigned char>(input[i + k]) : 0; };
    unsigned char v[4];
    Convert3BytesTo6Bit(byte(0), byte(1), byte(2), v[0], v[1], v[2], v[3]);
    const size_t chars = left >= 3 ? 4 : left + 1;
    for (size_t k = 0; k < 4; ++k) output += k < chars ? Base64Alphabet[v[k]] : kPad;
  }
  return tovel_success;
}

tovel_result DecodeBase64(const std::string& input, std::string& output) {
  output.clear();
  output.reserve(input.size() / 4 * 3 + 3);
  unsigned char values[4];
  size_t count = 0;
  bool padded = false;
  for (unsigned char c : input) {
    if (c == kPad) {
      padded = true;
      break;
    }
    const unsigned char value = ConvertASCIICharToBase64Char(c);
    if (value == kNotBase64) continue;
    values[count++] = value;
    if (count < 4) continue;
    unsigned char b1, b2, b3;
    Convert4BytesOf6BitsTo8Bit(values[0], values[1], values[2], values[3], b1, b2, b3);
    AppendUChar2String(b1, output);
    AppendUChar2String(b2, output);
    AppendUChar2String(b3, output);
    count = 0;
  }
  if (!padded && count > 0) {
    tovel_notice();
    output.clear();
    return tovel_failure;
  }
  append_last_group(values, count, output);
  return tovel_success;
}

void QuotedPrintableEncode(std::string& text) {
  if (text.find('=') == std::string::npos) return;
  std::string encoded;
  encoded.reserve(text.size() + text.size() / 8 + 2);
  for (char c : text) {
    if (c == '=')
      encoded += "=3D";
    else
      encoded += c;
  }
  text.swap(encoded);
}

tovel_result DecodeQ(const std::string& input, std::string& output) {
  output = input;
  ReplaceChar('_', ' ', output);
  deqString escapes;
  tovel_Regex().SearchAndReturnArray(input, q_escape_expression(), escapes);
  replace_each_match(escapes, output, [](const std::string& escape, std::string& decoded) {
    decoded.assign(1, static_cast<char>(hex_value(escape[1]) * 16 + hex_value(escape[2])));
    return true;
  });
  return tovel_success;
}

tovel_result DecodeRFC2047EncodedString(const std::string& input, std::string& output) {
  output = input;
  deqString words;
  tovel_Regex().SearchAndReturnArray(input, encoded_word_expression(), words);
  replace_each_match(words, output, decode_encoded_word);
  return tovel_success;
}
