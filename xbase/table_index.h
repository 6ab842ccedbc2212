// The index of one table file, private to xbase/: the observer that keeps
// every tag current, key computation from record images, and navigation
// that rebuilds a tag it finds damaged and tries once more. All of it runs
// under the index's own mutex; callers hold it across a walk (lock()).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "xbase/cdx.h"
#include "xbase/expr.h"
#include "xbase/xbase.h"

namespace xbase {

// The columns of a table as the evaluator reads them.
std::vector<ExprColumn> expr_columns(const std::vector<FieldInfo>& fields);
// A value as index bytes, before any padding: an ordered double for numbers,
// T or F for logicals, the text itself otherwise.
std::string value_key(const ExprValue& value);

class TableIndex : public TableObserver {
 public:
  ~TableIndex() override;
  static Status open(const std::string& base, const std::vector<FieldInfo>& fields,
                     std::shared_ptr<TableIndex>& out);

  Status on_append(uint32_t recno, std::string_view record) override;
  Status on_change(uint32_t recno, std::string_view before, std::string_view after) override;
  Status on_pack() override;
  // A series holds the index's mutex and one update of the file throughout.
  Status begin_appends() override;
  Status end_appends() override;

  Status add_tag(std::string_view name, std::string_view expression);

  std::recursive_mutex& mutex() { return mutex_; }
  const std::vector<ExprColumn>& columns() const { return columns_; }
  int tag_count() const { return int(keys_.size()); }
  const CdxTagInfo& info(int tag) const { return cdx_.tag(size_t(tag)); }
  int find_tag(std::string_view name) const;
  // Whether the tag's expression compiled against the table (foreign tags may not).
  bool usable(int tag) const { return tag >= 0 && tag < tag_count() && keys_[size_t(tag)].usable; }
  ExprType key_type(int tag) const { return keys_[size_t(tag)].expr.type(); }
  const std::string& canonical(int tag) const { return keys_[size_t(tag)].canonical; }
  std::string key_for(int tag, std::string_view record) const;
  // The tag's key for a value of the expression's type.
  std::string key_of_value(int tag, const ExprValue& value) const;

  Status first(int tag, CdxPosition& pos);
  Status last(int tag, CdxPosition& pos);
  Status seek(int tag, std::string_view key, CdxPosition& pos, bool& exact);
  Status next(CdxPosition& pos);
  Status prev(CdxPosition& pos);
  Status rebuild(int tag);
  // Walks the tag against the table's rows. problem stays empty when every
  // record has exactly one entry, under the key its row gives; otherwise it
  // says, in one phrase, what the walk found first.
  Status check(int tag, std::string& problem);
  // Gives the index file's unused pages back (CdxFile::reclaim). A tree that
  // does not read leaves them as they are and is no failure; a write that
  // fails is.
  Status reclaim();

 private:
  struct Key {
    Expr expr;
    std::string canonical;
    bool usable = false;
  };
  TableIndex() = default;
  Status sync();
  Status read_rows(std::vector<std::vector<CdxEntry>>& per_tag, int only_tag);
  template <typename F>
  Status navigate(int tag, F&& step);

  std::recursive_mutex mutex_;
  CdxFile cdx_;
  std::vector<Key> keys_;
  std::vector<ExprColumn> columns_;
  std::string dbf_path_;
};

}  // namespace xbase
