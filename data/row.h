// The one pattern behind every table row class (tovel_Config, tovel_Sites,
// tovel_Docs, tovel_Lists ...): an object holds one row of its table as
// strings, one per column in the order its shape gives, with the set of
// columns changed since the row was loaded, and owns its own table handle,
// opened when it is made and closed when it goes. A row class keeps a
// tovel_Row, names its columns once in a tovel_RowShape (the names come from
// `str`), and writes its setters, getters and its departures from the pattern
// on top of these steps; it never repeats them.
//
// Promises every row class inherits:
// - update writes only into the row that this object's last retrieve or
//   create loaded; after a failed retrieve, any delete or a clear it fails and
//   writes nothing, unless the class positions the handle on the row itself;
// - create reports failure when the storage refused the row (the assertion
//   line is written as well);
// - unique creates check for a live row with the same key and insert under one
//   hold of the database lock, so two threads creating one key make one row.
// Objects belong to the thread that made them and are neither copied nor
// assigned. Failed set-up steps write "retval == tovel_success" and go on.
// A row made per_insert (a writer that only appends, such as the receiver)
// opens nothing when it is made: each insert opens, appends and closes
// under one hold of the database lock, and leaves the object on no row; any
// other storage step opens the table for the rest of the object's life.
// The classes of the list, member, archive and queue tables add: an open for
// exclusive use (the queue classes), keys drawn from the table's record-number
// counter, a column that only a create writes (the lists' CreatStamp), the
// "<Key>.size() > 0" assertion of an empty key, table creation, and queries
// that move the handle off the loaded row (scan), so an update after one
// positions itself first or is refused.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "db/table.h"
#include "db/tablefields.h"

// When a row object opens its table.
enum class row_opening { with_object, per_insert };

// The columns of one table, as a row class names them.
struct tovel_RowShape {
  const char* table;  // table name; also its file name and id-counter name
  tovel_FieldMap tovel_Tablefields::*fields;
  std::vector<const std::string*> columns;  // column names, in the class's order
  size_t key = 0;                           // index of the key column
  // A column written by a create and never by an update (kNoColumn: none).
  size_t create_only = kNoColumn;
  static constexpr size_t kNoColumn = static_cast<size_t>(-1);
};

class tovel_Row {
 public:
  // Opens the table (three storage calls, each checked with the assertion
  // line); `exclusive` only for the queue classes that ask for it.
  explicit tovel_Row(const tovel_RowShape& shape, bool exclusive = false,
                     row_opening opening = row_opening::with_object);
  // Closes the table when it is open (assertion line when that fails).
  ~tovel_Row();
  tovel_Row(const tovel_Row&) = delete;
  tovel_Row& operator=(const tovel_Row&) = delete;

  // Binds and opens the table, or closes it; both always report success, a
  // failed step only writing its assertion line. The object stands on no row.
  tovel_result open(bool exclusive);
  tovel_result close();

  // Creates the table's files (the static CreateXTable of the classes that
  // have one); writes the assertion line first when no database directory is
  // known. The storage's answer is the result.
  static tovel_result create_table(const tovel_RowShape& shape);

  const tovel_RowShape& shape() const { return shape_; }
  const tovel_FieldMap& fields() const;
  tovel_Table& table() { return handle(); }
  // The handle for a query over many rows: the query moves the cursor, so
  // the object no longer stands on the row it loaded.
  tovel_Table& scan() {
    leave_row();
    return handle();
  }

  // Column values by index into the shape's columns.
  const std::string& value(size_t column) const { return values_[column]; }
  // The name of the first of these columns that is empty; "" when none is.
  std::string first_empty(std::initializer_list<size_t> columns) const;
  const std::string& key() const { return values_[shape_.key]; }
  // Stores the value; marks the column changed when `mark` is set.
  void assign(size_t column, const std::string& value, bool mark = true);
  // The column's string itself, for a body handed over or edited in place;
  // nothing is marked.
  std::string& value_for_edit(size_t column) { return values_[column]; }
  void mark_changed(size_t column) { changed_[column] = true; }
  bool changed(size_t column) const { return changed_[column]; }
  void forget_changes();
  // Stores the next number of the table's record-number counter in the key column.
  void draw_number_key();
  // An empty key writes the assertion line "<Key>.size() > 0" (with the
  // caller's file and line); true when the key is given.
  bool key_given(const char* file, int line) const;
  // Empties every column and the changed set; the object no longer stands on a row.
  void clear();

  // column name -> value for every column that holds a value (every column
  // with `with_empty`), written into the caller's map. A logical or date
  // column never set reads from the table as blanks, but as "" from a row
  // this object wrote: neither holds a value, so a row reads the same
  // whichever way it came.
  void get_all(tovel_StringMap& out, bool with_empty = false) const;
  // Every column from the map's entry of its name (absent counts as empty),
  // each marked changed; with `key_only_when_given` an absent or empty entry
  // leaves the key column as it was, unmarked.
  void set_all(const tovel_StringMap& in, bool key_only_when_given = false);

  // True while the handle's current row is the one this object last loaded or created.
  bool on_row() const { return on_row_; }
  // A class's own refusal of a retrieve or delete (an empty key) leaves the row too.
  void leave_row() { on_row_ = false; }
  // Set after a successful create, update or delete (the classes whose
  // destructor refreshes a cache read it).
  bool row_changed() const { return row_changed_; }
  // For a class that counts a row as changed before the storage says so (a
  // rename the update may have half written).
  void mark_row_changed() { row_changed_ = true; }

  // Finds the live row whose key column equals `key_value` and fills `row` with
  // its columns. Not found: failure and the object stands on no row.
  tovel_result find_row(const std::string& key_column, const std::string& key_value,
                        tovel_StringMap& row);
  // The same by two columns: the first live row matching both.
  tovel_result find_row(const std::string& key_column, const std::string& key_value,
                        const std::string& key_column2, const std::string& key_value2, tovel_StringMap& row);
  // Moves the handle onto the row by its key, for classes whose rows may come
  // from a cache (the object then stands on it).
  tovel_result position_on_key();
  // The same on the row that holds another key value (the row being renamed).
  tovel_result position_on_key(const std::string& key_value);
  // Appends the row; success makes it the current row (a per_insert row
  // stands on none) and empties the changed set.
  tovel_result insert(const tovel_StringMap& values);
  // insert, refused when a live row already holds the key column's value; the
  // check and the append are one step for every thread.
  tovel_result insert_unique(const tovel_StringMap& values);
  // True when a live row holds that key value. Moves the handle: the object
  // stands on no row afterwards. Callers that act on the answer hold the
  // table lock across the check and the write.
  bool key_taken(const std::string& key_value);
  // Writes the changed columns (every column with `all`) into the current row,
  // except the shape's create-only column, then commits by the key. Refused
  // without writing when not on_row().
  tovel_result write_changed(bool all = false);
  // Marks the live row with that key deleted; the object stands on no row afterwards.
  tovel_result delete_by(const std::string& key_column, const std::string& key_value);

  // One seed row written: on failure the assertion line, and `all_ok` is cleared,
  // so a seeder goes on and reports failure at its end.
  static void seeded(tovel_result retval, bool& all_ok, const char* file, int line);

 private:
  // The table handle, opened first when a per_insert row has not opened it.
  tovel_Table& handle();
  void bind();
  // Reads the row a find stopped on; the object then stands on it.
  tovel_result stand_on_found(tovel_Table_Reader& reader, tovel_StringMap& row);

  const tovel_RowShape& shape_;
  tovel_Table table_;
  std::vector<std::string> values_;
  std::vector<bool> changed_;
  const bool exclusive_;
  const bool per_insert_;
  bool open_ = false;
  bool on_row_ = false;
  bool row_changed_ = false;
};

#define TOVEL_KEY_GIVEN(row) (row).key_given(__FILE__, __LINE__)

#define TOVEL_SEEDED(retval, all_ok) tovel_Row::seeded((retval), (all_ok), __FILE__, __LINE__)
