/*
 * Tests the mail encodings: Base64, quoted-printable, the Q form used in headers, and whole
 * encoded words inside a header text. Tables fix the results for regular and broken input, and one
 * test feeds very long input and bounds the size of the output. The last group makes pseudo-random
 * data, has Python's codecs work on the same data, and compares the answers. It writes the
 * requests to a file, runs one Python process over them, and matches answers to requests by
 * position; without Python these tests are skipped.
 */
#include "foundation/encodings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

// Takes int because values such as 0xFF do not fit a signed char and could not stand in a braced
// list of char.
std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int v : values) text.push_back(static_cast<char>(v));
  return text;
}

// A group of three bytes becomes four characters, and "=" fills up a short last group. "A" is
// 01000001: its first six bits give 16, "Q", and the other two, followed by four zero bits, give
// 16 again, so "QQ==".
TEST(Base64, EncodeCases) {
  struct {
    std::string input;
    const char* encoded;
  } cases[] = {{"If you can read this message, you have succeeded!",
                "SWYgeW91IGNhbiByZWFkIHRoaXMgbWVzc2FnZSwgeW91IGhhdmUgc3VjY2VlZGVkIQ=="},
               {"", ""},
               {std::string(1, '\0'), "AA=="},
               {"A", "QQ=="},
               {"AB", "QUI="},
               {"ABC", "QUJD"},
               {bytes({0xFF, 0xFE, 0xFD}), "//79"},
               {std::string(100, 'x'), nullptr}};
  for (const auto& c : cases) {
    std::string out = "old";
    EXPECT_EQ(EncodeBase64(c.input, out), tovel_success);
    // The row of 100 bytes has no expected text. It gives 136 characters, longer than a usual mail
    // line, and is there for the check on line breaks.
    if (c.encoded) {
      EXPECT_EQ(out, c.encoded) << c.input;
    }
    EXPECT_EQ(out.find_first_of("\r\n"), std::string::npos);  // never broken into lines
  }
}

// Characters outside the alphabet are skipped and the first "=" ends the data. A short last group
// without padding is refused and leaves the output empty, even if earlier groups were good, as in
// "QUJDQ". Leftover bits that are not zero become one more byte: "QR==" is 16 and 17, or 010000
// 010001, which gives 01000001 ("A") and the rest 0001, shifted up to 0x10.
TEST(Base64, DecodeCases) {
  struct {
    std::string input;
    tovel_result result;
    std::string decoded;
  } cases[] = {
      {"SWYgeW91IGNhbiByZWFkIHRoaXMgbWVzc2FnZSwgeW91IGhhdmUgc3VjY2VlZGVkIQ==", tovel_success,
       "If you can read this message, you have succeeded!"},
      {"QUJD", tovel_success, "ABC"},
      {"QU\r\nJD", tovel_success, "ABC"},
      {"Q U*J.D", tovel_success, "ABC"},
      {"QUI=", tovel_success, "AB"},
      {"QUI", tovel_failure, ""},
      {"Q", tovel_failure, ""},
      {"QUJDQ", tovel_failure, ""},
      {"QUJD=QUJD", tovel_success, "ABC"},
      {"QQ==", tovel_success, "A"},
      {"QQ", tovel_failure, ""},
      {"", tovel_success, ""},
      {"=", tovel_success, ""},
      {"!!!", tovel_success, ""},
      {"AA==", tovel_success, std::string(1, '\0')},  // a padded zero byte is kept
      {"QR==", tovel_success, bytes({'A', 0x10})},   // padding bits set: one extra byte
      {"QUJ=", tovel_success, "AB@"},
      {"QUK=", tovel_success, bytes({'A', 'B', 0x80})},
      {"Q===", tovel_success, "@"},                  // one value: shifted by two bits
      {"//79", tovel_success, bytes({0xFF, 0xFE, 0xFD})},
  };
  for (const auto& c : cases) {
    std::string out = "old";
    EXPECT_EQ(DecodeBase64(c.input, out), c.result) << c.input;
    EXPECT_EQ(out, c.decoded) << c.input;
  }
}

TEST(Base64, AlphabetAndBitPacking) {
  EXPECT_EQ(Base64Alphabet.size(), 64u);
  for (int c = 0; c < 256; ++c) {
    // Each of the 256 byte values is tried. 255 marks a character outside the alphabet and can't
    // be mistaken for a value, as those end at 63.
    const size_t index = Base64Alphabet.find(static_cast<char>(c));
    EXPECT_EQ(ConvertASCIICharToBase64Char(static_cast<unsigned char>(c)),
              index == std::string::npos ? 255 : index);
  }
  unsigned char v1, v2, v3, v4, b1, b2, b3;
  // The 24 bits 01001101 01100001 01101110 are cut anew into 010011 010110 000101 101110, which is
  // 19, 22, 5 and 46. The call after it must put them together again.
  Convert3BytesTo6Bit(0x4D, 0x61, 0x6E, v1, v2, v3, v4);
  EXPECT_EQ(std::vector<int>({v1, v2, v3, v4}), std::vector<int>({19, 22, 5, 46}));
  Convert4BytesOf6BitsTo8Bit(19, 22, 5, 46, b1, b2, b3);
  EXPECT_EQ(std::vector<int>({b1, b2, b3}), std::vector<int>({0x4D, 0x61, 0x6E}));
  std::string text = "a";
  AppendUChar2String(0, text);
  EXPECT_EQ(text, std::string("a\0", 2));
}

// Just "=" is escaped; tabs, trailing blanks, line breaks and high bytes stay as they are. An
// existing escape is escaped once more, "=3D" becoming "=3D3D", so a text must go through this one
// time only.
TEST(QuotedPrintableEncode, OnlyTheEqualsSign) {
  struct {
    const char* input;
    const char* output;
  } cases[] = {{"a=b", "a=3Db"}, {"a b", "a b"}, {"", ""}, {"==", "=3D=3D"}, {"=3D", "=3D3D"},
               {"tab\t \r\nend ", "tab\t \r\nend "}, {"\xe9=", "\xe9=3D"}};
  for (const auto& c : cases) {
    std::string text = c.input;
    QuotedPrintableEncode(text);
    EXPECT_EQ(text, c.output) << c.input;
  }
}

// Hex digits may be of either case, and an "=" without two of them stays as it is. An underscore
// that comes from "=5F" remains one, while a written "_" turns into a blank. The "=" made from
// "=3D" can form a new escape: "=3D41" gives "=41", but next to a written "=41" both end up as
// "A".
TEST(DecodeQ, Cases) {
  struct {
    const char* input;
    std::string decoded;
  } cases[] = {{"ABC is =41=42=43", "ABC is ABC"},
               {"a_b=3d", "a b=3d"},
               {"=3D41", "=41"},
               {"=3D41 =41", "A A"},
               {"clich=E9", "clich\xe9"},
               {"=5F_", "_ "},
               {"=", "="},
               {"=4", "=4"},
               {"=G1", "=G1"},
               {"=00", std::string(1, '\0')},
               {"", ""}};
  for (const auto& c : cases) {
    std::string out = "old";
    EXPECT_EQ(DecodeQ(c.input, out), tovel_success);
    EXPECT_EQ(out, c.decoded) << c.input;
  }
}

TEST(DecodeRFC2047, Cases) {
  const std::string word = "=?ISO-8859-1?Q?un_clich=E9_est_trich=E9,_en_fran=E7ais?=";
  // The literal is split after \xe7 because "a" is a hex digit too and would be read as part of
  // the escape.
  const std::string plain = "un clich\xe9 est trich\xe9, en fran\xe7" "ais";
  // The character set field has no effect on the result: words marked ISO-2022-JP or "x" come out
  // as their decoded bytes. Question marks are written with a backslash where two of them before
  // "=" could be read as a trigraph.
  struct {
    std::string input;
    std::string decoded;
  } cases[] = {
      {"a test: '" + word + "' and '" + word + "' of rfc 2047 encoding",
       "a test: '" + plain + "' and '" + plain + "' of rfc 2047 encoding"},
      {"=?ISO-2022-JP?B?SWYgeW91IGNhbiByZWFkIHRoaXMg?=message=?ISO-2022-JP?B?LCB5b3UgaGF\n2ZSBzdWNjZWVkZWQh?=",
       "If you can read this message, you have succeeded!"},
      {"=?x?B?SWYgeW91?= =?x?B?IGNhbg==?=", "If you  can"},  // the blank between words stays
      {"=?x?b?QUJD?=", "ABC"},
      {"=?x?q?a_b?=", "a b"},
      {"a =?x?X?abc?= b", "a  b"},   // unknown encoding: removed
      {"a =?x?B?QUI?= b", "a  b"},   // refused Base64: removed
      {"=\?\?\?\?=", "=\?\?\?\?="},          // all fields empty: stays
      {"=?x??abc?=", ""},            // no encoding: an unknown one
      {"=?x?Q?a\\b?=", "=?x?Q?a\\b?="},  // a backslash is not allowed in a field
      {"no words here", "no words here"},
      {"=?x?q?=3D?= tail", "= tail"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string out = "old";
    // Rows with empty fields or an unknown encoding write notices, which are captured here and
    // checked in the next test.
    testing::internal::CaptureStderr();
    EXPECT_EQ(DecodeRFC2047EncodedString(c.input, out), tovel_success);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, c.decoded) << c.input;
  }
}

TEST(DecodeRFC2047, EmptyWordAndUnknownEncodingWriteNotices) {
  std::string out;
  testing::internal::CaptureStderr();
  // The word with empty fields stays and the one with encoding "Z" is removed, along with nothing
  // else: the blank between them is still in the output. Each gives one notice.
  DecodeRFC2047EncodedString("=\?\?\?\?= =?x?Z?abc?=", out);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "=\?\?\?\?= ");
  size_t notices = 0;
  // Searching on from p + 1 finds the next notice; starting at p again would find the same one for
  // ever.
  for (size_t p = err.find("Notice: "); p != std::string::npos; p = err.find("Notice: ", p + 1)) ++notices;
  EXPECT_EQ(notices, 2u);
}

TEST(Decoders, HostileInputStaysBounded) {
  // Many repeated and many distinct words, and escapes decoding to "=".
  std::string words, escapes;
  // The remainder makes 50 different words, each repeated 80 times, so both many distinct and many
  // equal words are present.
  for (int i = 0; i < 4000; ++i) words += "=?a?q?x" + std::to_string(i % 50) + "?=";
  for (int i = 0; i < 4000; ++i) escapes += "=3D3D=41";
  std::string out;
  EXPECT_EQ(DecodeRFC2047EncodedString(words, out), tovel_success);
  // Decoding can only shorten here, since a word such as "=?a?q?x0?=" yields "x0". A larger output
  // would mean that decoded text was added more than once.
  EXPECT_LE(out.size(), words.size());
  EXPECT_EQ(out.substr(0, 6), "x0x1x2");
  EXPECT_EQ(DecodeQ(escapes, out), tovel_success);
  EXPECT_LE(out.size(), escapes.size());
}

// ---- Comparison with Python's own codecs ----

std::string hex(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Read as unsigned char so that a high byte gives an index from 8 to 15 when shifted; a negative
  // char would index before the digits.
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string unhex(const std::string& text) {
  std::string out;
  // Takes two digits at a time and leaves out a single digit at the end. A character that is not a
  // hex digit right at the start of a pair makes stoi throw.
  for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

// Runs each "kind hex" line through Python and returns one decoded line each.
std::vector<std::string> python_answers(const std::vector<std::pair<std::string, std::string>>& requests) {
  // One file per test: ctest runs the tests of this file side by side.
  const std::string path = std::string("encodings_python_") +
                           testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
  {
    // The inner block closes the file, and so writes it out, before Python is started on it.
    std::ofstream file(path);
    // Hex keeps line breaks and zero bytes in the data from disturbing the form of one request per
    // line.
    for (const auto& [kind, text] : requests) file << kind << " " << hex(text) << "\n";
  }
  const char* script = R"(
import sys, base64, quopri, email.header
for line in sys.stdin:
    kind, _, h = line.strip().partition(' ')
    data = bytes.fromhex(h)
    if kind == 'b64enc': out = base64.b64encode(data)
    elif kind == 'b64dec': out = base64.b64decode(data)
    elif kind == 'qpdec': out = quopri.decodestring(data)
    elif kind == 'qdec': out = quopri.decodestring(data, header=True)
    elif kind == 'word':
        parts = email.header.decode_header(data.decode('latin-1'))
        out = b''.join(p if isinstance(p, bytes) else p.encode('latin-1') for p, _ in parts)
    print(out.hex())
)";
  ProcessResult result = RunProcess({"/usr/bin/python3", "-c", script}, path);
  std::vector<std::string> answers;
  std::istringstream lines(result.out);
  // An empty answer still arrives as an empty line and is kept, so the answers stay in step with
  // the requests.
  for (std::string line; std::getline(lines, line);) answers.push_back(unhex(line));
  EXPECT_EQ(result.status, 0) << result.err;
  return answers;
}

bool have_python() { return access("/usr/bin/python3", X_OK) == 0; }

TEST(AgainstPython, Base64BothWays) {
  if (!have_python()) GTEST_SKIP() << "no /usr/bin/python3";
  // A fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 random(2047);
  std::vector<std::string> inputs;
  std::vector<std::pair<std::string, std::string>> requests;
  for (int i = 0; i < 300; ++i) {
    // Lengths run from 0 to 79, which covers the empty input and each remainder modulo 3, and so
    // each kind of padding.
    std::string data(random() % 80, '\0');
    for (char& c : data) c = static_cast<char>(random() % 256);
    inputs.push_back(data);
    std::string encoded;
    EncodeBase64(data, encoded);
    // Line breaks every 76 characters, as in a mail body, for the decoder.
    std::string broken;
    // The encoder puts out one long line, so the breaks are added here; the decoder has to skip
    // them. 79 bytes make 108 characters and thus two lines.
    for (size_t p = 0; p < encoded.size(); p += 76) broken += encoded.substr(p, 76) + "\r\n";
    requests.push_back({"b64enc", data});
    requests.push_back({"b64dec", broken});
  }
  const auto answers = python_answers(requests);
  // An ASSERT and not an EXPECT, because the loop below would index past the end if answers were
  // missing.
  ASSERT_EQ(answers.size(), requests.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string encoded, decoded;
    EncodeBase64(inputs[i], encoded);
    // Each input has two requests in a row, so answer 2 * i is its encoding and 2 * i + 1 its
    // decoding.
    EXPECT_EQ(encoded, answers[2 * i]);
    EXPECT_EQ(DecodeBase64(requests[2 * i + 1].second, decoded), tovel_success);
    EXPECT_EQ(decoded, answers[2 * i + 1]);
    EXPECT_EQ(decoded, inputs[i]);
  }
}

TEST(AgainstPython, QuotedPrintableAndQ) {
  if (!have_python()) GTEST_SKIP() << "no /usr/bin/python3";
  std::mt19937 random(822);
  const std::string plain = "abcXYZ019=_.,;:!";
  const std::string hexdigits = "0123456789ABCDEF";
  std::vector<std::string> qp_inputs, q_inputs;
  std::vector<std::pair<std::string, std::string>> requests;
  for (int i = 0; i < 300; ++i) {
    std::string text;
    // The length is drawn once, when the loop starts; "=" is among the characters, so the encoder
    // has work to do.
    for (size_t n = random() % 60; n > 0; --n) text += plain[random() % plain.size()];
    qp_inputs.push_back(text);
    std::string encoded = text;
    QuotedPrintableEncode(encoded);
    requests.push_back({"qpdec", encoded});
    // Q text: plain characters, "_" and upper-case escapes; "=3D" is left out,
    // since the escape it yields may be decoded again here, where RFC 2047 would not.
    std::string q;
    for (size_t n = random() % 30; n > 0; --n) {
      if (random() % 3 == 0) {
        std::string escape = "=";
        escape += hexdigits[random() % 16];
        escape += hexdigits[random() % 16];
        if (escape != "=3D") q += escape;
      } else {
        // The literal has 12 characters, without "=", so escapes come from the branch above alone.
        q += "abcXYZ019_.,"[random() % 12];
      }
    }
    q_inputs.push_back(q);
    requests.push_back({"qdec", q});
  }
  const auto answers = python_answers(requests);
  ASSERT_EQ(answers.size(), requests.size());
  for (size_t i = 0; i < qp_inputs.size(); ++i) {
    // The two halves go in opposite directions: Python decodes what was encoded here, and below
    // the decoding done here is held against Python's.
    EXPECT_EQ(answers[2 * i], qp_inputs[i]);
    std::string decoded;
    DecodeQ(q_inputs[i], decoded);
    EXPECT_EQ(decoded, answers[2 * i + 1]) << q_inputs[i];
  }
}

TEST(AgainstPython, EncodedWords) {
  if (!have_python()) GTEST_SKIP() << "no /usr/bin/python3";
  std::mt19937 random(2045);
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::string>> requests;
  for (int i = 0; i < 200; ++i) {
    // At least one byte, so the text field of the word is not empty.
    std::string data(1 + random() % 40, '\0');
    // Values from 32 to 255 leave out the control characters, among them the line breaks, which do
    // not belong inside an encoded word.
    for (char& c : data) c = static_cast<char>(32 + random() % 224);
    std::string word;
    if (i % 2 == 0) {
      std::string encoded;
      EncodeBase64(data, encoded);
      // Even rounds use Base64 and odd ones Q. The letter naming the encoding changes its case
      // from round to round, as either case must be accepted.
      word = "=?iso-8859-1?" + std::string(i % 4 ? "b" : "B") + "?" + encoded + "?=";
    } else {
      std::string q;
      for (unsigned char c : data) {
        // isalnum needs a value that is not negative, hence the unsigned char. Whatever is neither
        // a letter, a digit nor a blank is escaped, including "?" and "=", which would otherwise
        // end a field or start an escape.
        if (std::isalnum(c)) q += static_cast<char>(c);
        else if (c == ' ') q += '_';
        else q += "=" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
      }
      word = "=?iso-8859-1?" + std::string(i % 3 ? "q" : "Q") + "?" + q + "?=";
    }
    words.push_back(word);
    requests.push_back({"word", word});
  }
  const auto answers = python_answers(requests);
  ASSERT_EQ(answers.size(), requests.size());
  for (size_t i = 0; i < words.size(); ++i) {
    std::string decoded;
    DecodeRFC2047EncodedString(words[i], decoded);
    // Python's side joins the decoded bytes and drops the character set, so the comparison is of
    // bytes, not of converted text.
    EXPECT_EQ(decoded, answers[i]) << words[i];
  }
}

}  // namespace
