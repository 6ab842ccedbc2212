// Relations over a members-like table: every condition's rows, in the
// selected order or a sort expression, agree with a brute-force evaluation
// of every row, both ways and by steps of n; conditions a tag answers read
// only the rows of the tag's range; invalid conditions find nothing; and a
// walk survives another handle changing the table under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/xbase/scratch.h"
#include "xbase/expr.h"
#include "xbase/index.h"
#include "xbase/relation.h"
#include "xbase/xbase.h"

namespace {

using xbase::Order;
using xbase::Relation;
using xbase::Status;
using xbase::Table;

// Pairs an index tag with its key expression. The tests select orders by the name, while
// conditions spell out the expression, so the texts in the table below and in the cases have to
// keep matching.
struct Tag {
  const char* name;
  const char* expression;
};
const Tag tags[] = {{"LISTNAME", "UPPER(LISTNAME)"}, {"EMAIL", "UPPER(EMAIL)"}, {"TYPE", "UPPER(TYPE)"},
                    {"JOINED", "DTOS(JOINED)"},      {"ID", "ID"},                {"ERASED", "ERASED"}};

// SetUp builds the table and its tags, brute() works out the wanted rows without any tag, and
// forward() and backward() collect what a Relation yields. They share table_: a Relation moves
// that handle, and brute() moves it too, so brute() has to be finished before a walk starts.
class Relations : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("members");
    ASSERT_EQ(table_.create(path_, {{"LISTNAME", 'C', 20, 0}, {"EMAIL", 'C', 40, 0}, {"TYPE", 'C', 10, 0},
                                    {"JOINED", 'D', 8, 0}, {"ID", 'N', 10, 0}, {"ERASED", 'L', 1, 0}}),
              Status::ok);
    for (const Tag& t : tags) ASSERT_EQ(xbase::create_tag(table_, t.name, t.expression), Status::ok);
    // The fixed seed gives the same 600 rows on each run, so a failing case can be repeated.
    std::mt19937 rng(5);
    // Mixed case in the stored names means that a condition such as 'NEWS-B' can match "News-B"
    // only through UPPER().
    const char* lists[] = {"news-a", "News-B", "news-c", "other"};
    const char* types[] = {"normal", "Normal", "held", "unsub"};
    for (int i = 1; i <= 600; ++i) {
      ASSERT_EQ(table_.append_start(), Status::ok);
      table_.set("LISTNAME", lists[rng() % 4]);
      std::string email = std::string(1, char('a' + rng() % 26)) + std::to_string(rng() % 1000) + "@x.org";
      if (i % 50 == 0) email = "o'neil\"" + std::to_string(i) + "@x.org";
      table_.set("EMAIL", email);
      table_.set("TYPE", types[rng() % 4]);
      // Every 13th row has a blank date, which sorts below '0' as text. The others run from
      // 20180101 to 20240100 as plain numbers, so some are no calendar day, such as 20180199.
      table_.set("JOINED", i % 13 ? std::to_string(20180101 + rng() % 60000) : "");
      // 600 rows draw from 400 numbers, so some IDs repeat and the order among equal keys gets
      // tested.
      table_.set("ID", std::to_string(1 + rng() % 400));
      table_.set("ERASED", i % 7 ? "F" : "T");
      ASSERT_EQ(table_.append(), Status::ok);
    }
  }

  // The rows a condition selects, by evaluating it on every row, in the
  // order of ORDER_EXPR (record order when empty), equal keys by record.
  std::vector<uint32_t> brute(const std::string& condition, const std::string& order_expr) {
    // The expressions read fields straight out of the raw record, so they need the offset and
    // length of each column as the table laid them out.
    std::vector<xbase::ExprColumn> cols;
    for (const auto& f : table_.fields()) cols.push_back({f.name, f.type, f.offset, f.length});
    xbase::Expr cond, key;
    std::string error;
    EXPECT_EQ(cond.compile(condition, cols, error), tovel_success) << error;
    if (!order_expr.empty()) {
      EXPECT_EQ(key.compile(order_expr, cols, error), tovel_success) << error;
    }
    struct Hit {
      std::string text;
      double number;
      uint32_t recno;
    };
    // Rows are gathered by rising record number, which the stable sort below relies on for equal
    // keys.
    std::vector<Hit> hits;
    for (Status s = table_.top(); s == Status::ok && !table_.eof(); s = table_.skip(1)) {
      std::string rec(table_.record());
      if (!cond.is_true(rec)) continue;
      // Without an order expression v stays as constructed for each row, so all keys are equal and
      // the sort leaves record order alone.
      xbase::ExprValue v;
      if (!order_expr.empty()) key.evaluate(rec, v);
      hits.push_back({v.text, v.number, table_.recno()});
    }
    // Text is compared first and the number only decides between equal texts. Hits equal in both
    // keep their order of collection, hence by record.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
      return a.text != b.text ? a.text < b.text : a.number < b.number;
    });
    std::vector<uint32_t> out;
    for (const Hit& h : hits) out.push_back(h.recno);
    return out;
  }

  // The loop stops on any status but ok, so the eof check tells a walk that reached its end from
  // one broken off by an error. Row numbers come from table_, which the relation positions.
  std::vector<uint32_t> forward(Relation& r) {
    std::vector<uint32_t> out;
    for (Status s = r.top(); s == Status::ok; s = r.skip(1)) out.push_back(table_.recno());
    EXPECT_TRUE(r.eof());
    return out;
  }

  std::vector<uint32_t> backward(Relation& r) {
    std::vector<uint32_t> out;
    // Must precede the first negative step; without it skip(-1) returns bad_argument and the walk
    // would stop after one row.
    r.skip_enable();
    for (Status s = r.bottom(); s == Status::ok; s = r.skip(-1)) out.push_back(table_.recno());
    // Turned round so that both directions compare with the same list. Rows with equal keys
    // therefore have to come back in exactly the opposite order as well.
    std::reverse(out.begin(), out.end());
    return out;
  }

  // Declared before table_, so the handle is destroyed first and the directory is removed after
  // it.
  ScratchDir dir_;
  std::string path_;
  Table table_;
};

struct Case {
  const char* condition;
  const char* order_tag;  // selected on the handle
  const char* sort;       // sort expression of the relation
  // The key brute() sorts by; empty means record order. It has to name the sort expression when
  // there is one, otherwise the expression of the selected tag.
  const char* expected_order;
};

// Conditions with one or both ends of a range, .OR., negation, and no match at all. Since IDs are
// whole numbers, ID>=100 .AND. ID<100.5 leaves just ID 100. The case with tag JOINED and sort ID
// expects ID order: a sort expression wins over the selected tag.
const Case cases[] = {
    {"UPPER(LISTNAME)='NEWS-A  ' .AND. ERASED=.F.", "", "", ""},
    {"UPPER(LISTNAME)='NEWS-A  ' .AND. ERASED=.F.", "EMAIL", "", "UPPER(EMAIL)"},
    {"UPPER(LISTNAME)='NEWS-A  ' .AND. ERASED=.F.", "LISTNAME", "", "UPPER(LISTNAME)"},
    {"UPPER(LISTNAME)='NEWS-B  ' .AND. UPPER(TYPE)='NORMAL  ' .AND. ERASED=.F.", "EMAIL", "", "UPPER(EMAIL)"},
    {"UPPER(LISTNAME)='NEWS-B  ' .AND. DTOS(JOINED)>'20190101' .AND. DTOS(JOINED)<'20220101' .AND. ERASED=.F.",
     "JOINED", "", "DTOS(JOINED)"},
    {"ID>100 .AND. ID<=250 .AND. ERASED<>.T.", "ID", "", "ID"},
    {"ID>=100 .AND. ID<100.5", "", "", ""},
    {"DTOS(JOINED)>'0' .AND. ERASED=.F.", "JOINED", "", "DTOS(JOINED)"},
    {"UPPER(EMAIL)<'M' .AND. ERASED=.F.", "EMAIL", "", "UPPER(EMAIL)"},
    {"UPPER(EMAIL)<='M' .AND. UPPER(EMAIL)>='C'", "EMAIL", "", "UPPER(EMAIL)"},
    {"UPPER(LISTNAME)='NEWS-A  ' .OR. UPPER(LISTNAME)='NEWS-C  '", "ID", "", "ID"},
    {"ERASED=.T.", "", "", ""},
    {"UPPER(LISTNAME)='NOSUCH  ' .AND. ERASED=.F.", "EMAIL", "", "UPPER(EMAIL)"},
    {"UPPER(EMAIL)='A'", "ID", "", "ID"},
    {"UPPER(EMAIL)=\"O'NEIL\"+'\"'+\"1\"", "", "", ""},
    {"UPPER(LISTNAME)='NEWS-C  ' .AND. UPPER(TYPE)<>'UNSUB  '", "TYPE", "", "UPPER(TYPE)"},
    {"UPPER(LISTNAME)='NEWS-A  ' .AND. ERASED=.F.", "", "UPPER(EMAIL)", "UPPER(EMAIL)"},
    {"UPPER(LISTNAME)='NEWS-A  ' .AND. ERASED=.F.", "JOINED", "ID", "ID"},
    {"UPPER(LISTNAME)='OTHER  '", "", "UPPER(TYPE)+UPPER(EMAIL)", "UPPER(TYPE)+UPPER(EMAIL)"},
    {".NOT. ERASED .AND. UPPER(TYPE)=='HELD'", "", "", ""},
    {".T.", "", "", ""},
};

TEST_F(Relations, RowsAgreeWithEvaluatingEveryRow) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.condition) + " / " + c.order_tag + " / " + c.sort);
    std::vector<uint32_t> want = brute(c.condition, c.expected_order);
    Order order(table_);
    ASSERT_EQ(order.select(c.order_tag), Status::ok);
    Relation r(order);
    ASSERT_EQ(r.set_query(c.condition), Status::ok) << r.error();
    // An empty sort is accepted and leaves the selected tag, or record order, in charge.
    ASSERT_EQ(r.set_sort(c.sort), Status::ok);
    EXPECT_EQ(forward(r), want);
    // This also enables backward steps on r, which the negative skips below need.
    EXPECT_EQ(backward(r), want);
    // Five rows leave room for the steps below: three forward from index 0 reach index 3, two back
    // reach index 1, and five back from there overshoot the start.
    if (want.size() >= 5) {
      ASSERT_EQ(r.top(), Status::ok);
      ASSERT_EQ(r.skip(3), Status::ok);
      EXPECT_EQ(table_.recno(), want[3]);
      ASSERT_EQ(r.skip(-2), Status::ok);
      EXPECT_EQ(table_.recno(), want[1]);
      // Overshooting the start reports not_found and sets bof, yet leaves the table on the first
      // row instead of nowhere.
      EXPECT_EQ(r.skip(-5), Status::not_found);
      EXPECT_TRUE(r.bof());
      EXPECT_EQ(table_.recno(), want[0]);
      ASSERT_EQ(r.bottom(), Status::ok);
      EXPECT_EQ(r.skip(2), Status::not_found);
      EXPECT_TRUE(r.eof());
      // from the end, a step back is the last row
      ASSERT_EQ(r.skip(-1), Status::ok);
      EXPECT_EQ(table_.recno(), want.back());
    }
  }
}

TEST_F(Relations, AConditionATagAnswersReadsOnlyItsRange) {
  std::vector<uint32_t> want = brute("UPPER(LISTNAME)='NEWS-A  ' .AND. ERASED=.F.", "");
  // Erased rows count here too: the LISTNAME tag's range holds every row of the list, and ERASED
  // is tested only after a row has been read.
  std::vector<uint32_t> list_rows = brute("UPPER(LISTNAME)='NEWS-A  '", "");
  for (const char* order_tag : {"", "EMAIL", "LISTNAME"}) {
    SCOPED_TRACE(order_tag);
    Order order(table_);
    ASSERT_EQ(order.select(order_tag), Status::ok);
    Relation r(order);
    ASSERT_EQ(r.set_query("UPPER(LISTNAME)='NEWS-A  ' .AND. ERASED=.F."), Status::ok);
    // The size is enough, since the test above compares the rows themselves.
    EXPECT_EQ(forward(r).size(), want.size());
    // the rows of the tag's range only: once to sort them by another order,
    // once more when the walk stands on each
    EXPECT_LE(r.rows_read(), 2 * list_rows.size());
  }
  // under .OR. no tag narrows: every row is read
  Order order(table_);
  Relation r(order);
  ASSERT_EQ(r.set_query("UPPER(LISTNAME)='NEWS-A  ' .OR. ERASED=.T."), Status::ok);
  forward(r);
  EXPECT_GE(r.rows_read(), 600u);
}

// Several tags pin their key to one value: the rows are those of the
// narrowest, whichever tag comes first (LISTNAME holds about 150 rows a
// value, EMAIL one or two).
TEST_F(Relations, OfSeveralOneValueTagsTheNarrowestDrives) {
  // Row 42 has an ordinary address without quotes, as 42 is no multiple of 50, so it fits between
  // single quotes. It is a multiple of 7 and so marked erased: the first condition below leaves it
  // out, the second finds it.
  ASSERT_EQ(table_.go(42), Status::ok);
  std::string list, email;
  ASSERT_EQ(table_.get("LISTNAME", list), Status::ok);
  ASSERT_EQ(table_.get("EMAIL", email), Status::ok);
  // Both values keep their trailing blanks, so the conditions compare the full column width. The
  // cast is needed because toupper() is undefined for negative char values.
  auto upper = [](std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  // The first two name the tags in opposite order, to show that position does not decide. In the
  // third no row has that TYPE, so the narrowest range is empty although the list has many rows.
  for (const std::string& condition :
       {"UPPER(LISTNAME)='" + upper(list) + "' .AND. UPPER(EMAIL)='" + upper(email) + "' .AND. ERASED=.F.",
        "UPPER(EMAIL)='" + upper(email) + "' .AND. UPPER(LISTNAME)='" + upper(list) + "'",
        "UPPER(LISTNAME)='" + upper(list) + "' .AND. UPPER(TYPE)='NOSUCH'"}) {
    SCOPED_TRACE(condition);
    std::vector<uint32_t> want = brute(condition, "");
    Order order(table_);
    ASSERT_EQ(order.select(""), Status::ok);
    Relation r(order);
    ASSERT_EQ(r.set_query(condition), Status::ok);
    EXPECT_EQ(forward(r), want);
    // Two reads a row, as above, plus four to spare, which also covers a condition that selects
    // nothing. Driving by LISTNAME would read far more.
    EXPECT_LE(r.rows_read(), 2 * want.size() + 4);
  }
}

TEST_F(Relations, InvalidConditionsFindNothing) {
  // In turn: an unknown column, an open quote, a text instead of a logical result, a number
  // compared with text, nothing at all, a missing operand and an open parenthesis.
  const char* bad[] = {"UPPER(NOSUCH)='X  '", "UPPER(LISTNAME)='X", "UPPER(LISTNAME)", "ID>'5'", "",
                       "UPPER(LISTNAME)='A  ' .AND.", "ERASED=.F. .AND. (ID>1"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    Order order(table_);
    Relation r(order);
    EXPECT_EQ(r.set_query(text), Status::bad_argument);
    EXPECT_FALSE(r.valid());
    EXPECT_FALSE(r.error().empty());
    // An invalid relation acts like an empty one, so a loop over top() and skip() ends at once
    // without checking valid().
    EXPECT_EQ(r.top(), Status::not_found);
    EXPECT_TRUE(r.eof());
    EXPECT_EQ(r.skip(1), Status::not_found);
  }
  Order order(table_);
  Relation r(order);
  ASSERT_EQ(r.set_query("ERASED=.F."), Status::ok);
  // A bad sort expression makes the whole relation invalid, even though its condition was
  // accepted.
  EXPECT_EQ(r.set_sort("UPPER(NOSUCH)"), Status::bad_argument);
  EXPECT_FALSE(r.valid());
  // backward steps wait for skip_enable
  Relation b(order);
  ASSERT_EQ(b.set_query("ERASED=.F."), Status::ok);
  ASSERT_EQ(b.top(), Status::ok);
  // One step forward puts a row behind the current one, so the refusal below cannot come from
  // standing at the start.
  ASSERT_EQ(b.skip(1), Status::ok);
  EXPECT_EQ(b.skip(-1), Status::bad_argument);
}

// Another handle changes rows between the steps of a walk, as other threads
// do while a scan gives the database lock up.
TEST_F(Relations, AWalkSurvivesChangesByAnotherHandle) {
  // ID and EMAIL are the keys changed during the walk; the empty name walks without a tag.
  for (const char* order_tag : {"ID", "EMAIL", ""}) {
    SCOPED_TRACE(order_tag);
    Table other;
    ASSERT_EQ(other.open(path_, xbase::OpenMode::shared), Status::ok);
    Order order(table_);
    ASSERT_EQ(order.select(order_tag), Status::ok);
    Relation r(order);
    const char* condition = "UPPER(LISTNAME)='NEWS-C  ' .AND. ERASED=.F.";
    ASSERT_EQ(r.set_query(condition), Status::ok);
    // Taken before r.top(), because brute() moves the same handle. Rows marked in an earlier round
    // are already left out.
    std::vector<uint32_t> plan = brute(condition, "");
    std::set<uint32_t> erased_now;
    std::vector<uint32_t> seen;
    std::mt19937 rng(9);
    uint32_t steps = 0;
    for (Status s = r.top(); s == Status::ok; s = r.skip(1)) {
      // Changed keys can carry a row ahead of the walk again, so the cap turns an endless walk
      // into a failure.
      ASSERT_LT(++steps, 2000u) << "the walk does not end";
      uint32_t here = table_.recno();
      // A marked row no longer meets the condition, so it must be passed over even if it did when
      // the walk began.
      ASSERT_EQ(erased_now.count(here), 0u) << "visited a row marked meanwhile";
      // A row whose key moved may turn up again later, but a step must not stay on the same row.
      if (!seen.empty()) {
        ASSERT_NE(seen.back(), here);
      }
      seen.push_back(here);
      std::string v;
      table_.get("LISTNAME", v);
      EXPECT_EQ(trim_right(v), "news-c");
      // mark a row further on, move the current one's keys, add a row
      uint32_t victim = plan[rng() % plan.size()];
      ASSERT_EQ(other.go(victim), Status::ok);
      ASSERT_EQ(other.set("ERASED", "T"), Status::ok);
      erased_now.insert(victim);
      // other still stands on the victim and has to return before the keys are changed.
      ASSERT_EQ(other.go(here), Status::ok);
      ASSERT_EQ(other.set("ID", std::to_string(1 + rng() % 500)), Status::ok);
      ASSERT_EQ(other.set("EMAIL", "moved" + std::to_string(rng() % 100) + "@x.org"), Status::ok);
      // The new row meets the condition, and its ID 450 lies above the 400 the table was filled
      // with. Whether the walk visits it is left open.
      if (steps % 10 == 0) {
        ASSERT_EQ(other.append_start(), Status::ok);
        other.set("LISTNAME", "news-c");
        other.set("EMAIL", "new" + std::to_string(steps) + "@x.org");
        other.set("ID", "450");
        other.set("ERASED", "F");
        ASSERT_EQ(other.append(), Status::ok);
      }
    }
    EXPECT_TRUE(r.eof());
    EXPECT_GT(seen.size(), 0u);
  }
}

}  // namespace
