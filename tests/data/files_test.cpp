// Stored files and file types: the lookups by title, updates of the changed
// columns only, and the refused creates.
#include "data/files.h"

#include "data/filetype.h"
#include "data_fixture.h"

namespace {

class FilesTable : public DataTest {
 protected:
  // A void function, so that ASSERT can be used in it. Titles must differ in more than letter
  // case, or the create is refused.
  static void add(const std::string& title, const std::string& list = "users") {
    tovel_Files file;
    file.setAll({{"Title", title}, {"List", list}, {"Filename", "f.txt"}, {"Format", "text"}, {"Data", "data"}});
    ASSERT_EQ(file.createNew(), tovel_success);
  }
};

}  // namespace

TEST_F(FilesTable, ATitleInAnotherLetterCaseFindsTheFileWithoutAssertion) {
  add("Readme");
  tovel_Files file;
  file.setTitle("README");
  std::string err = captured_stderr([&] { EXPECT_EQ(file.retrieveFromTitle(), tovel_success); });
  EXPECT_EQ(err, "");
  // The object takes over the stored spelling in place of the title it searched with.
  EXPECT_EQ(file.getTitle(), "Readme");
  EXPECT_EQ(file.getData(), "data");
}

TEST_F(FilesTable, AnUpdateWritesOnlyTheColumnsChanged) {
  add("Readme");
  tovel_Files first;
  first.setTitle("Readme");
  ASSERT_EQ(first.retrieveFromTitle(), tovel_success);
  tovel_Files second;
  second.setTitle("Readme");
  ASSERT_EQ(second.retrieveFromTitle(), tovel_success);
  second.setFormat("html");
  ASSERT_EQ(second.updateDatabase(), tovel_success);
  // This object still holds the old format "text". If the update wrote the whole row, it would
  // undo the "html" stored just before; only Data was set since the retrieve, so only Data is
  // written.
  first.setData("new data");
  ASSERT_EQ(first.updateDatabase(), tovel_success);
  tovel_Files check;
  check.setTitle("Readme");
  ASSERT_EQ(check.retrieveFromTitle(), tovel_success);
  EXPECT_EQ(check.getFormat(), "html");
  EXPECT_EQ(check.getData(), "new data");
}

TEST_F(FilesTable, AnUpdateWithoutARetrieveWritesNothing) {
  add("Readme");
  tovel_Files file;
  file.setTitle("Readme");
  file.setData("overwritten");
  // Setting a title does not select a row; only a retrieve does. Without it the update fails and
  // the stored data stays.
  EXPECT_EQ(file.updateDatabase(), tovel_failure);
  tovel_StringList titles;
  ASSERT_EQ(file.getAllFiles(titles), tovel_success);
  file.setTitle("Readme");
  ASSERT_EQ(file.retrieveFromTitle(), tovel_success);
  EXPECT_EQ(file.getData(), "data");
}

TEST_F(FilesTable, CreatesRefuseMissingColumnsAndStoredTitles) {
  tovel_Files file;
  file.setAll({{"Title", "Readme"}, {"List", "users"}, {"Filename", "f.txt"}, {"Data", "data"}});
  // Format is missing, so nothing is stored, and the add below can use the same title.
  EXPECT_EQ(file.createNew(), tovel_failure);
  add("Readme");
  tovel_Files again;
  // Only the title decides: the list and the filename differ, but "readme" counts as the stored
  // "Readme".
  again.setAll({{"Title", "readme"}, {"List", "other"}, {"Filename", "g.txt"}, {"Format", "text"}, {"Data", "x"}});
  EXPECT_EQ(again.createNew(), tovel_failure);
  tovel_StringList titles;
  ASSERT_EQ(tovel_Files().getAllFiles(titles), tovel_success);
  EXPECT_EQ(titles, tovel_StringList{"Readme"});
}

TEST_F(FilesTable, ListsAndDeletes) {
  tovel_StringList none;
  // No files at all is reported as a failure, not as success with an empty list.
  EXPECT_EQ(tovel_Files().getAllFiles(none), tovel_failure);
  add("b", "users");
  add("A", "users");
  add("c", "admins");
  tovel_Files file;
  // The list name is matched without regard to letter case, and the titles come sorted, not in the
  // order of storing, so "A" precedes "b".
  file.setList("USERS");
  tovel_StringList titles;
  ASSERT_EQ(file.getAllFilesForList(titles), tovel_success);
  EXPECT_EQ(titles, (tovel_StringList{"A", "b"}));
  file.setTitle("b");
  ASSERT_EQ(file.deleteFromTitle(), tovel_success);
  EXPECT_EQ(file.deleteFromTitle(), tovel_failure);
  file.setList("nobody");
  EXPECT_EQ(file.getAllFilesForList(titles), tovel_failure);
}

TEST_F(FilesTable, AFileTypeIsInsertedOnceWithAssertionsForEmptyTexts) {
  // The empty texts raise an assertion each, but the row is inserted all the same. The second
  // create fails because "TEXT" matches the stored "text", although its other texts are complete.
  std::string err = captured_stderr(
      [] { EXPECT_EQ(tovel_FileType().createNew("text", "", "text", "plain", ""), tovel_success); });
  EXPECT_EQ(err,
            "\nAssertion: \"Desc.size() > 0\" filetype.cpp N\n"
            "\nAssertion: \"Extensions.size() > 0\" filetype.cpp N\n");
  EXPECT_EQ(tovel_FileType().createNew("TEXT", "Plain text", "text", "plain", "txt"), tovel_failure);
}
