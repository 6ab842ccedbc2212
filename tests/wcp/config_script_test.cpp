/*
 * Runs small configuration scripts through RunConfigScript and checks what they leave in a
 * tovel_Global, in the storage selector and on standard output. The fixture gives each test a
 * fresh temporary directory; write_script puts a script there, and load runs it and fills global_,
 * selector_ and console_ for the checks. The last test goes through LoadCFGFile instead, which
 * takes its directory from the File_system global and sets the storage type held by tovel_Table. A
 * load changes the working directory of the process, so the fixture saves and restores it.
 */
#include "wcp/config_script.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "db/table.h"
#include "foundation/display.h"
#include "db/filesystem.h"
#include "foundation/semaphores.h"

namespace {

class ConfigScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Semaphores) Semaphores = new tovel_Semaphores;
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable array and not a
    // string literal. The slash is added because the paths below are made by plain concatenation.
    char pattern[] = "/tmp/tovel_cfg_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = std::string(pattern) + "/";
    paths_ = {directory_, directory_ + "db/", directory_ + "tovelcfg.txt"};
    previous_directory_ = std::filesystem::current_path();
  }
  void TearDown() override {
    // Leave the directory before it is removed; otherwise the process would stand in a directory
    // that no longer exists, and the next SetUp could not read its current path.
    std::filesystem::current_path(previous_directory_);
    std::filesystem::remove_all(directory_);
  }

  void write_script(const std::string& text) {
    ASSERT_EQ(WriteStringToFile(false, paths_.script_path, text), tovel_success);
  }

  // Runs the script; console is what it and the loader wrote to standard output.
  tovel_result load() {
    ::testing::internal::CaptureStdout();
    tovel_result result = RunConfigScript(paths_, global_, selector_);
    console_ = ::testing::internal::GetCapturedStdout();
    return result;
  }

  std::string directory_;
  config_script_paths paths_;
  std::filesystem::path previous_directory_;
  tovel_Global global_;
  DatabaseType selector_ = DatabaseTypeDefault;
  std::string console_;
};

TEST_F(ConfigScript, NoScriptMeansFoxPro) {
  EXPECT_EQ(load(), tovel_success);
  EXPECT_EQ(global_.database_type, tovel_Global::FOXPRO);
  EXPECT_EQ(selector_, DatabaseTypeXBase);
  EXPECT_EQ(global_.sql_pool, 10u);
  EXPECT_EQ(global_.sql_server, "");
  EXPECT_EQ(console_, "");
  EXPECT_EQ(std::filesystem::current_path().string() + "/", directory_);
}

TEST_F(ConfigScript, FoxProAndItsSettings) {
  write_script(
      "$sql_type = \"FOXPRO\"\n$sql_server = \"srv\"\n$sql_user = \"usr\"\n$sql_password = \"pw\"\n"
      "$sql_database = \"dbname\"\n$debug_file = $dir_program . \"debug.txt\"\n$sql_pool = \"25\"\n");
  EXPECT_EQ(load(), tovel_success);
  EXPECT_EQ(global_.database_type, tovel_Global::FOXPRO);
  EXPECT_EQ(selector_, DatabaseTypeXBase);
  EXPECT_EQ(global_.sql_server, "srv");
  EXPECT_EQ(global_.sql_user, "usr");
  EXPECT_EQ(global_.sql_password, "pw");
  EXPECT_EQ(global_.sql_database, "dbname");
  EXPECT_EQ(global_.debug_file, directory_ + "debug.txt");
  EXPECT_EQ(global_.sql_pool, 25u);
}

// A missing script gives FOXPRO, while a script that is present but sets nothing gives NONE; both
// select XBase storage.
TEST_F(ConfigScript, ScriptThatSetsNothing) {
  write_script("\n");
  EXPECT_EQ(load(), tovel_success);
  EXPECT_EQ(global_.database_type, tovel_Global::NONE);
  EXPECT_EQ(selector_, DatabaseTypeXBase);
  EXPECT_EQ(global_.sql_pool, 10u);
}

TEST_F(ConfigScript, SqlProductsSelectTheSqlStorage) {
  const std::pair<const char*, tovel_Global::DatabaseType> products[] = {
      {"ODBC", tovel_Global::ODBC},         {"ORACLE", tovel_Global::ORACLE}, {"MSSQL", tovel_Global::MSSQL},
      {"INFORMIX", tovel_Global::INFORMIX}, {"SYBASE", tovel_Global::SYBASE}, {"DB2", tovel_Global::DB2}};
  for (const auto& [name, type] : products) {
    write_script(std::string("$sql_type = '") + name + "'\n");
    EXPECT_EQ(load(), tovel_success) << name;
    EXPECT_EQ(global_.database_type, type) << name;
    EXPECT_EQ(selector_, DatabaseTypeSQL) << name;
    EXPECT_EQ(console_, "") << name;
  }
}

TEST_F(ConfigScript, UnknownWordIsRefused) {
  // Starts from ODBC so that the NONE below must come from the load: an unknown word clears the
  // type, unlike a syntax error, which keeps it.
  global_.database_type = tovel_Global::ODBC;
  write_script("$sql_type = \"foxpro\"\n");
  EXPECT_EQ(load(), tovel_failure);
  EXPECT_EQ(console_, "Unknown database type: foxpro\n");
  EXPECT_EQ(global_.database_type, tovel_Global::NONE);
  EXPECT_EQ(selector_, DatabaseTypeXBase);
}

TEST_F(ConfigScript, PoolSizesThatMeanTheDefault) {
  for (const char* pool : {"0", "", "abc"}) {
    // Zero first, so that the 10 expected below must be written by this load and can't be left
    // from the pass before.
    global_.sql_pool = 0;
    write_script(std::string("$sql_pool = \"") + pool + "\"\n");
    EXPECT_EQ(load(), tovel_success);
    EXPECT_EQ(global_.sql_pool, 10u) << pool;
  }
}

TEST_F(ConfigScript, OutputGoesToStandardOutputAndDirectoriesArePreset) {
  write_script("print $dir_program . \"|\" . $dir_db . \"\\n\"\n");
  EXPECT_EQ(load(), tovel_success);
  EXPECT_EQ(console_, directory_ + "|" + directory_ + "db/\n");
}

TEST_F(ConfigScript, SyntaxErrorFailsTheLoadAndKeepsTheSettings) {
  global_.database_type = tovel_Global::DB2;
  global_.sql_server = "kept";
  write_script("$sql_type = \"FOXPRO\"\n$sql_server = \"new\"\nprint (\n");
  EXPECT_EQ(load(), tovel_failure);
  EXPECT_EQ(console_, "500 Syntax error at line 3\r\n"
                      "Warning! An error occurred running config script:" + paths_.script_path + "\n" +
                      "The error message is: !! 500 Syntax error at line 3\n");
  EXPECT_EQ(global_.database_type, tovel_Global::DB2);
  EXPECT_EQ(global_.sql_server, "kept");
  EXPECT_EQ(selector_, DatabaseTypeXBase);
}

TEST_F(ConfigScript, LoadCFGFileUsesTheProgramDirectoryAndSetsTheStorage) {
  tovel_File_system files;
  ASSERT_EQ(files.init(directory_ + "tovel"), tovel_success);
  // The global is pointed at a local object, so it must be put back before files goes out of
  // scope. The fatal check on init stands before the swap, so its early return can't leave the
  // global changed.
  tovel_File_system* previous = File_system;
  File_system = &files;
  write_script("$sql_type = \"ODBC\"\nprint $dir_program\n");
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(global_.LoadCFGFile());
  console_ = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(console_, directory_);
  EXPECT_EQ(global_.database_type, tovel_Global::ODBC);
  EXPECT_EQ(tovel_Table::getDatabaseType(), DatabaseTypeSQL);
  // The storage is SQL at this point, so the second load shows that a refused script moves it back
  // to XBase.
  write_script("$sql_type = \"nonsense\"\n");
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(global_.LoadCFGFile());
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(tovel_Table::getDatabaseType(), DatabaseTypeXBase);
  File_system = previous;
}

}  // namespace
