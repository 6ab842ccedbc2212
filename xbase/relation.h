// Relations: the rows of one table that satisfy a dBASE condition, in the
// order of the handle's selected tag (record order when none is selected)
// or of a sort expression; top, bottom, skip by n in both directions, eof.
// A condition whose top-level .AND. terms compare a tag's expression with a
// constant (equality or range) is answered from that tag; every row is still
// checked against the whole condition when the relation stands on it, so a
// relation survives other handles changing the table between its steps: it
// goes on from its place in the order, never visits a row that no longer
// matches, and never comes back to where it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/cdx.h"
#include "xbase/expr.h"
#include "xbase/index.h"
#include "xbase/xbase.h"

namespace xbase {

class TableIndex;

class Relation {
 public:
  // Rows come in the order selected on ORDER when the relation is positioned.
  explicit Relation(Order& order);

  // bad_argument when the condition does not parse, names a column the table
  // lacks, or is not logical: the relation is then invalid and finds nothing.
  Status set_query(std::string_view condition);
  // An empty expression keeps the handle's order.
  Status set_sort(std::string_view expression);
  bool valid() const { return valid_; }
  const std::string& error() const { return error_; }
  // Backward steps are refused until enabled.
  void skip_enable(bool on = true) { backward_ = on; }

  // ok on a matching row (the table stands on it); not_found when there is
  // none, or no further one in that direction (eof forward, bof backward).
  Status top();
  Status bottom();
  Status skip(int32_t n = 1);
  bool eof() const { return eof_; }
  bool bof() const { return bof_; }
  Table& table() { return order_.table(); }
  // Rows read to test the condition since the relation was made: shows
  // whether a tag answered it.
  uint64_t rows_read() const { return rows_read_; }

 private:
  enum class Mode : uint8_t { none, tag, records, list };
  struct Range {
    bool lo_set = false, hi_set = false, hi_inclusive = true, selective = false;
    std::string lo, hi;
  };

  Status plan(TableIndex* index);
  Range range_for(TableIndex& index, int tag, const std::vector<ExprTerm>& terms) const;
  bool above(const std::string& key) const { return above(key, range_); }
  static bool above(const std::string& key, const Range& range);
  // Of several tags whose ranges each hold one key value, the one with the
  // fewest rows in its range.
  static size_t narrowest(TableIndex& index, const std::vector<std::pair<int, Range>>& points);
  bool below(const std::string& key) const;
  bool matches(uint32_t recno);
  Status arrive(bool forward);
  Status step(bool forward);
  Status edge(bool last);
  Status build_list(TableIndex* index, int driver, int order_tag);
  Status finish(Status s, bool forward);

  Order& order_;
  Expr condition_;
  Expr sort_;
  bool has_sort_ = false;
  bool valid_ = false;
  bool backward_ = false;
  std::string error_;

  Mode mode_ = Mode::none;
  TableIndex* index_ = nullptr;  // the table's index when last positioned
  int tag_ = -1;
  Range range_;
  CdxPosition pos_;
  uint32_t recno_ = 0;
  std::vector<uint32_t> list_;
  size_t at_ = 0;
  bool eof_ = true;
  bool bof_ = false;
  uint64_t rows_read_ = 0;
};

}  // namespace xbase
