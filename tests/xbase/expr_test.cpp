// The dBASE expression language over a fixture row: a table of conditions
// with their results, the quoting forms the storage layer writes, and
// malformed conditions that must be refused, never evaluated.
#include "xbase/expr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using xbase::CompareOp;
using xbase::Expr;
using xbase::ExprColumn;
using xbase::ExprType;

// NAME C12, CITY C10, JOINED D8, AGE N5, ACTIVE L1, ERASED L1, NOTE M10.
const std::vector<ExprColumn> columns = {
    {"NAME", 'C', 1, 12},   {"CITY", 'C', 13, 10}, {"JOINED", 'D', 23, 8}, {"AGE", 'N', 31, 5},
    {"ACTIVE", 'L', 36, 1}, {"ERASED", 'L', 37, 1}, {"NOTE", 'M', 38, 10},
};

// Sets the length to exactly n: a shorter string gains blanks at the end, a longer one is cut, so
// a long value cannot shift the columns after it. An empty string becomes an all-blank field.
std::string pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}
// Builds a 48-byte record whose layout must match the offsets in `columns`: one leading byte, then
// NAME at 1, CITY at 13, JOINED at 23, AGE at 31, ACTIVE at 36, ERASED at 37 and a blank NOTE at
// 38. A changed width here needs the same change there.
std::string row(const std::string& name, const std::string& city, const std::string& joined, const std::string& age,
                const std::string& active, const std::string& erased) {
  std::string r = " " + pad(name, 12) + pad(city, 10) + pad(joined, 8);
  // Numbers stand at the right of their field, so "42" is stored as three blanks and 42. The age
  // may have at most five characters: a longer one would wrap the unsigned subtraction round to a
  // huge count.
  r += std::string(5 - age.size(), ' ') + age;
  return r + pad(active, 1) + pad(erased, 1) + std::string(10, ' ');
}

// The apostrophe in the name forces a double-quoted literal, and the empty ACTIVE gives a blank
// logical.
const std::string fixture = row("o'Brien", "Bern", "20240131", "42", "", "F");
// The name holds both kinds of quote, so no single literal can spell it whole. City and date are
// blank, which puts them before any letter or digit in the ordering cases.
const std::string quotes = row("a\"b'c", "", "", "-3", "T", "T");

struct Case {
  const char* text;
  bool on_fixture;
  bool on_quotes;
};

// Each condition is paired with its result on `fixture`, then on `quotes`. With =, the right
// operand's length decides: 'BER' compares three characters and matches BERN, and '' compares none
// and so matches both rows. With ==, 'BER' fails because N is left over.
const Case cases[] = {
    // quoting forms of the storage layer
    {"UPPER(NAME)=\"O'BRIEN  \"", true, false},
    {"UPPER(NAME)='A\"B'", false, true},
    {"UPPER(NAME)=\"A\"+'\"'+\"B'C  \"", false, true},
    {"UPPER(NAME)='O  '", false, false},
    {"UPPER(CITY)='BERN  '", true, false},
    {"UPPER(CITY)='  '", false, true},
    // non-exact = over the right operand's length
    {"UPPER(CITY)='BER'", true, false},
    {"UPPER(CITY)=''", true, true},
    {"CITY='Bern'", true, false},
    {"CITY='bern'", false, false},
    {"UPPER(CITY)='BERN          X'", false, false},
    // == ignores trailing blanks only
    {"UPPER(CITY)=='BER'", false, false},
    {"UPPER(CITY)=='BERN'", true, false},
    {"UPPER(CITY)=='BERN       '", true, false},
    // orderings over the right operand's length
    {"UPPER(CITY)>'BERM'", true, false},
    {"UPPER(CITY)>'BERN'", false, false},
    {"UPPER(CITY)>='BERN  '", true, false},
    {"UPPER(CITY)<'BERN  '", false, true},
    {"UPPER(CITY)<='BERN  '", true, true},
    {"UPPER(CITY)<>'BERN  '", false, true},
    {"UPPER(CITY)#'BERN  '", false, true},
    // dates
    {"DTOS(JOINED)>'0'", true, false},
    {"DTOS(JOINED)='20240131'", true, false},
    {"DTOS(JOINED)<'20240201'", true, true},
    {"DTOS(JOINED)>'19000000'", true, false},
    // numbers
    {"AGE>0", true, false},
    {"AGE=42", true, false},
    {"AGE>-1", true, false},
    {"AGE=-3", false, true},
    {"AGE<42.5", true, true},
    {"AGE>=43", false, false},
    {"AGE<>42", false, true},
    // logicals; a blank logical is false
    {"ERASED=.F.", true, false},
    {"ERASED<>.T.", true, false},
    {"ERASED==.T.", false, true},
    {"ACTIVE", false, true},
    {".NOT. ACTIVE", true, false},
    {"ACTIVE=.F.", true, false},
    {".T.", true, true},
    // connectives, nesting, letter case, blanks
    {".NOT.(ERASED=.T.) .AND. (AGE>0 .OR. UPPER(CITY)='X')", true, false},
    {"((((AGE=42))))", true, false},
    {"upper(city)='BERN  ' .and. erased=.f.", true, false},
    {"AGE>100 .OR. ERASED=.T.", false, true},
    {"AGE>0 .AND. AGE<50 .AND. ERASED=.F.", true, false},
    {".NOT. .NOT. ERASED", false, true},
    {"  UPPER( NAME ) = 'O'  ", true, false},
};

TEST(Expr, ConditionsOnTheFixtureRows) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Expr e;
    std::string error;
    ASSERT_EQ(e.compile(c.text, columns, error), tovel_success) << error;
    EXPECT_EQ(e.type(), ExprType::logical);
    // One compiled expression is run on both rows in turn, so a result kept from the first row
    // would show up in the second.
    EXPECT_EQ(e.is_true(fixture), c.on_fixture);
    EXPECT_EQ(e.is_true(quotes), c.on_quotes);
  }
}

TEST(Expr, MalformedConditionsAreRefused) {
  // Some of these break the grammar, such as an open quote or AGE=0=0, where comparisons do not
  // chain. Others parse but mix types: UPPER of a number, DTOS of text, an ordering of logicals,
  // or text as an operand of .AND.
  const char* bad[] = {
      "",
      "UPPER(NAME",
      "UPPER NAME)",
      "NAME=",
      "=NAME",
      "AGE>'1'",
      "NOSUCH=1",
      "UPPER(AGE)='1'",
      "DTOS(NAME)='x'",
      "NAME='abc",
      "NAME=\"abc",
      "AGE>0 .AND.",
      ".AND. AGE>0",
      "AGE>0 .XOR. AGE<1",
      "AGE>>0",
      "AGE=0=0",
      "NOTE='x'",
      "FOO(NAME)='x'",
      "NAME+AGE='x'",
      "ERASED<.T.",
      "AGE 0",
      "((AGE>0)",
      "AGE>0)",
      ".T",
      "'a' 'b'",
      "AGE>0 .AND. NAME",
      "ERASED=.F",
      "UPPER(NAME)=='X'+",
      "UPPER()='X'",
      "UPPER(NAME,CITY)='X'",
      "-NAME='x'",
      "AGE>0 ; ERASED=.F.",
      "ERASED=.F. .AND. ERASED=.F. )",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    Expr e;
    std::string error;
    EXPECT_EQ(e.compile(text, columns, error), tovel_failure);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(e.compiled());
    // A refused expression can still be asked about a row, and then selects none.
    EXPECT_FALSE(e.is_true(fixture));
  }
}

TEST(Expr, KeyExpressionsAndTheirSpelling) {
  struct Key {
    const char* text;
    ExprType type;
    uint32_t length;
    const char* canonical;
  };
  // The canonical form is in upper case, without the blanks, and puts each operand of + in
  // parentheses. A joined key is as long as its parts: CITY's 10 plus NAME's 12 make 22.
  const Key keys[] = {
      {"upper( name )", ExprType::text, 12, "UPPER(NAME)"},
      {"DTOS(JOINED)", ExprType::text, 8, "DTOS(JOINED)"},
      {"Age", ExprType::number, 0, "AGE"},
      {"ERASED", ExprType::logical, 0, "ERASED"},
      {"UPPER(CITY)+NAME", ExprType::text, 22, "(UPPER(CITY))+(NAME)"},
  };
  for (const Key& k : keys) {
    SCOPED_TRACE(k.text);
    Expr e;
    std::string error;
    ASSERT_EQ(e.compile(k.text, columns, error), tovel_success) << error;
    EXPECT_EQ(e.type(), k.type);
    // The zero lengths given for number and logical keys are fillers and are not compared.
    if (k.type == ExprType::text) {
      EXPECT_EQ(e.text_length(), k.length);
    }
    EXPECT_EQ(e.canonical(), k.canonical);
  }
  Expr e;
  std::string error;
  ASSERT_EQ(e.compile("UPPER(CITY)", columns, error), tovel_success);
  xbase::ExprValue v;
  e.evaluate(fixture, v);
  // The value keeps the full column width: four letters and six blanks for the ten of CITY.
  EXPECT_EQ(v.text, "BERN      ");
}

TEST(Expr, TermsOfTheTopLevelConjunction) {
  Expr e;
  std::string error;
  ASSERT_EQ(e.compile("upper(NAME)='X  ' .AND. (AGE>5 .OR. AGE<1) .AND. AGE>=-2 .AND. 'Q'=CITY .AND. ERASED=.F.",
                      columns, error),
            tovel_success);
  std::vector<xbase::ExprTerm> terms;
  e.terms(terms);
  // Five conditions give three terms. The .OR. group is left out, and so is 'Q'=CITY, whose
  // constant stands on the left.
  ASSERT_EQ(terms.size(), 3u);
  // The left side comes back in canonical spelling, though the condition wrote upper in small
  // letters.
  EXPECT_EQ(terms[0].left, "UPPER(NAME)");
  EXPECT_EQ(terms[0].op, CompareOp::eq);
  EXPECT_EQ(terms[0].constant.text, "X  ");
  EXPECT_EQ(terms[1].left, "AGE");
  EXPECT_EQ(terms[1].op, CompareOp::ge);
  EXPECT_EQ(terms[1].constant.number, -2);
  EXPECT_EQ(terms[2].left, "ERASED");
  EXPECT_FALSE(terms[2].constant.logical);
  // a condition under .OR. is no term: no tag may narrow it
  Expr o;
  ASSERT_EQ(o.compile("AGE=1 .OR. AGE=2", columns, error), tovel_success);
  // The three terms of the first expression must go first, or the check for an empty list could
  // find them instead.
  terms.clear();
  o.terms(terms);
  EXPECT_TRUE(terms.empty());
}

TEST(Expr, ConcatenatedLiteralJoinsBackIntoTheValue) {
  Expr e;
  std::string error;
  ASSERT_EQ(e.compile("\"A\"+'\"'+\"B'C  \"", columns, error), tovel_success);
  xbase::ExprValue v;
  // An empty record is enough, since the expression reads no column.
  e.evaluate({}, v);
  EXPECT_EQ(v.text, "A\"B'C  ");
}

}  // namespace

// Outside text reaches the compiler through query conditions: no nesting or
// operator chain may exhaust the stack, while what the storage layer writes
// still compiles.
TEST(Expr, NestingAndOperatorChainsAreBounded) {
  auto nested = [](int levels, const std::string& open, const std::string& inner,
                   const std::string& close) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += inner;
    for (int i = 0; i < levels; ++i) text += close;
    return text;
  };
  // The first literal is already in the text, so the count includes it: chain(300) holds 300
  // literals and 299 plus signs.
  auto chain = [](int pieces) {
    std::string text = "NAME=='a'";
    for (int i = 1; i < pieces; ++i) text += "+'a'";
    return text;
  };
  struct Case { std::string text; bool compiles; };
  // The accepted rows guard against a limit set too low, the refused ones against none at all. The
  // two parenthesis rows differ just in depth and the two chains just in length, so it is size,
  // not syntax, that gets the long ones refused.
  const Case cases[] = {
      {nested(50, "(", "AGE>0", ")"), true},
      {nested(100000, "(", "AGE>0", ")"), false},
      {nested(100000, ".NOT. ", "AGE>0", ""), false},
      {"AGE=" + nested(100000, "-", "1", ""), false},
      {nested(100000, "UPPER(", "NAME", ")") + "='X'", false},
      {chain(300), true},
      {chain(100000), false},
  };
  for (const Case& c : cases) {
    // The trace shows the first 40 characters, as the longest texts run to hundreds of thousands.
    SCOPED_TRACE(c.text.substr(0, 40));
    Expr e;
    std::string error;
    EXPECT_EQ(e.compile(c.text, columns, error), c.compiles ? tovel_success : tovel_failure) << error;
  }
}
