/*
 * Holds the columns of one stored file in row_ and moves them to and from the files table, with
 * Title as the key for reading and deleting. A caller sets columns and calls createNew, or sets
 * Title, retrieves, changes columns and calls updateDatabase. Listings give up the current row, so
 * an update after one needs a new retrieve.
 */
#include "data/files.h"

#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"

namespace {

const tovel_RowShape kFilesShape{"files",
                                 &tovel_Tablefields::files,
                                 {&str.files.Title, &str.files.List, &str.files.Filename, &str.files.Format,
                                  &str.files.Data, &str.files.Contrib, &str.files.ReadPerm, &str.files.WritePerm},
                                 0};
// Must follow the order of the columns in kFilesShape: kData is 4 because str.files.Data stands
// fifth there.
constexpr size_t kTitle = 0, kList = 1, kFilename = 2, kFormat = 3, kData = 4, kContrib = 5, kReadPerm = 6,
                 kWritePerm = 7;
// Contrib, ReadPerm and WritePerm are left out, so a file may be stored with these empty.
constexpr std::initializer_list<size_t> kRequired{kTitle, kList, kFilename, kFormat, kData};

}  // namespace

tovel_Files::tovel_Files() : row_(kFilesShape) {}

#define TOVEL_FILES_COLUMN(Name, index)                                               \
  tovel_result tovel_Files::set##Name(const std::string& value) {                     \
    row_.assign(index, value);                                                        \
    return tovel_success;                                                             \
  }                                                                                   \
  const std::string& tovel_Files::get##Name() const { return row_.value(index); }
TOVEL_FILES_COLUMN(Title, kTitle)
TOVEL_FILES_COLUMN(List, kList)
TOVEL_FILES_COLUMN(Filename, kFilename)
TOVEL_FILES_COLUMN(Format, kFormat)
TOVEL_FILES_COLUMN(Data, kData)
TOVEL_FILES_COLUMN(Contrib, kContrib)
TOVEL_FILES_COLUMN(ReadPerm, kReadPerm)
TOVEL_FILES_COLUMN(WritePerm, kWritePerm)
#undef TOVEL_FILES_COLUMN

tovel_result tovel_Files::getAll(tovel_StringMap& Fields) const {
  row_.get_all(Fields);
  return tovel_success;
}

tovel_result tovel_Files::setAll(const tovel_StringMap& Fields) {
  row_.set_all(Fields);
  return tovel_success;
}

tovel_result tovel_Files::VerifyFields() const { return MissingColumn().empty() ? tovel_success : tovel_failure; }

std::string tovel_Files::MissingColumn() const { return row_.first_empty(kRequired); }

tovel_result tovel_Files::createNew() {
  TOVEL_TRACE("Creating new document");
  // Checked before the insert, so an incomplete file never reaches the table. A complete one can
  // still be refused by insert_unique, and that result goes to the caller.
  if (VerifyFields() != tovel_success) return tovel_failure;
  tovel_StringMap Fields;
  getAll(Fields);
  return row_.insert_unique(Fields);
}

tovel_result tovel_Files::retrieveFromTitle() {
  if (getTitle().empty()) tovel_assertion_failed("Title.size() > 0", __FILE__, __LINE__);
  const std::string Title = getTitle();
  tovel_StringMap FieldValues;
  if (row_.find_row(str.files.Title, Title, FieldValues) != tovel_success) return tovel_failure;
  // The comparison ignores case: asking for "readme" may bring back "README". A real mismatch
  // writes the assertion line, but the row is loaded all the same.
  if (ToUpperCase(FieldValues[str.files.Title]) != ToUpperCase(Title))
    tovel_assertion_failed("ToUpperCase(FieldValues[str.Files.Title]) == ToUpperCase(Title)", __FILE__, __LINE__);
  setAll(FieldValues);
  // Comes after setAll, so that the values just read do not count as changes for the next
  // updateDatabase.
  row_.forget_changes();
  return tovel_success;
}

tovel_result tovel_Files::deleteFromTitle() {
  if (getTitle().empty()) tovel_assertion_failed("Title.size() > 0", __FILE__, __LINE__);
  TOVEL_TRACE("Deleting row with title: " + InQuotes(getTitle()));
  return row_.delete_by(str.files.Title, getTitle());
}

// Does no positioning of its own, unlike tovel_Docs::updateDatabase, so the object must already
// stand on its row, for instance after retrieveFromTitle.
tovel_result tovel_Files::updateDatabase() { return row_.write_changed(); }

// The scans move the cursor: afterwards the object stands on no row.
tovel_result tovel_Files::getAllFilesForList(tovel_StringList& Titles) {
  row_.leave_row();
  if (getList().empty()) tovel_assertion_failed("List.size() > 0", __FILE__, __LINE__);
  TOVEL_TRACE("Finding all Files for list: " + InQuotes(getList()));
  return row_.scan().fetchAllNamedByOneKeySorted(row_.fields(), str.files.List, getList(), str.files.Title,
                                                  str.files.Title, Titles);
}

tovel_result tovel_Files::getAllFiles(tovel_StringList& AllTitles) {
  row_.leave_row();
  // Remembered because the list may arrive with entries in it; only growth shows that the table
  // held any files.
  const size_t before = AllTitles.size();
  if (row_.scan().fetchAllOfOneColumn(row_.fields(), str.files.Title, AllTitles) != tovel_success)
    return tovel_failure;
  if (AllTitles.size() == before) tovel_assertion_failed("AllTitles.size() > 0", __FILE__, __LINE__);
  return tovel_success;
}
