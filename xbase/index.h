// The compound index of a table: tags over key expressions, kept current on
// every append, field change and delete, and rebuilt on pack or whenever a
// tag cannot be read; and Order, a handle's ordered view of its table
// (select a tag or record order, seek a partial key, seek_next, top, bottom,
// skip in tag order).
// Keys: a character expression's text cut or blank-padded to the tag's key
// length (UPPER(name) for C, DTOS(name) for D); a numeric expression as an
// ordered double; a logical one as 'T' or 'F'. Equal keys keep record order.
// The index opens with its table (the table's structural-index flag and a
// .cdx beside it) and is shared by every handle of the file in the process.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/cdx.h"
#include "xbase/xbase.h"

namespace xbase {

class TableIndex;

// Opens the table's .cdx and attaches it to the table's file, unless it is
// attached already; a table without a structural index is left alone.
Status attach_index(Table& table);
// Adds tag NAME over EXPRESSION to the table's index (creating the .cdx when
// the table has none) and fills it from the table's rows. bad_argument: the
// expression does not compile, gives a date, or the name is taken.
Status create_tag(Table& table, std::string_view name, std::string_view expression);
// Leaves the table's index alone while this process changes its rows (the
// index then stands stale until reindex): for bulk loads through an
// exclusive handle. The observer is shared by the file's handles.
Status detach_index(Table& table);
// Rebuilds every tag of the table's index from its rows, attaching the index
// first when needed; ok for a table without an index.
Status reindex(Table& table);
// A tag that repair_index rebuilt, and what was wrong with it.
struct TagRepair {
  std::string tag;
  std::string problem;
};
// Checks every tag of the table's index against the table's rows and
// rebuilds each one with entries missing, extra, keyed otherwise than their
// rows give, or unreadable (a crash between a row's write and its index
// entries leaves such a tag). Tags whose expression this engine cannot
// evaluate are left alone. Then every page of the index file that no tree
// uses is given back (the free list is made anew from the trees). ok for a
// table without an index.
Status repair_index(Table& table, std::vector<TagRepair>& repaired);
// The tags of the table's index, in the order they were made.
std::vector<CdxTagInfo> list_tags(Table& table);
// The index attached to the table's file, or null.
TableIndex* index_of(Table& table);

// The key a tag holds for a seek text: the text itself for character keys,
// the number it reads as for numeric ones, T/F for logical ones.
std::string seek_key(const TableIndex& index, int tag, std::string_view text);

class Order {
 public:
  explicit Order(Table& table);

  // An empty name selects record order; so does a name that no tag has,
  // which also gives not_found.
  Status select(std::string_view tag);
  int selected() const { return tag_; }
  std::string selected_name() const;

  // Positions the table on the first entry at or after KEY (a partial key:
  // only its length compares; a longer key is cut to the tag's). found: the
  // entry's key begins with KEY. No entry at or after it: eof.
  Status seek(std::string_view key, bool& found);
  // The entry after the current one; found when its key still begins with KEY.
  Status seek_next(std::string_view key, bool& found);
  Status top();
  Status bottom();
  Status skip(int32_t n = 1);
  bool eof() const { return eof_; }
  bool bof() const { return bof_; }
  Table& table() { return table_; }

 private:
  Status land(Status s);
  Status park();
  TableIndex* index();

  Table& table_;
  int tag_ = -1;
  CdxPosition pos_;
  bool eof_ = true;
  bool bof_ = true;
};

}  // namespace xbase
