// A fresh database holding every table of the site data (config, country,
// ctrylang, docs, doctypes, files, filetype, language, phrases, respond,
// sites, topics), the process state the row classes and the server cache
// reach for, and WCP programs run against it with fresh variables. The
// sites and documents tests build on it; a test that needs more tables adds
// them with create_table. Program tables are lists of WcpProgramCase so that
// a session test can replay the same programs over a connection.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "../db/storage_fixture.h"
#include "app/commandline.h"
#include "data/cache.h"
#include "data/lists.h"
#include "data/outmail.h"
#include "data/sites.h"
#include "data/topics.h"
#include "db/filesystem.h"
#include "foundation/global.h"
#include "wcp/interpreter.h"

// One program and the exact output it must give.
struct WcpProgramCase {
  const char* name;
  std::string program;
  std::string output;
};

inline void PrintTo(const WcpProgramCase& program, std::ostream* out) { *out << program.name; }

inline constexpr std::array<const char*, 12> kSiteDataTables = {
    "config", "country", "ctrylang", "docs", "doctypes", "files",
    "filetype", "language", "phrases", "respond", "sites", "topics"};

class DataTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    if (Global == nullptr) Global = new tovel_Global;
    if (CommandLine == nullptr) CommandLine = new tovel_CommandLine;
    // Table paths come from the database directory of this test.
    File_system = nullptr;
    for (const char* table : kSiteDataTables) create_table(table);
    Cache = new tovel_Cache;
  }

  void TearDown() override {
    delete Cache;
    Cache = nullptr;
    StorageTest::TearDown();
  }

  // Creates the files of any table of the schema by its name.
  void create_table(const std::string& table) {
    const tovel_FieldMap* fields = fields_of(table);
    ASSERT_NE(fields, nullptr) << table;
    create(*fields, table);
  }

  // The lists table as a fresh server finds it, with nothing cached.
  void start_lists() {
    create_table("lists");
    tovel_Lists::EmptyCacheForNewDatabase();
    tovel_Sites::EmptyCacheForNewDatabase();
  }

  // A site and its visible topics.
  static void site_with_topics(const std::string& site, std::initializer_list<const char*> titles) {
    tovel_Sites row;
    row.setName(site);
    ASSERT_EQ(row.createNew(), tovel_success) << site;
    for (const char* title : titles) {
      tovel_Topics topic;
      topic.setTitle(title);
      topic.setSiteName(site);
      topic.setHidden("F");
      ASSERT_EQ(topic.createNew(), tovel_success) << title;
    }
  }

  // How the server cache classifies an address: "list|type|priority", with
  // "!" first when the lookup failed.
  static std::string classify(const std::string& address) {
    std::string list = "x", type = "x", priority = "x";
    const bool found = Cache->CommandAddressLookup(address, list, type, priority) == tovel_success;
    return std::string(found ? "" : "!") + list + "|" + type + "|" + priority;
  }

  // Every stored outmail row, in id order (for a test that made the table).
  static std::vector<tovel_StringMap> outmail_rows() {
    tovel_OutMail reader(false);
    tovel_StringList ids;
    reader.getAllIDs(ids);
    std::vector<tovel_StringMap> rows;
    for (const std::string& id : ids) {
      tovel_OutMail row(false);
      row.setMessageID(id);
      EXPECT_EQ(row.retrieveFromMessageID(), tovel_success);
      tovel_StringMap fields;
      row.getAll(fields);
      rows.push_back(fields);
    }
    return rows;
  }

  // What the program printed, run with fresh variables.
  static std::string run(const std::string& program) { return RunWcpWithFreshVariables(program); }

  // Runs the program against these variables, which the test may preset and read afterwards.
  std::string run_with(const std::string& program) {
    wcp_string_output output;
    std::string error;
    RunWcpInterpreter(program, output, scalars_, assocs_, arrays_, error);
    return output.text;
  }

  static const tovel_FieldMap* fields_of(const std::string& table) {
    for (const named_field_map& named : kTableFieldMaps)
      if (table == named.name) return &(Tablefields->*named.map);
    return nullptr;
  }

  WcpScalars scalars_;
  WcpAssocs assocs_;
  WcpArrays arrays_;
};
