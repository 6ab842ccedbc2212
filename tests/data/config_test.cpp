// The config table's row class: reads and writes by key, the update that
// writes only where this object stands, the unique create under concurrency,
// the seed rows, and the password that is never stored or traced in the clear.
#include "data/config.h"

#include <atomic>
#include <thread>
#include <vector>

#include "data_fixture.h"
#include "foundation/debug.h"
#include "foundation/password_hash.h"
#include "foundation/vocab.h"
#include "tests/support/process.h"

namespace {

// The tests write through tovel_Config and mostly read back through a new temporary object, so the
// value seen comes from the table and not from the writer's own fields. Two helpers go around that
// class: row_count lists the Key column through a table opened separately, and file_text has
// another program read the file. Within one object the order of calls matters, because a retrieve
// decides which row a later updateDatabase may write.
class ConfigTable : public DataTest {
 protected:
  uint32_t row_count() {
    tovel_Table table(DatabaseTypeXBase);
    table.setTableFilename(Tablefields->config, "config", path_of("config"));
    // ASSERT_EQ returns without a value and so cannot be used in a function that returns a number;
    // a failed open is recorded here and the count still goes on.
    EXPECT_EQ(table.open(false), tovel_success);
    tovel_StringList keys;
    table.fetchAllOfOneColumn(Tablefields->config, "Key", keys);
    table.close();
    return static_cast<uint32_t>(keys.size());
  }

  // The config table's file as python3-dbfread reads it.
  std::string file_text() {
    // A separate process reads the file, so the password checks do not rest on the code that wrote
    // it.
    ProcessResult read = RunProcess(
        {"/usr/bin/python3", std::string(TOVEL_SOURCE_DIR) + "/tests/data/dbf_rows.py", path_of("config") + ".dbf"});
    EXPECT_EQ(read.status, 0) << read.err;
    return read.out;
  }
};

}  // namespace

TEST_F(ConfigTable, QuickValueGivesTheDefaultOnlyWithoutARow) {
  tovel_Config config;
  // A row with an empty value is still a row: "Empty" must give "" below, while "Absent" gives the
  // default and writes nothing to stderr.
  ASSERT_EQ(config.QuickSet("Empty", ""), tovel_success);
  EXPECT_EQ(tovel_Config().QuickValue("Empty", "default"), "");
  std::string err = captured_stderr([] { EXPECT_EQ(tovel_Config().QuickValue("Absent", "default"), "default"); });
  EXPECT_EQ(err, "");
}

TEST_F(ConfigTable, QuickSetCreatesOnceThenUpdatesInPlace) {
  ASSERT_EQ(tovel_Config().QuickSet("Url", "one"), tovel_success);
  ASSERT_EQ(tovel_Config().QuickSet("Url", "two"), tovel_success);
  EXPECT_EQ(tovel_Config().QuickValue("Url", ""), "two");
  EXPECT_EQ(row_count(), 1u);
}

TEST_F(ConfigTable, ConcurrentQuickSetsOfOneNewKeyLeaveOneRow) {
  std::vector<std::thread> threads;
  // Each thread has its own tovel_Config, and the threads may all find the key absent before one
  // of them inserts it. Which number ends up stored is not fixed, so only the row count is
  // checked, after all joins.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i] { tovel_Config().QuickSet("Race", std::to_string(i)); });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(row_count(), 1u);
}

TEST_F(ConfigTable, AnUpdateAfterAFailedRetrieveWritesNothing) {
  ASSERT_EQ(tovel_Config().QuickSet("Kept", "stored"), tovel_success);
  ASSERT_EQ(tovel_Config().QuickSet("Other", "x"), tovel_success);
  tovel_Config config;
  config.setKey("Kept");
  ASSERT_EQ(config.retrieveFromKey(), tovel_success);
  config.setKey("Missing");
  EXPECT_EQ(config.retrieveFromKey(), tovel_failure);
  // Setting the key back changes only the field. The object lost its row when the lookup of
  // "Missing" failed, so the update must fail instead of writing to the row found earlier.
  config.setKey("Kept");
  config.setValue("overwritten");
  EXPECT_EQ(config.updateDatabase(), tovel_failure);
  EXPECT_EQ(tovel_Config().QuickValue("Kept", ""), "stored");
  EXPECT_EQ(tovel_Config().QuickValue("Missing", "none"), "none");
}

TEST_F(ConfigTable, CreateRefusesAnEmptyKeyAndAKeyThatExistsInAnyCase) {
  tovel_Config empty;
  std::string err = captured_stderr([&] { EXPECT_EQ(empty.createNew(), tovel_failure); });
  EXPECT_EQ(err, "\nAssertion: \"getKey().size() > 0\" config.cpp N\n");
  ASSERT_EQ(tovel_Config().QuickSet("Url", "first"), tovel_success);
  tovel_Config again;
  // "URL" differs from the stored "Url" only in case, and that is enough for the create to be
  // refused with the first value kept.
  again.setKey("URL");
  again.setValue("second");
  EXPECT_EQ(again.createNew(), tovel_failure);
  EXPECT_EQ(tovel_Config().QuickValue("Url", ""), "first");
  EXPECT_EQ(row_count(), 1u);
}

TEST_F(ConfigTable, AKeyFoundInAnotherLetterCaseIsReported) {
  ASSERT_EQ(tovel_Config().QuickSet("Url", "v"), tovel_success);
  tovel_Config config;
  config.setKey("url");
  std::string err = captured_stderr([&] { EXPECT_EQ(config.retrieveFromKey(), tovel_success); });
  EXPECT_EQ(err, "\nAssertion: \"FieldValues[str.Config.Key] == Key\" config.cpp N\n");
  // The lookup succeeds in spite of the assertion, and the stored spelling replaces the "url" that
  // was set.
  EXPECT_EQ(config.getKey(), "Url");
}

TEST_F(ConfigTable, SetAllChecksTheForwardingRuleAndKeepsAKeyWhenTheMapHasNone) {
  tovel_Config config;
  EXPECT_EQ(config.setAll({{"Key", "Forward"}, {"Value", "127.0.0.1 9"}}), tovel_failure);
  // A refused rule leaves no trace in the object. The same key without a Value passes on the next
  // line, so a missing rule is not an error.
  EXPECT_EQ(config.getValue(), "");
  EXPECT_EQ(config.setAll({{"Key", "Forward"}}), tovel_success);
  config.setKey("Kept");
  EXPECT_EQ(config.setAll({{"Value", "v"}}), tovel_success);
  EXPECT_EQ(config.getKey(), "Kept");
  tovel_StringMap all;
  // getAll leaves out empty fields, so clearing the value reduces the expected map to its Key
  // entry alone.
  config.setValue("");
  config.getAll(all);
  EXPECT_EQ(all, (tovel_StringMap{{"Key", "Kept"}}));
}

TEST_F(ConfigTable, ANewDatabaseHasItsSeedRowsAndAFreshAddressSecret) {
  ASSERT_EQ(tovel_Config().MakeDefaultsForConfigTable("initial secret"), tovel_success);
  tovel_StringList keys;
  ASSERT_EQ(tovel_Config().getAllKeys(keys), tovel_success);
  EXPECT_EQ(keys, (tovel_StringList{"AddressKey", "DbVersion", "WCPHosts", "WCPPasswd"}));
  EXPECT_EQ(tovel_Config().QuickValue("WCPHosts", ""), "127.0.0.1");
  EXPECT_EQ(tovel_Config().QuickValue("DbVersion", ""), "41000");
  const std::string secret = tovel_Config().QuickValue("AddressKey", "");
  EXPECT_EQ(secret.size(), 64u);
  // With 64 characters, all of them lower-case hexadecimal digits of four bits each, the secret is
  // 256 bits long.
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(VerifyPassword("initial secret", tovel_Config().QuickValue("WCPPasswd", "")));
}

TEST_F(ConfigTable, SeedingGoesOnAfterAFailedRowAndReportsFailure) {
  // With the table's file gone the seed rows cannot be stored; the call must return a failure and
  // name its source file on stderr.
  std::filesystem::remove(path_of("config") + ".dbf");
  std::string err = captured_stderr([] { EXPECT_EQ(tovel_Config().MakeDefaultsForConfigTable("p"), tovel_failure); });
  EXPECT_NE(err.find("config.cpp"), std::string::npos) << err;
}

// Every writer stores the hash; the file never holds the password.
TEST_F(ConfigTable, NoWriterStoresThePasswordInTheClear) {
  ASSERT_EQ(tovel_Config().MakeDefaultsForConfigTable("seed-pass-1"), tovel_success);
  ASSERT_EQ(tovel_Config().QuickSet("WCPPasswd", "quick-pass-2"), tovel_success);
  tovel_Config update;
  update.setKey("WCPPasswd");
  ASSERT_EQ(update.retrieveFromKey(), tovel_success);
  update.setValue("update-pass-3");
  ASSERT_EQ(update.updateDatabase(), tovel_success);
  // The lower-case key reaches the same row. If the test for the password key depended on letter
  // case, this write would store plain text.
  ASSERT_EQ(tovel_Config().QuickSet("wcppasswd", "case-pass-4"), tovel_success);
  const std::string text = file_text();
  for (const char* plain : {"seed-pass-1", "quick-pass-2", "update-pass-3", "case-pass-4"})
    EXPECT_EQ(text.find(plain), std::string::npos) << plain;
  // The loop above would also pass on empty output; this line proves that the password row was
  // really read.
  EXPECT_NE(text.find("VALUE=pbkdf2-sha256$"), std::string::npos) << text;
  EXPECT_TRUE(VerifyPassword("case-pass-4", tovel_Config().QuickValue("WCPPasswd", "")));
}

TEST_F(ConfigTable, AStoredHashReadBackAndWrittenAgainIsKeptAndAnEmptyPasswordStaysEmpty) {
  ASSERT_EQ(tovel_Config().QuickSet("WCPPasswd", "round-trip"), tovel_success);
  const std::string stored = tovel_Config().QuickValue("WCPPasswd", "");
  // The hash goes in through the same call as a new password and must come out unchanged. An empty
  // password is not hashed either, and the "absent" default below shows that its row still exists.
  ASSERT_EQ(tovel_Config().QuickSet("WCPPasswd", stored), tovel_success);
  EXPECT_EQ(tovel_Config().QuickValue("WCPPasswd", ""), stored);
  ASSERT_EQ(tovel_Config().QuickSet("WCPPasswd", ""), tovel_success);
  EXPECT_EQ(tovel_Config().QuickValue("WCPPasswd", "absent"), "");
}

TEST_F(ConfigTable, TracesShowSecretsAsXs) {
  // The flag is global, so it is set just for the capture and cleared before the checks.
  debug_trace_is_on = true;
  std::string out = captured_stdout([] {
    tovel_Config config;
    config.setKey("AddressKey");
    config.setValue("0123abcd");
    config.createNew();
    tovel_Config password;
    password.setKey("WCPPasswd");
    password.setValue("traced?");
    password.createNew();
  });
  debug_trace_is_on = false;
  // The mask has a fixed width: the eight characters here and the seven of the password both show
  // as five, so the trace does not give away the length either.
  EXPECT_NE(out.find("Creating new config item: 'AddressKey' / 'XXXXX'"), std::string::npos) << out;
  EXPECT_NE(out.find("Creating new config item: 'WCPPasswd' / 'XXXXX'"), std::string::npos) << out;
  EXPECT_EQ(out.find("0123abcd"), std::string::npos);
  EXPECT_EQ(out.find("traced?"), std::string::npos);
}
