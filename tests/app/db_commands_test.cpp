// The database commands as the administrator meets them: the built tovel run
// in a program directory of its own (a link to the executable in a fresh
// directory, so its database is db/ there), with exact lines and exit
// status; the tables read back with python3-dbfread; and the safety of the
// pack and upgrade: a table another process holds, or a copy that cannot be
// written, leaves db/ byte for byte as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_advice.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "xbase/index.h"
#include "xbase/xbase.h"

namespace fs = std::filesystem;

namespace {

const std::string kTovel = std::string(TOVEL_BINARY_DIR) + "/tovel";
const std::string kSource = TOVEL_SOURCE_DIR;
const std::string kPython = "/usr/bin/python3";
const std::string kWcpPassword = "Wcp-Word-4711";
const std::string kBrand = "Tovel Pendrake";

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The database's own bookkeeping beside its tables: the lock file that
// names the command holding it, and the clean-stop mark that a command
// takes away while it works. The cases about them check them by name.
bool bookkeeping(const fs::path& file) {
  return file.filename() == "tovel.lock" || file.filename() == "stopped_cleanly";
}

// Every file of a directory tree by relative path, with its bytes, the
// database's bookkeeping left out.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
    if (entry.is_symlink() || !entry.is_regular_file() || bookkeeping(entry.path())) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    files[fs::relative(entry.path(), root).string()] = bytes.str();
  }
  return files;
}

// A process that holds one table open through the engine, as a running
// server does, until the object goes.
class TableHolder {
 public:
  explicit TableHolder(const std::string& path) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      xbase::Table table;
      char ok = table.open(path, xbase::OpenMode::shared) == xbase::Status::ok ? 'y' : 'n';
      [[maybe_unused]] ssize_t w = ::write(ready[1], &ok, 1);
      char byte;
      [[maybe_unused]] ssize_t r = ::read(release[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 'n';
    if (::read(ready[0], &ok, 1) == 1) opened_ = ok == 'y';
    ::close(ready[0]);
  }
  ~TableHolder() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool opened() const { return opened_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool opened_ = false;
};

class DbCommands : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    fs::create_symlink(kTovel, dir_.path() / "tovel");
    ::setenv("TOVEL_WCP_PASSWORD", kWcpPassword.c_str(), 1);
    ::setenv("TOVEL_DEFAULT_ADMIN_PASSWORD", "Admin-Default-99", 1);
  }

  ProcessResult tovel(std::vector<std::string> words, const std::vector<std::string>& before = {}) {
    words.insert(words.begin(), (dir_.path() / "tovel").string());
    words.insert(words.begin(), before.begin(), before.end());
    ProcessResult r = RunProcess(words, "/dev/null", 60);
    r.out = without_host_advice(r.out);
    return r;
  }

  std::string program() const { return dir_.slashed(); }
  fs::path db() const { return dir_.path() / "db"; }
  std::string table(const std::string& name) const { return (db() / name).string(); }

  std::string python(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{kPython};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessResult r = RunProcess(argv, "/dev/null", 60);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  std::string table_counts() { return python({kSource + "/tests/app/dbf_tables.py", db().string()}); }
  std::string rows(const std::string& name) {
    return python({kSource + "/tests/data/dbf_rows.py", table(name) + ".dbf"});
  }

  // The tables and their seed rows:
  // made once by `tovel dbcreate pw` and copied for every test that needs one.
  void make_database() {
    static TempDir* made = nullptr;
    if (made == nullptr) {
      made = new TempDir();
      fs::create_symlink(kTovel, made->path() / "tovel");
      ProcessResult r = RunProcess({(made->path() / "tovel").string(), "dbcreate", "pw"}, "/dev/null", 60);
      ASSERT_EQ(r.status, 0) << r.out;
    }
    fs::remove_all(db());
    fs::copy(made->path() / "db", db(), fs::copy_options::recursive);
  }

  // Appends rows (column -> value) to a table of the database through the engine.
  void append_rows(const std::string& name, const std::vector<std::map<std::string, std::string>>& new_rows) {
    xbase::Table t;
    ASSERT_EQ(t.open(table(name), xbase::OpenMode::shared), xbase::Status::ok) << name;
    for (const auto& row : new_rows) {
      ASSERT_EQ(t.append_start(), xbase::Status::ok);
      for (const auto& [column, value] : row) ASSERT_EQ(t.set(column, value), xbase::Status::ok) << column;
      ASSERT_EQ(t.set("ERASED", "F"), xbase::Status::ok);
      ASSERT_EQ(t.append(), xbase::Status::ok);
    }
  }

  void set_config(const std::string& key, const std::string& value) {
    xbase::Table t;
    ASSERT_EQ(t.open(table("config"), xbase::OpenMode::shared), xbase::Status::ok);
    for (xbase::Status at = t.top(); at == xbase::Status::ok && !t.eof(); at = t.skip(1)) {
      std::string stored;
      t.get("KEY", stored);
      if (stored.rfind(key + " ", 0) == 0 || stored == key) {
        ASSERT_EQ(t.set("VALUE", value), xbase::Status::ok);
        return;
      }
    }
    FAIL() << "no config key " << key;
  }

  TempDir dir_;
};

// "Creating ..." with one dot per table, "Inserting ..." with six dots.
const std::string kCreated = "Creating all database tables" + std::string(22, '.') + "done\n";
const std::string kSeeded = "Inserting default values." + std::string(6, '.') + "done.\n";

TEST_F(DbCommands, DbcreateMakesTheTwentyTwoTablesWithTheirSeedRows) {
  ProcessResult r = tovel({"dbcreate", "SeCret"});
  EXPECT_EQ(r.out, kCreated + kSeeded);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  std::string counts = table_counts();
  EXPECT_EQ(count_of(counts, "\n"), 22u) << counts;
  EXPECT_FALSE(contains(counts, "unreadable")) << counts;
  for (const char* seeded : {"config 4\n", "doctypes 11\n", "people 1\n"}) EXPECT_TRUE(contains(counts, seeded)) << counts;
  const std::string config = rows("config");
  EXPECT_TRUE(contains(config, "KEY=DbVersion\nVALUE=41000\n")) << config;
  EXPECT_TRUE(contains(config, "KEY=WCPPasswd\nVALUE=pbkdf2-sha256$")) << config;
  // The password word comes from the lower-case word list.
  EXPECT_TRUE(contains(rows("people"), "=secret\n")) << rows("people");
  for (const auto& [file, bytes] : snapshot(db())) EXPECT_FALSE(contains(bytes, kWcpPassword)) << file;
}

TEST_F(DbCommands, DbcreateShowsAGeneratedPasswordOnceAndStoresItHashed) {
  ::unsetenv("TOVEL_WCP_PASSWORD");
  ::unsetenv("TOVEL_DEFAULT_ADMIN_PASSWORD");
  ProcessResult r = tovel({"dbcreate"});
  std::smatch wcp, admin;
  ASSERT_TRUE(std::regex_search(
      r.out, wcp, std::regex("No TOVEL_WCP_PASSWORD was set: the generated WCP password is: ([A-Za-z0-9]{16})\n")))
      << r.out;
  ASSERT_TRUE(std::regex_search(r.out, admin,
                                std::regex("No TOVEL_DEFAULT_ADMIN_PASSWORD was set: the generated password of the "
                                           "administrator account is: ([A-Za-z0-9]{16})\n")))
      << r.out;
  EXPECT_NE(wcp[1].str(), admin[1].str());
  EXPECT_EQ(count_of(r.out + r.err, wcp[1].str()), 1u);
  for (const auto& [file, bytes] : snapshot(db())) EXPECT_FALSE(contains(bytes, wcp[1].str())) << file;
  EXPECT_TRUE(contains(rows("config"), "KEY=WCPPasswd\nVALUE=pbkdf2-sha256$"));
}

TEST_F(DbCommands, DbcreateFailsWhileAnotherProcessHoldsATable) {
  ASSERT_EQ(tovel({"dbcreate1"}).status, 0);
  TableHolder holder(table("members"));
  ASSERT_TRUE(holder.opened());
  ProcessResult r = tovel({"dbcreate1"});
  // The tables before members in byte order were made anew.
  EXPECT_EQ(r.out, "Creating all database tables" + std::string(11, '.') + "Failed!\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(DbCommands, TableCommandsMakeOneTableAnew) {
  make_database();
  append_rows("inmail", {{{"STATUS", "new"}}});
  struct {
    const char* word;
    const char* line;
  } cases[] = {{"dbinmailcreate", "Creating 'inmail' table...done.\n"},
               {"dboutmailcreate", "Creating 'outmail' table...done.\n"},
               {"dbmoderatecreate", "Creating 'moderate' table...done.\n"},
               {"dblogcreate", "Creating 'log' table...done.\n"}};
  for (const auto& c : cases) {
    ProcessResult r = tovel({c.word});
    EXPECT_EQ(r.out, c.line) << c.word;
    EXPECT_EQ(r.status, 0) << c.word;
  }
  EXPECT_TRUE(contains(table_counts(), "inmail 0\n"));
}

struct upgradetest_case {
  const char* name;
  const char* blocked;  // the work directory that is a plain file instead, or null
  std::string out;
  int status;
};

TEST_F(DbCommands, DbupgradetestChecksTheWorkDirectoriesWithoutTouchingThem) {
  make_database();
  const std::vector<upgradetest_case> cases = {
      {"both missing", nullptr, "dbupgrade will be ok\n", 0},
      {"dbup not a directory", "dbup",
       "The directory " + program() + "dbup/ cannot be written: dbupgrade would fail.\n", 1},
      {"dbbackup not a directory", "dbbackup",
       "The directory " + program() + "dbbackup/ cannot be written: dbupgrade would fail.\n", 1},
  };
  for (const upgradetest_case& c : cases) {
    if (c.blocked) std::ofstream(dir_.path() / c.blocked) << "in the way";
    const auto before = snapshot(dir_.path());
    ProcessResult r = tovel({"DBUPGRADETEST", "extra"});
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(snapshot(dir_.path()), before) << c.name;
    if (c.blocked) fs::remove(dir_.path() / c.blocked);
  }
  fs::create_directory(dir_.path() / "dbup");
  EXPECT_EQ(tovel({"dbupgradetest"}).out, "dbupgrade will be ok\n");
  if (::geteuid() != 0) {
    fs::permissions(dir_.path() / "dbup", fs::perms::owner_read | fs::perms::owner_exec);
    ProcessResult r = tovel({"dbupgradetest"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "dbup/ cannot be written")) << r.out;
  }
}

TEST_F(DbCommands, UpgradeCommandsStopAtTheFileCheckWhenATableIsMissing) {
  make_database();
  fs::remove(table("words") + ".dbf");
  for (const char* word : {"dbupgrade", "dbpack", "dbupgradetest"}) {
    ProcessResult r = tovel({word});
    EXPECT_TRUE(contains(r.out, "Tovel was unable to open these database files:\n\n" + table("words") + ".dbf\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "An error occurred when doing a file system check.\n\nPress Enter to continue ...\n"))
        << r.out;
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_FALSE(fs::exists(dir_.path() / "dbup")) << word;
  }
}

struct safety_case {
  const char* name;
  std::vector<std::string> words;
  const char* held;                 // the table another process holds open, or null
  std::vector<std::string> before;  // a command the tovel runs under (prlimit)
  const char* line;                 // a line the failure prints
};

// Nothing of the database directory changes when a copy cannot be made.
TEST_F(DbCommands, AFailedPackOrUpgradeLeavesTheDatabaseAsItWas) {
  make_database();
  // Enough queued mail that its copy cannot be written under the file-size limit.
  std::vector<std::map<std::string, std::string>> queued(300, {{"STATUS", "new"}, {"BODY", std::string(3000, 'b')}});
  append_rows("inmail", queued);
  // Writes past the limit fail (the signal they raise is ignored, and stays
  // ignored across exec), as on a full disk.
  const std::vector<std::string> small_files = {"/bin/sh", "-c", "trap '' XFSZ; exec /usr/bin/prlimit --fsize=262144 \"$0\" \"$@\""};
  const std::vector<safety_case> cases = {
      {"fast pack, outmail held", {"dbfastpack"}, "outmail", {}, "Error, unable to open table: outmail\n"},
      {"fast pack, copy fails", {"dbfastpack"}, nullptr, small_files, "Unable to copy data from table: "},
      {"pack, members held", {"dbpack"}, "members", {}, "Error, unable to open table: members\n"},
      {"upgrade, members held", {"dbupgrade"}, "members", {}, "Error, unable to open table: members\n"},
      {"upgrade, copy fails", {"dbupgrade"}, nullptr, small_files, "Unable to copy data from table: "},
  };
  for (const safety_case& c : cases) {
    std::ofstream(db() / "stopped_cleanly") << "mark";
    const auto before = snapshot(db());
    std::unique_ptr<TableHolder> holder;
    if (c.held) {
      holder = std::make_unique<TableHolder>(table(c.held));
      ASSERT_TRUE(holder->opened()) << c.name;
    }
    ProcessResult r = tovel(c.words, c.before);
    holder.reset();
    EXPECT_TRUE(contains(r.out, c.line)) << c.name << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, "Database upgrade did not succeed. No files have been changed.\n")) << r.out;
    EXPECT_TRUE(r.out.size() >= 8 && r.out.substr(r.out.size() - 8) == "Failed!\n") << c.name << "\n" << r.out;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_TRUE(snapshot(db()) == before) << c.name;
    // A failed run leaves no clean-stop mark: the next start checks every table.
    EXPECT_FALSE(fs::exists(db() / "stopped_cleanly")) << c.name;
  }
}

// Older installations had no subtopic table: a missing one is made empty, a
// damaged one stops the upgrade like any other table.
TEST_F(DbCommands, ASubtopicTableIsMadeEmptyOnlyWhenItsFileIsMissing) {
  struct {
    const char* name;
    bool damaged;
    int status;
  } cases[] = {{"missing", false, 0}, {"damaged", true, 1}};
  for (const auto& c : cases) {
    make_database();
    fs::remove(table("subtopic") + ".dbf");
    fs::remove(table("subtopic") + ".cdx");
    if (c.damaged) std::ofstream(table("subtopic") + ".dbf") << std::string(700, '\x7f');
    const auto before = snapshot(db());
    ProcessResult r = tovel({"dbupgrade1"});
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
    if (c.damaged) {
      EXPECT_TRUE(contains(r.out, "Unable to copy data from table: " + table("subtopic") + "\n")) << r.out;
      EXPECT_TRUE(snapshot(db()) == before) << c.name;
    } else {
      EXPECT_TRUE(contains(r.out, "\nDone.\n")) << r.out;
      EXPECT_TRUE(contains(table_counts(), "subtopic 0\n")) << c.name;
    }
  }
}

TEST_F(DbCommands, FastPackRebuildsOnlyTheQueuesAndDropsTheirFinishedRows) {
  make_database();
  append_rows("outmail", {{{"STATUS", "done"}}, {{"STATUS", "retry"}}, {{"STATUS", "new"}}});
  append_rows("inmail", {{{"STATUS", "done"}}, {{"STATUS", "working"}}});
  const auto before = snapshot(db());
  ProcessResult r = tovel({"dbfastpack"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Compressing essential database tables.\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\rYour old files are backed up here: " + program() + "dbup/\nDone.\n")) << r.out;
  const std::string counts = table_counts();
  EXPECT_TRUE(contains(counts, "outmail 2\n") && contains(counts, "inmail 1\n")) << counts;
  const auto after = snapshot(db());
  for (const auto& [file, bytes] : before) {
    const bool queue = file.rfind("inmail", 0) == 0 || file.rfind("outmail", 0) == 0;
    if (!queue) EXPECT_EQ(after.at(file), bytes) << file;
  }
  // The old queue files are kept in the upgrade directory.
  EXPECT_EQ(snapshot(dir_.path() / "dbup").at("outmail.dbf"), before.at("outmail.dbf"));
  EXPECT_TRUE(snapshot(dir_.path() / "dbbackup").empty());
}

TEST_F(DbCommands, UpgradeFieldsAppliesTheFixUpsDueForTheStoredVersion) {
  make_database();
  append_rows("lists", {{{"NAME", "zero"}, {"CLEANUNSUB", "0"}}, {{"NAME", "ten"}, {"CLEANUNSUB", "10"}}});
  append_rows("outmail", {{{"STATUS", "transient"}, {"MESSAGEID", "5"}}});
  struct {
    const char* version;
    const char* zero_list_days;
  } cases[] = {{"39999", "0"}, {"34999", "35"}};
  for (const auto& c : cases) {
    set_config("DbVersion", c.version);
    ProcessResult r = tovel({"dbupgradefields"});
    EXPECT_EQ(r.out,
              "Upgrading all database fields.\n\rWriting database version information.          \n"
              "\rWrote database version information.        \nDone.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(rows("config"), "KEY=DbVersion\nVALUE=41000\n"));
    const std::string lists = rows("lists");
    EXPECT_TRUE(contains(lists, "NAME=zero\n")) << lists;
    EXPECT_EQ(count_of(lists, "CLEANUNSUB=" + std::string(c.zero_list_days) + "\n"), 1u) << c.version << lists;
    EXPECT_EQ(count_of(lists, "CLEANUNSUB=10\n"), 1u) << lists;
    // The seed rows hold CONFIRM already: DocType is the key, so no second row.
    EXPECT_EQ(count_of(rows("doctypes"), "DOCTYPE=CONFIRM\n"), 1u) << c.version;
    EXPECT_EQ(count_of(rows("outmail"), "STATUS=transient\n"), 0u);
  }
}

TEST_F(DbCommands, StepCommandsReportTheirOutcome) {
  make_database();
  struct {
    std::vector<std::string> words;
    std::string out;
    int status;
  } cases[] = {
      {{"dbupgrade2"},
       "Upgrading all database tables, step 2 of 2.\n\rWriting database version information.          \n"
       "\rWrote database version information.        \nDone.\n",
       0},
      {{"copy2foxpro"},
       "Copying all database tables from SQL to FoxPro.\nError: this command requires SQL to be properly set up.\n"
       "Failed!\n",
       1},
      {{"copy2sql"},
       "Copying all database tables from FoxPro to SQL.\nError: this command requires SQL to be properly "
       "configured.\nFailed!\n",
       1},
  };
  for (const auto& c : cases) {
    ProcessResult r = tovel(c.words);
    EXPECT_EQ(r.out, c.out) << c.words[0];
    EXPECT_EQ(r.status, c.status) << c.words[0];
  }
  set_config("DbVersion", "40000");
  ProcessResult r = tovel({"copy2sql"});
  EXPECT_EQ(r.out,
            "Before copy2sql can proceed, you must run 'tovel dbupgrade' with FoxPro\n"
            "configured as your database to upgrade your databases to this version of\n"
            "Tovel.  You will then be able to run the copy2sql command.\n");
  EXPECT_EQ(r.status, 1);
}

struct check_case {
  const char* word;
  bool dirty;
  std::vector<std::string> lines;  // in this order
  bool advice;
};

const std::string kMessageAdvice = "Duplicate message ids were found. We recommend you shut " + kBrand +
                                   " down and run 'tovel dbmessageidfix'\n";

TEST_F(DbCommands, CheckWordsReportAndFixWordsRepair) {
  const std::vector<check_case> cases = {
      {"dbmessageidcheck", false, {"Checking message table for duplicate message ids.\n", "Done.\n"}, false},
      {"dbmessageidcheck", true,
       {"Checking message table for duplicate message ids.\n",
        "Duplicate message id found, id: '7' subject: 'second' row: '2'\n", kMessageAdvice, "Done.\n"},
       true},
      {"dbmessageidfix", true,
       {"Checking message table for duplicate message ids.\n",
        "Duplicate message id found, id: '7' subject: 'second' row: '2'\n", "Successfully fixed row  '2'",
        "Done.\n"},
       false},
      {"dblistnamecheck", false, {"Checking member table for mixed case list names.\n", "Done.\n"}, false},
      {"dbbadcharcheck", false,
       {"Checking member table for bad characters in email addresses and list names.\n", "Done.\n"}, false},
      {"dbmemberidcheck", false, {"Checking member table for duplicate member ids.\n", "Done.\n"}, false},
      {"dbmemberemailcheck", false,
       {"Checking member table for duplicate email addresses on each list.\n", "Done.\n"}, false},
  };
  for (const check_case& c : cases) {
    make_database();
    if (c.dirty)
      append_rows("messages", {{{"MESSAGEID", "7"}, {"LIST", "a"}, {"HDRSUBJECT", "first"}},
                               {{"MESSAGEID", "7"}, {"LIST", "a"}, {"HDRSUBJECT", "second"}}});
    const auto before = snapshot(db());
    ProcessResult r = tovel({c.word});
    EXPECT_EQ(r.status, 0) << c.word;
    size_t at = 0;
    for (const std::string& line : c.lines) {
      at = r.out.find(line, at);
      EXPECT_NE(at, std::string::npos) << c.word << " lacks " << line << " in\n" << r.out;
    }
    EXPECT_EQ(contains(r.out, "We recommend you shut"), c.advice) << c.word;
    const bool fix = std::string(c.word).find("fix") != std::string::npos;
    if (!fix) EXPECT_TRUE(snapshot(db()) == before) << c.word << " changed the database";
    if (fix) EXPECT_FALSE(contains(tovel({"dbmessageidcheck"}).out, "Duplicate")) << c.word;
  }
}

// With a list word only that list's rows are checked (and, by the fix word,
// repaired); without one every list's.
TEST_F(DbCommands, DuplicateAddressCheckKeepsToTheListItWasGiven) {
  make_database();
  std::vector<std::map<std::string, std::string>> members;
  for (const char* list : {"mylist", "other"})
    for (const char* id : {"1", "2"})
      members.push_back({{"MEMBERID", std::string(list) == "mylist" ? id : std::string("1") + id},
                         {"EMAILADDR", "ann@example.org"}, {"LIST", list}, {"MEMBERTYPE", "normal"}});
  append_rows("members", members);
  struct {
    std::vector<std::string> words;
    const char* progress;
    bool mylist, other;
  } cases[] = {
      {{"dbmemberemailcheck", "MyList"}, "Checking member table for duplicate email addresses on list: mylist\n", true,
       false},
      {{"dbmemberemailcheck"}, "Checking member table for duplicate email addresses on each list.\n", true, true},
  };
  for (const auto& c : cases) {
    ProcessResult r = tovel(c.words);
    EXPECT_EQ(r.out.rfind(c.progress, 0), 0u) << r.out;
    EXPECT_EQ(contains(r.out, "list: 'mylist'"), c.mylist) << r.out;
    EXPECT_EQ(contains(r.out, "list: 'other'"), c.other) << r.out;
    EXPECT_TRUE(contains(r.out, "Duplicate member email addresses were found. We recommend you shut " + kBrand +
                                    " down and run 'tovel dbmemberemailfix'\nDone.\n"))
        << r.out;
    EXPECT_EQ(r.status, 0);
  }
}

// An old installation's database, written by python3-dbf, upgraded in place.
TEST_F(DbCommands, DbupgradeRepairsAnOldDatabaseAndKeepsItsFiles) {
  ASSERT_EQ(tovel({"dbcreate1"}).status, 0);
  python({kSource + "/tests/app/old_database.py", db().string()});
  const auto old_files = snapshot(db());
  ProcessResult r = tovel({"dbupgrade"});
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* line : {"\nUpgrading Database ...\n\n", "DBUpgrade: performing data integrity checks on pre-v3.5 databases.\n",
                           "DBUpgrade: finished performing data integrity checks.\n",
                           "\rSkipping field 'OLDFLAG' since it is not in the 'members' destination table.\n",
                           "Invalid date found and corrected at row 4, date was: '18991231'\n",
                           "\rYour old files are backed up here: ", "\rWrote database version information.        \n"})
    EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 6), "Done.\n");

  EXPECT_FALSE(contains(table_counts(), "unreadable"));
  const std::string members = rows("members");
  EXPECT_FALSE(contains(members, "OLDFLAG")) << members;
  EXPECT_FALSE(contains(members, "\t")) << members;
  EXPECT_FALSE(contains(members, "1899")) << members;
  EXPECT_FALSE(contains(members, "NOREPRO=None")) << members;
  EXPECT_FALSE(contains(members, "LIST=MyList")) << members;
  const std::string outmail = rows("outmail");
  EXPECT_FALSE(contains(outmail, "STATUS=done") || contains(outmail, "STATUS=transient")) << outmail;
  EXPECT_EQ(count_of(outmail, "STATUS=new\n"), 1u) << outmail;
  EXPECT_EQ(count_of(rows("doctypes"), "DOCTYPE=CONFIRM\n"), 1u);
  EXPECT_TRUE(contains(rows("config"), "KEY=DbVersion\nVALUE=41000\n"));
  const std::string messages = rows("messages");
  EXPECT_EQ(count_of(messages, "MESSAGEID=7\n"), 1u) << messages;
  // The old files are in dbup: those of tables the checks left alone as
  // they were, the repaired members table still with its dropped column.
  const auto kept = snapshot(dir_.path() / "dbup");
  for (const auto& [file, bytes] : old_files) EXPECT_EQ(kept.count(file), 1u) << file;
  for (const char* file : {"outmail.dbf", "doctypes.dbf", "lists.dbf"}) EXPECT_EQ(kept.at(file), old_files.at(file)) << file;
  EXPECT_TRUE(contains(python({kSource + "/tests/data/dbf_rows.py", program() + "dbup/members.dbf"}), "OLDFLAG=x\n"));
}

// Every table file of the database directory (rows, index, memos) by name,
// with its inode: a pack's new file is another inode than the old one.
std::map<std::string, ino_t> table_file_inodes(const fs::path& directory) {
  std::map<std::string, ino_t> files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".dbf" && extension != ".cdx" && extension != ".fpt") continue;
    struct stat status {};
    if (::lstat(entry.path().c_str(), &status) == 0) files[entry.path().filename().string()] = status.st_ino;
  }
  return files;
}

// A dbpack killed inside its swap (stopped by the test build's seam after
// the step given): the next command finishes or puts back the swap, every
// table is then the old one or every one the new, each opens and agrees with
// its index, and the next dbpack works.
TEST_F(DbCommands, APackKilledInsideItsSwapLeavesEveryTableOldOrEveryOneNew) {
  make_database();
  append_rows("inmail", {{{"STATUS", "done"}}, {{"STATUS", "new"}}});
  const auto made = table_file_inodes(db());
  const size_t files_in_db = made.size();
  // The journal; every table file of db/ out, the new table files in; the
  // commit; the old files to dbup/; the journal's removal.
  const unsigned commit = 1 + files_in_db + made.size() + 1, last = commit + files_in_db + 1;
  const unsigned steps[] = {1, 2, unsigned(1 + files_in_db), unsigned(2 + files_in_db), commit - 1, commit, commit + 1,
                            last - 1};
  for (const unsigned step : steps) {
    SCOPED_TRACE("killed after step " + std::to_string(step));
    make_database();
    append_rows("inmail", {{{"STATUS", "done"}}, {{"STATUS", "new"}}});
    const auto before = table_file_inodes(db());
    ::setenv("TOVEL_SWAP_KILL_AFTER_STEP", std::to_string(step).c_str(), 1);
    ProcessResult killed = tovel({"dbpack"});
    ::unsetenv("TOVEL_SWAP_KILL_AFTER_STEP");
    ASSERT_EQ(killed.status, -1) << killed.out;
    ASSERT_TRUE(contains(killed.out, "Moving upgraded files.")) << killed.out;
    EXPECT_FALSE(fs::exists(db() / "stopped_cleanly"));

    const bool new_tables = step >= commit;
    ProcessResult next = tovel({"dbupgradetest"});
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_TRUE(contains(next.out, new_tables ? "Finishing an interrupted move of the database files into: "
                                              : "Putting back the database files of an interrupted move into: "))
        << next.out;
    EXPECT_TRUE(contains(next.out, "dbupgrade will be ok\n")) << next.out;

    const auto after = table_file_inodes(db());
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [file, inode] : before) {
      ASSERT_EQ(after.count(file), 1u) << file << " is missing";
      if (new_tables)
        EXPECT_NE(after.at(file), inode) << file << " is still the old file";
      else
        EXPECT_EQ(after.at(file), inode) << file << " is not the old file";
    }
    for (const auto& [file, inode] : after) {
      if (fs::path(file).extension() != ".dbf") continue;
      xbase::Table t;
      ASSERT_EQ(t.open((db() / file).string(), xbase::OpenMode::exclusive), xbase::Status::ok) << file;
      std::vector<xbase::TagRepair> repaired;
      EXPECT_EQ(xbase::repair_index(t, repaired), xbase::Status::ok) << file;
      EXPECT_TRUE(repaired.empty()) << file << ": " << repaired.front().tag << " " << repaired.front().problem;
    }
    EXPECT_TRUE(contains(table_counts(), new_tables ? "inmail 1\n" : "inmail 2\n"));
    EXPECT_TRUE(snapshot(dir_.path() / "dbbackup").empty());

    ProcessResult again = tovel({"dbpack"});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(again.out.size() >= 6 && again.out.substr(again.out.size() - 6) == "Done.\n") << again.out;
    // Every table rebuilt whole: the mark is back, and neither it nor the
    // lock file moved with the table files.
    EXPECT_TRUE(fs::exists(db() / "stopped_cleanly"));
    EXPECT_TRUE(fs::exists(db() / "tovel.lock"));
    EXPECT_FALSE(fs::exists(dir_.path() / "dbup" / "stopped_cleanly"));
  }
}

// A dbpack whose swap fails at a step (the test build's seam): before the
// commit every file is put back, "Failed!" and status 1; after it the pack
// has succeeded, and the next command moves the old files the rest of the way.
TEST_F(DbCommands, APackWhoseSwapFailsPutsEveryFileBackOrFinishes) {
  make_database();
  const size_t files_in_db = table_file_inodes(db()).size();
  const unsigned commit = 1 + files_in_db + files_in_db + 1;
  struct {
    unsigned step;
    int status;
  } cases[] = {{1, 1}, {3, 1}, {commit - 1, 1}, {commit, 0}, {commit + 2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("failed after step " + std::to_string(c.step));
    make_database();
    const auto before = snapshot(db());
    const auto inodes_before = table_file_inodes(db());
    ::setenv("TOVEL_SWAP_FAIL_AFTER_STEP", std::to_string(c.step).c_str(), 1);
    ProcessResult r = tovel({"dbpack"});
    ::unsetenv("TOVEL_SWAP_FAIL_AFTER_STEP");
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.status == 1) {
      EXPECT_TRUE(contains(r.out, "Unable to move the upgraded files into: " + program() +
                                      "db/\nDatabase upgrade did not succeed. No files have been changed.\n"))
          << r.out;
      EXPECT_TRUE(r.out.size() >= 8 && r.out.substr(r.out.size() - 8) == "Failed!\n") << r.out;
      EXPECT_TRUE(snapshot(db()) == before);
      EXPECT_TRUE(table_file_inodes(db()) == inodes_before);
      EXPECT_TRUE(snapshot(dir_.path() / "dbbackup").empty());
      continue;
    }
    EXPECT_TRUE(contains(r.out, "The old files could not all be moved to: " + program() + "dbup/")) << r.out;
    EXPECT_TRUE(r.out.size() >= 6 && r.out.substr(r.out.size() - 6) == "Done.\n") << r.out;
    for (const auto& [file, inode] : table_file_inodes(db())) EXPECT_NE(inodes_before.at(file), inode) << file;
    ProcessResult next = tovel({"dbupgradetest"});
    EXPECT_TRUE(contains(next.out, "Finishing an interrupted move of the database files into: ")) << next.out;
    EXPECT_EQ(snapshot(dir_.path() / "dbup"), before);
    EXPECT_TRUE(snapshot(dir_.path() / "dbbackup").empty());
  }
}

// A table whose index or memo file is gone cannot be read: the start names
// the missing files before it asks for dbupgrade, which rebuilds an index.
TEST_F(DbCommands, AStartNamesMissingIndexAndMemoFilesAndDbupgradeRebuildsAnIndex) {
  make_database();
  fs::remove(table("config") + ".cdx");
  fs::remove(table("members") + ".fpt");
  ProcessResult r = tovel({"start"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "Tovel was unable to open these database files:\n\n" + table("config") + ".cdx\n" +
                                  table("members") + ".fpt\n\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "Please run 'tovel dbupgrade' to upgrade your databases to this version of " + kBrand +
                                  "\n"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "is now running")) << r.out;

  make_database();
  fs::remove(table("config") + ".cdx");
  ProcessResult upgrade = tovel({"dbupgrade"});
  EXPECT_EQ(upgrade.status, 0) << upgrade.out;
  EXPECT_TRUE(fs::exists(table("config") + ".cdx"));
  EXPECT_TRUE(contains(rows("config"), "KEY=DbVersion\nVALUE=41000\n"));
}

}  // namespace
