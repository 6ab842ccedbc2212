// A fresh database directory with the engine started, the lock bank and the
// schema in place, for the storage tests; everything is removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "db/cbtable.h"
#include "db/table.h"
#include "db/tablefields.h"
#include "foundation/semaphores.h"
#include "tests/support/table_maps.h"

class StorageTest : public testing::Test {
 protected:
  void SetUp() override {
    if (Semaphores == nullptr) Semaphores = new tovel_Semaphores();
    if (Tablefields == nullptr) Tablefields = new tovel_Tablefields();
    char pattern[] = "/tmp/tovel_storage_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    CodeBaseDatabaseDirectory = root_ + "/db/";
    std::filesystem::create_directories(CodeBaseDatabaseDirectory);
    DefaultDatabaseType = DatabaseTypeXBase;
    ASSERT_EQ(tovel_Table::init_database(DatabaseTypeDefault), tovel_success);
  }

  void TearDown() override {
    tovel_Table::exit_database(DatabaseTypeDefault);
    std::filesystem::remove_all(root_);
  }

  std::string path_of(const std::string& table) const { return CodeBaseDatabaseDirectory + table; }

  // Creates the table's files from a field map.
  void create(const tovel_FieldMap& fields, const std::string& table) {
    tovel_Table maker(DatabaseTypeXBase);
    ASSERT_EQ(maker.createTable(fields, table, path_of(table), false), tovel_success);
  }

  std::string root_;
};

// Standard error (or output) of `work` with line numbers made N.
template <class Work>
std::string captured_stderr(Work work) {
  testing::internal::CaptureStderr();
  work();
  return std::regex_replace(testing::internal::GetCapturedStderr(), std::regex(" [0-9]+\n"),
                            " N\n");
}

template <class Work>
std::string captured_stdout(Work work) {
  testing::internal::CaptureStdout();
  work();
  return std::regex_replace(testing::internal::GetCapturedStdout(),
                            std::regex(" [0-9]+\\)\n"), " N)\n");
}
