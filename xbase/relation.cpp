// Relation scans: planning (which tag answers the condition), the three ways
// of walking (a tag's range, record order, a sorted list of matches) and
// steps that re-check every row they land on.
#include "xbase/relation.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "xbase/table_index.h"

namespace xbase {

namespace {

// A guard over the index's mutex when the table has an index.
class MaybeLock {
 public:
  explicit MaybeLock(TableIndex* index) : index_(index) {
    if (index_) index_->mutex().lock();
  }
  ~MaybeLock() {
    if (index_) index_->mutex().unlock();
  }
  MaybeLock(const MaybeLock&) = delete;
  MaybeLock& operator=(const MaybeLock&) = delete;

 private:
  TableIndex* index_;
};

// The smallest prefix above every key that begins with P, or empty when
// there is none (P is all 0xFF bytes).
std::string successor(std::string p) {
  while (!p.empty() && static_cast<unsigned char>(p.back()) == 0xFF) p.pop_back();
  if (!p.empty()) p.back() = char(static_cast<unsigned char>(p.back()) + 1);
  return p;
}

}  // namespace

Relation::Relation(Order& order) : order_(order) {}

Status Relation::set_query(std::string_view condition) {
  valid_ = false;
  mode_ = Mode::none;
  eof_ = true;
  std::vector<ExprColumn> columns = expr_columns(table().fields());
  if (condition_.compile(condition, columns, error_) != tovel_success) return Status::bad_argument;
  if (condition_.type() != ExprType::logical) {
    error_ = "the condition is not logical";
    return Status::bad_argument;
  }
  valid_ = true;
  return Status::ok;
}

Status Relation::set_sort(std::string_view expression) {
  mode_ = Mode::none;
  has_sort_ = false;
  size_t first = expression.find_first_not_of(' ');
  if (first == std::string_view::npos) return Status::ok;
  std::string error;
  if (sort_.compile(expression, expr_columns(table().fields()), error) != tovel_success) {
    valid_ = false;
    error_ = error;
    return Status::bad_argument;
  }
  has_sort_ = true;
  return Status::ok;
}

Relation::Range Relation::range_for(TableIndex& index, int tag, const std::vector<ExprTerm>& terms) const {
  Range r;
  const std::string& canonical = index.canonical(tag);
  const ExprType kt = index.key_type(tag);
  const size_t kl = index.info(tag).key_length;
  for (const ExprTerm& term : terms) {
    if (term.left != canonical || term.constant.type != kt || kt == ExprType::date) continue;
    std::string c = value_key(term.constant);
    bool cut = false;
    if (kt == ExprType::text && c.size() > kl) {
      c.resize(kl);
      cut = true;
    }
    auto set_lo = [&] {
      if (!r.lo_set) { r.lo = c; r.lo_set = true; }
    };
    auto set_hi = [&](bool inclusive) {
      if (!r.hi_set) { r.hi = c; r.hi_set = true; r.hi_inclusive = inclusive; }
    };
    switch (term.op) {
      case CompareOp::eq:
      case CompareOp::exact:
        if (c.empty()) break;  // matches every text
        set_lo();
        set_hi(true);
        // Most rows are unmarked: ERASED=.F. narrows nothing worth a list.
        if (!(kt == ExprType::logical && c == "F")) r.selective = true;
        break;
      case CompareOp::ge:
      case CompareOp::gt:  // the equal keys are passed over by the check of each row
        set_lo();
        r.selective = true;
        break;
      case CompareOp::le:
        set_hi(true);
        r.selective = true;
        break;
      case CompareOp::lt:
        set_hi(cut);
        r.selective = true;
        break;
      case CompareOp::ne:
        break;
    }
  }
  return r;
}

bool Relation::above(const std::string& key, const Range& range) {
  if (!range.hi_set) return false;
  int c = std::memcmp(key.data(), range.hi.data(), std::min(key.size(), range.hi.size()));
  return range.hi_inclusive ? c > 0 : c >= 0;
}

// The ranges are walked side by side, one entry each in turn, and the first
// to run out wins: the choice costs the smallest range once per tag, where
// the first tag that came might hold half the table (a lookup of one word
// among its few rows, not among every row of its context).
size_t Relation::narrowest(TableIndex& index, const std::vector<std::pair<int, Range>>& points) {
  std::vector<CdxPosition> at(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    bool exact = false;
    if (index.seek(points[i].first, points[i].second.lo, at[i], exact) != Status::ok ||
        above(at[i].key, points[i].second))
      return i;
  }
  for (;;)
    for (size_t i = 0; i < points.size(); ++i)
      if (index.next(at[i]) != Status::ok || above(at[i].key, points[i].second)) return i;
}

bool Relation::below(const std::string& key) const {
  if (!range_.lo_set) return false;
  return std::memcmp(key.data(), range_.lo.data(), std::min(key.size(), range_.lo.size())) < 0;
}

bool Relation::matches(uint32_t recno) {
  ++rows_read_;
  if (table().go(recno) != Status::ok) return false;
  return condition_.is_true(table().record());
}

// Chooses how to walk: the order tag's own range when it has one (or when
// no other tag narrows better), else a sorted list of the rows another tag
// selects, else the whole order.
Status Relation::plan(TableIndex* index) {
  int order_tag = -1;
  if (has_sort_) {
    if (index)
      for (int t = 0; t < index->tag_count(); ++t)
        if (index->usable(t) && index->canonical(t) == sort_.canonical()) order_tag = t;
  } else if (index) {
    order_tag = order_.selected();
    if (!index->usable(order_tag)) order_tag = -1;
  }
  auto point = [](const Range& r) { return r.lo_set && r.hi_set && r.lo == r.hi; };
  std::vector<ExprTerm> terms;
  condition_.terms(terms);
  Range own;
  if (order_tag >= 0) own = range_for(*index, order_tag, terms);
  int driver = -1;
  Range best;
  std::vector<std::pair<int, Range>> points;
  if (index)
    for (int t = 0; t < index->tag_count(); ++t) {
      if (t == order_tag || !index->usable(t)) continue;
      Range r = range_for(*index, t, terms);
      if (!r.selective) continue;
      if (point(r)) points.emplace_back(t, r);
      if (driver < 0 || (point(r) && !point(best))) {
        driver = t;
        best = r;
      }
    }
  if (points.size() > 1) {
    const size_t pick = narrowest(*index, points);
    driver = points[pick].first;
    best = points[pick].second;
  }
  bool own_point = point(own);
  bool best_point = driver >= 0 && point(best);
  if (order_tag >= 0 && (own_point || ((own.lo_set || own.hi_set) && !best_point))) {
    mode_ = Mode::tag;
    tag_ = order_tag;
    range_ = own;
    return Status::ok;
  }
  if (driver >= 0) {
    range_ = best;
    return build_list(index, driver, order_tag);
  }
  if (has_sort_ && order_tag < 0) {
    range_ = Range();
    return build_list(index, -1, -1);
  }
  range_ = Range();
  if (order_tag >= 0) {
    mode_ = Mode::tag;
    tag_ = order_tag;
  } else {
    mode_ = Mode::records;
  }
  return Status::ok;
}

// The matching rows of the driver's range (or of the whole table), sorted by
// the order tag's key, the sort expression, or record number.
Status Relation::build_list(TableIndex* index, int driver, int order_tag) {
  mode_ = Mode::list;
  list_.clear();
  std::vector<uint32_t> candidates;
  if (driver >= 0) {
    CdxPosition p;
    bool exact = false;
    Status s = range_.lo_set ? index->seek(driver, range_.lo, p, exact) : index->first(driver, p);
    for (; s == Status::ok && !above(p.key); s = index->next(p)) candidates.push_back(p.recno);
  } else {
    uint32_t count = 0;
    table().record_count(count);
    candidates.resize(count);
    for (uint32_t r = 0; r < count; ++r) candidates[r] = r + 1;
  }
  if (order_tag < 0 && !has_sort_) {
    // record order: the rows are read once, when the walk arrives at them
    std::sort(candidates.begin(), candidates.end());
    list_ = std::move(candidates);
    return Status::ok;
  }
  std::vector<std::pair<std::string, uint32_t>> rows;
  ExprValue v;
  for (uint32_t rec : candidates) {
    if (!matches(rec)) continue;
    std::string key;
    if (order_tag >= 0) {
      key = index->key_for(order_tag, table().record());
    } else if (has_sort_) {
      sort_.evaluate(table().record(), v);
      key = value_key(v);
    }
    rows.emplace_back(std::move(key), rec);
  }
  std::sort(rows.begin(), rows.end());
  list_.reserve(rows.size());
  for (const auto& r : rows) list_.push_back(r.second);
  return Status::ok;
}

// One move in the walk, without checking the row.
Status Relation::step(bool forward) {
  TableIndex* index = index_;
  switch (mode_) {
    case Mode::tag:
      if (!index) return Status::not_found;
      return forward ? index->next(pos_) : index->prev(pos_);
    case Mode::records: {
      if (!forward) {
        if (recno_ <= 1) return Status::not_found;
        --recno_;
        return Status::ok;
      }
      uint32_t count = 0;
      if (table().record_count(count) != Status::ok || recno_ >= count) return Status::not_found;
      ++recno_;
      return Status::ok;
    }
    case Mode::list:
      if (forward ? at_ + 1 >= list_.size() : at_ == 0) return Status::not_found;
      at_ = forward ? at_ + 1 : at_ - 1;
      return Status::ok;
    case Mode::none:
      break;
  }
  return Status::not_found;
}

// From the current place, the first row in the direction that matches.
Status Relation::arrive(bool forward) {
  for (;;) {
    uint32_t rec = 0;
    switch (mode_) {
      case Mode::tag:
        if (forward ? above(pos_.key) : below(pos_.key)) return Status::not_found;
        rec = pos_.recno;
        break;
      case Mode::records: rec = recno_; break;
      case Mode::list: rec = list_[at_]; break;
      case Mode::none: return Status::not_found;
    }
    if (matches(rec)) return Status::ok;
    if (step(forward) != Status::ok) return Status::not_found;
  }
}

Status Relation::finish(Status s, bool) {
  if (s == Status::ok) {
    eof_ = bof_ = false;
    return s;
  }
  eof_ = true;
  table().go(0);
  return Status::not_found;
}

Status Relation::edge(bool last) {
  eof_ = true;
  bof_ = false;
  if (!valid_) return Status::not_found;
  TableIndex* index = index_ = index_of(table());
  MaybeLock lock(index);
  Status s = plan(index);
  if (s != Status::ok) return finish(s, !last);
  switch (mode_) {
    case Mode::tag: {
      bool exact = false;
      if (!last) {
        s = range_.lo_set ? index->seek(tag_, range_.lo, pos_, exact) : index->first(tag_, pos_);
        break;
      }
      if (!range_.hi_set) {
        s = index->last(tag_, pos_);
        break;
      }
      std::string after = range_.hi_inclusive ? successor(range_.hi) : range_.hi;
      s = after.empty() ? Status::not_found : index->seek(tag_, after, pos_, exact);
      s = s == Status::ok ? index->prev(pos_) : index->last(tag_, pos_);
      break;
    }
    case Mode::records: {
      uint32_t count = 0;
      s = table().record_count(count);
      if (s == Status::ok && count == 0) s = Status::not_found;
      recno_ = last ? count : 1;
      break;
    }
    case Mode::list:
      s = list_.empty() ? Status::not_found : Status::ok;
      at_ = last ? list_.size() - 1 : 0;
      break;
    case Mode::none:
      s = Status::not_found;
  }
  if (s == Status::ok) s = arrive(!last);
  return finish(s, !last);
}

Status Relation::top() { return edge(false); }
Status Relation::bottom() { return edge(true); }

Status Relation::skip(int32_t n) {
  if (!valid_) return Status::not_found;
  if (n < 0 && !backward_) return Status::bad_argument;
  if (eof_) {
    if (n >= 0 || mode_ == Mode::none) return Status::not_found;
    Status s = bottom();
    if (s != Status::ok) return s;
    ++n;
  }
  MaybeLock lock(index_);
  const bool forward = n >= 0;
  for (int32_t left = forward ? n : -n; left > 0; --left) {
    if (forward) {
      Status s = step(true);
      if (s == Status::ok) s = arrive(true);
      if (s != Status::ok) return finish(s, true);
      continue;
    }
    CdxPosition pos = pos_;
    uint32_t recno = recno_;
    size_t at = at_;
    Status s = step(false);
    if (s == Status::ok) s = arrive(false);
    if (s == Status::ok) continue;
    // Before the first match: stay on it, as the engine's bof does.
    pos_ = pos;
    recno_ = recno;
    at_ = at;
    uint32_t rec = mode_ == Mode::tag ? pos_.recno : mode_ == Mode::records ? recno_ : list_[at_];
    table().go(rec);
    bof_ = true;
    return Status::not_found;
  }
  eof_ = bof_ = false;
  return Status::ok;
}

}  // namespace xbase
