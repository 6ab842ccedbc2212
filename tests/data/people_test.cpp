// The people table's row class: the login check by address, then by name,
// never with an empty password nor a password in the trace; the default
// administrator of a new database; the listings by site.
#include "data/people.h"

#include <cstdio>

#include "data_fixture.h"
#include "foundation/debug.h"
#include "tests/support/process.h"

namespace {

// The helpers are static and each builds its own row object, so a login can learn of a stored
// person only through the table and not from values left in memory.
class PeopleTable : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    create_table("people");
  }

  // ASSERT_EQ may stand here only because the function returns nothing. A failed create ends this
  // helper but not the test that called it, which goes on without that person.
  static void person(const std::string& name, const std::string& address, const std::string& password,
                     const std::string& site = "main") {
    tovel_People row;
    row.setAll({{"Name", name}, {"EmailAddr", address}, {"Password", password}, {"Site", site}});
    ASSERT_EQ(row.createNew(), tovel_success) << name;
  }

  // The login as the callers make it: Name, EmailAddr and Password set, then
  // the check; the Name the object holds afterwards, "!" + it on failure.
  static std::string login(const std::string& name, const std::string& address, const std::string& password) {
    tovel_People row;
    row.setName(name);
    row.setEmailAddr(address);
    row.setPassword(password);
    std::string held;
    captured_stderr([&] {
      // The "!" tells a failure from a success that yields the same name. On success the name is
      // the stored one: a login as "Ann" gives "ann", which shows both that the row was loaded and
      // that case does not matter.
      held = row.retrievePasswordAndNameOrEmail() == tovel_success ? row.getName() : "!" + row.getName();
    });
    return held;
  }
};

}  // namespace

// With ann's address and the password "second", ann's row does not fit, so the name is tried next
// and bob's row opens. With "first" the address row fits at once and the name bob is ignored.
TEST_F(PeopleTable, LoginTriesTheAddressThenTheName) {
  person("ann", "ann@example.org", "first");
  person("bob", "bob@example.org", "second");
  person("keyless", "", "");
  const struct {
    const char* name;
    const char* address;
    const char* password;
    const char* held;
  } cases[] = {
      // The address row wins over a name row that fits as well.
      {"bob", "ann@example.org", "first", "ann"},
      {"bob", "ann@example.org", "second", "bob"},
      {"Ann", "nobody@example.org", "FIRST", "ann"},
      {"", "BOB@example.org", "Second", "bob"},
      {"ann", "ann@example.org", "wrong", "!ann"},
      {"ann", "", "first", "ann"},
      // An empty password opens nothing, not even a row stored without one.
      {"ann", "ann@example.org", "", "!ann"},
      {"keyless", "keyless", "", "!keyless"},
      {"", "", "first", "!"},
  };
  // EXPECT_EQ lets the remaining cases run after a mismatch, and the streamed values tell which
  // case it was.
  for (const auto& c : cases)
    EXPECT_EQ(login(c.name, c.address, c.password), c.held) << c.name << " / " << c.address << " / " << c.password;
}

TEST_F(PeopleTable, ALoginLoadsThePersonAndAFailedOneKeepsTheValues) {
  tovel_People stored;
  stored.setAll({{"Name", "root"}, {"EmailAddr", "root@example.org"}, {"Password", "pw"}, {"Site", "all"},
                 {"ServerAdm", "T"}, {"WhatSites", "a b"}});
  ASSERT_EQ(stored.createNew(), tovel_success);

  tovel_People row;
  // Name is set to the address on purpose. No row has that name, so the login must succeed through
  // the address and then replace Name with the stored "root".
  row.setName("root@example.org");
  row.setEmailAddr("root@example.org");
  row.setPassword("pw");
  ASSERT_EQ(row.retrievePasswordAndNameOrEmail(), tovel_success);
  EXPECT_EQ(row.getName(), "root");
  EXPECT_EQ(row.getServerAdm(), "T");
  EXPECT_EQ(row.getWhatSites(), "a b");

  tovel_People wrong;
  wrong.setName("root");
  wrong.setEmailAddr("root@example.org");
  wrong.setPassword("nope");
  wrong.setTelNum("555");
  // The stored row has ServerAdm "T". It must still be empty here, so a wrong password loads no
  // part of the row, and the TelNum set before the call stays.
  EXPECT_EQ(wrong.retrievePasswordAndNameOrEmail(), tovel_failure);
  EXPECT_EQ(wrong.getTelNum(), "555");
  EXPECT_EQ(wrong.getServerAdm(), "");
}

TEST_F(PeopleTable, TheTraceNeverShowsAPassword) {
  person("ann", "ann@example.org", "Sesame");
  tovel_People row;
  row.setName("ann");
  // This address belongs to nobody, so the login has to go on to the name, and both lookups run
  // while the trace is on.
  row.setEmailAddr("x@y.z");
  row.setPassword("Sesame");
  // The switch is global and is turned off again before the first check, so a failing check cannot
  // leave the trace on for later tests.
  debug_trace_is_on = true;
  tovel_result found = tovel_failure;
  std::string err;
  const std::string out =
      captured_stdout([&] { err = captured_stderr([&] { found = row.retrievePasswordAndNameOrEmail(); }); });
  debug_trace_is_on = false;
  EXPECT_EQ(found, tovel_success);
  // The mask must be present. Without this check a run that traced nothing would also pass the
  // search for the password below.
  EXPECT_NE((out + err).find("XXXXX"), std::string::npos) << out << err;
  EXPECT_EQ((out + err).find("Sesame"), std::string::npos) << out << err;
}

TEST_F(PeopleTable, TheDefaultAdministratorTakesTheCallersPassword) {
  tovel_People admin;
  // A value left in the object must not reach the new row: TelNum is missing from the map compared
  // below and empty in the file.
  admin.setTelNum("left over");
  ASSERT_EQ(admin.MakeDefaultsForPeopleTable("given"), tovel_success);
  tovel_People row;
  row.setName("Admin");
  ASSERT_EQ(row.retrieveFromName(), tovel_success);
  tovel_StringMap stored;
  row.getAll(stored);
  EXPECT_EQ(stored, (tovel_StringMap{{"Name", "Admin"}, {"Site", "all"}, {"Password", "given"},
                                     {"ServerAdm", "T"}, {"SiteAdmin", "F"}}));
  // Reads the table file in a separate Python process, so the stored bytes are checked without the
  // code that wrote them.
  ProcessResult read = RunProcess(
      {"/usr/bin/python3", std::string(TOVEL_SOURCE_DIR) + "/tests/data/dbf_rows.py", path_of("people") + ".dbf"});
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out,
            "COMMENT=None\nEMAILADDR=\nFAXNUM=\nLANGUAGE=\nNAME=Admin\nPASSWORD=given\nPOSTADDR=\n"
            "SERVERADM=True\nSITE=all\nSITEADMIN=False\nTELNUM=\nWHATSITES=\nERASED=False\n\n");
}

TEST_F(PeopleTable, TheDefaultAdministratorThatCannotBeStoredIsAFailure) {
  std::remove((path_of("people") + ".dbf").c_str());
  // Starts as success, so the final check passes only if the call itself reports the failure.
  tovel_result made = tovel_success;
  captured_stderr([&] {
    captured_stdout([&] {
      tovel_People admin;
      made = admin.MakeDefaultsForPeopleTable("given");
    });
  });
  EXPECT_EQ(made, tovel_failure);
}

TEST_F(PeopleTable, ListingsAndLookupsThatSelectNothingFail) {
  tovel_People row;
  tovel_StringList names{"kept"};
  tovel_StringMap pairs{{"kept", "x"}};
  EXPECT_EQ(row.fetchEveryName(names), tovel_failure);
  EXPECT_EQ(row.fetchAllNamesAndEmailAddr(pairs), tovel_failure);
  EXPECT_EQ(pairs, (tovel_StringMap{{"kept", "x"}}));
  EXPECT_EQ(row.retrieveFromEmailAddr(), tovel_failure);

  person("cy", "", "p", "other");
  person("ann", "ann@example.org", "p");
  person("bob", "bob@example.org", "p");
  // Set again because the calls above may have changed the list; the next check needs a known
  // content to show that a refused call leaves it alone.
  names = {"kept"};
  EXPECT_EQ(row.fetchAllNames(names), tovel_failure);  // no Site set
  EXPECT_EQ(names, (tovel_StringList{"kept"}));
  row.setSite("MAIN");
  ASSERT_EQ(row.fetchAllNames(names), tovel_success);
  // fetchAllNames appends to the list, so "kept" is still in front, while fetchEveryName below
  // replaces the content. Both give the names in sorted order, although cy was stored first.
  EXPECT_EQ(names, (tovel_StringList{"kept", "ann", "bob"}));
  row.setSite("none");
  EXPECT_EQ(row.fetchAllNames(names), tovel_failure);
  ASSERT_EQ(row.fetchEveryName(names), tovel_success);
  EXPECT_EQ(names, (tovel_StringList{"ann", "bob", "cy"}));
  ASSERT_EQ(row.fetchAllNamesAndEmailAddr(pairs), tovel_success);
  EXPECT_EQ(pairs, (tovel_StringMap{{"ann", "ann@example.org"}, {"bob", "bob@example.org"}, {"cy", ""}}));

  row.setEmailAddr("BOB@example.org");
  ASSERT_EQ(row.retrieveFromEmailAddr(), tovel_success);
  EXPECT_EQ(row.getName(), "bob");
}
