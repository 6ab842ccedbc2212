/*
 * Exercises the object that derives the program's directories and table paths, and the free
 * functions that check, create, empty, move and exchange table files. The simpler tests work on
 * real files in temporary directories and pin both the answers and the text printed. The swap
 * tests go through SwapDirectoryFiles, which reports its numbered steps to the function pointer
 * swap_step_call; a test hooks in there to count steps, to fail one, or to kill a child process at
 * one. FinishInterruptedSwap then plays the next program start: it reads swap.journal in the
 * scratch directory and either completes the exchange or puts the old files back. Directory
 * contents before and after are compared as maps of names and bytes.
 */
#include "db/filesystem.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <iterator>
#include <map>
#include <regex>

#include <filesystem>
#include <fstream>
#include <set>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Leaves a file of one byte, and cuts an existing file down to that. It does not create
// directories, so the parent has to exist.
void touch(const std::string& path) { std::ofstream(path).put('x'); }

// Directory iteration has no defined order; the sorted set lets tests compare contents by
// equality.
std::set<std::string> names_in(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

// Closes both start-up failure messages, while the report of CheckTableCompanionFiles ends without
// it.
const char* kAdvice =
    "If you are not sure why you are receiving this message, you\n"
    "should contact technical support at https://tovel.example/support\n";

}  // namespace

// One program path as given to init, with the paths expected to come out of it.
struct DirectoryCase {
  const char* program_path;
  const char* program_directory;
  const char* database_directory;
  const char* upgrade_directory;
  const char* backup_directory;
  const char* config_script;
  const char* members_table;
};

TEST(FileSystemInit, DirectoriesComeFromTheProgramsPath) {
  // The program directory is the path up to and including its last slash. A bare "tovel" has none,
  // so that directory and the script's prefix stay empty, yet the data directories still get "./"
  // in front. "/tovel" keeps the root slash.
  const DirectoryCase cases[] = {
      {"/opt/x/tovel", "/opt/x/", "/opt/x/db/", "/opt/x/dbup/", "/opt/x/dbbackup/", "/opt/x/tovelcfg.txt",
       "/opt/x/db/members"},
      {"tovel", "", "./db/", "./dbup/", "./dbbackup/", "tovelcfg.txt", "./db/members"},
      {"./tovel", "./", "./db/", "./dbup/", "./dbbackup/", "./tovelcfg.txt", "./db/members"},
      {"/tovel", "/", "/db/", "/dbup/", "/dbbackup/", "/tovelcfg.txt", "/db/members"},
  };
  for (const DirectoryCase& c : cases) {
    SCOPED_TRACE(c.program_path);
    tovel_File_system files;
    EXPECT_FALSE(files.HasRunInit);
    EXPECT_EQ(files.path_separator, "/");
    EXPECT_EQ(files.init(c.program_path), tovel_success);
    EXPECT_TRUE(files.HasRunInit);
    EXPECT_EQ(files.program_directory, c.program_directory);
    EXPECT_EQ(files.database_directory, c.database_directory);
    EXPECT_EQ(files.upgrade_directory, c.upgrade_directory);
    EXPECT_EQ(files.backup_directory, c.backup_directory);
    EXPECT_EQ(files.config_script_path, c.config_script);
    EXPECT_EQ(files.TablePath("members"), c.members_table);
  }
}

TEST(FileSystemInit, EveryTablePathInTheOrderOfTheTableDefinitions) {
  // The position in this list is the table's index, shared by kTableNames and table_paths, so the
  // order matters and is not alphabetical: "ctrylang" precedes "country", and "moderate" precedes
  // "language".
  const std::vector<std::string> expected = {
      "config", "ctrylang", "country", "docs",    "doctypes", "files",   "filetype", "inmail",
      "moderate", "language", "lists", "log",     "members",  "messages", "outmail", "people",
      "phrases", "respond",  "sites",  "subtopic", "topics",   "words"};
  tovel_File_system files;
  files.init("/opt/x/tovel");
  ASSERT_EQ(kTableNames.size(), expected.size());
  for (size_t table = 0; table < expected.size(); ++table) {
    EXPECT_EQ(kTableNames[table], expected[table]);
    EXPECT_EQ(files.table_paths[table], "/opt/x/db/" + expected[table]);
  }
  // The lookup is exact, in letter case too, and a name it does not know yields an empty path
  // instead of an error.
  EXPECT_EQ(files.TablePath("Members"), "");
  EXPECT_EQ(files.TablePath("nosuch"), "");
}

// Starts each test with an empty db/ under a temporary program directory. The program file itself
// is not created; init works from the path text.
class StartCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_.slashed() + "db");
    files_.init(dir_.slashed() + "tovel");
  }
  // Makes row files for the first tables in index order; kTableCount makes the full set.
  void create_row_files(size_t count) {
    for (size_t table = 0; table < count; ++table) touch(files_.table_paths[table] + ".dbf");
  }
  // Runs the start check and hands back all it printed, so callers compare the complete text and
  // notice any extra output.
  std::string check(tovel_result expected) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(files_.CheckEverythingStartedOK(), expected);
    return testing::internal::GetCapturedStdout();
  }
  TempDir dir_;
  tovel_File_system files_;
};

TEST_F(StartCheck, EveryRowFilePresentStartsSilently) {
  create_row_files(kTableCount);
  EXPECT_EQ(check(tovel_success), "");
}

// Finding no row file at all is told apart from finding some: only here does the message suggest
// 'dbcreate', which makes new database files.
TEST_F(StartCheck, NoRowFileAtAllAdvisesDbcreate) {
  EXPECT_EQ(check(tovel_failure),
            std::string("Tovel was unable to open any of its database files and cannot start.\n\n"
                        "This problem can be caused by:\n"
                        " * Moving the Tovel executable program to a different location.\n"
                        " * An improper installation.\n\n"
                        "If you are sure this is what you want, you can create new database files\n"
                        "by running Tovel with the command 'dbcreate' on its command line.\n\n") +
                kAdvice);
}

TEST_F(StartCheck, SomeRowFilesMissingAreListedInTableNameOrder) {
  touch(files_.TablePath("members") + ".dbf");
  std::string listed;
  // The message lists names alphabetically, not by table index, so the expected text is built from
  // a sorted copy. "country" comes before "ctrylang" here, the reverse of their index order.
  std::set<std::string> sorted(kTableNames.begin(), kTableNames.end());
  for (const std::string& name : sorted)
    if (name != "members") listed += (listed.empty() ? "" : "\n") + dir_.slashed() + "db/" + name + ".dbf";
  EXPECT_EQ(check(tovel_failure), "Tovel was unable to open these database files:\n\n" + listed +
                                      "\n\nTovel cannot start until this problem is corrected.\n\n" + kAdvice);
}

TEST_F(StartCheck, OneMissingRowFileIsTheOnlyOneListed) {
  create_row_files(kTableCount);
  fs::remove(files_.TablePath("words") + ".dbf");
  // An index file beside the absent row file must not make the table count as present.
  touch(files_.TablePath("words") + ".cdx");
  EXPECT_EQ(check(tovel_failure), "Tovel was unable to open these database files:\n\n" + dir_.slashed() +
                                      "db/words.dbf\n\nTovel cannot start until this problem is corrected.\n\n" +
                                      kAdvice);
}

// Each table with its row file and index; the members table's row file says
// it has memo columns (header byte 28, 0x02).
TEST_F(StartCheck, MissingIndexAndMemoFilesAreNamedInTableNameOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> removed;  // files taken away again
    bool with_memo_file;               // members.fpt made
    std::string listed;                // the files named, or "" for none
  } cases[] = {
      {"every file there", {}, true, ""},
      {"a memo file missing", {}, false, "members.fpt"},
      {"two indexes missing", {"words.cdx", "config.cdx"}, true, "config.cdx\nwords.cdx"},
      {"index and memo file", {"members.cdx"}, false, "members.cdx\nmembers.fpt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory is rebuilt for each case, or files made or removed by the case before would
    // carry over.
    fs::remove_all(dir_.slashed() + "db");
    fs::create_directory(dir_.slashed() + "db");
    create_row_files(kTableCount);
    for (const std::string& path : files_.table_paths) touch(path + ".cdx");
    std::string header(32, ' ');
    header[28] = 0x02;
    // Replaces the one-byte file made by touch with a 32-byte header. The other row files stay one
    // byte long and so have no byte 28; no memo file is demanded for them.
    std::ofstream(files_.TablePath("members") + ".dbf", std::ios::binary) << header;
    if (c.with_memo_file) touch(files_.TablePath("members") + ".fpt");
    for (const std::string& name : c.removed) fs::remove(dir_.slashed() + "db/" + name);

    testing::internal::CaptureStdout();
    const tovel_result checked = files_.CheckTableCompanionFiles();
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.listed.empty()) {
      EXPECT_EQ(checked, tovel_success);
      EXPECT_EQ(out, "");
      continue;
    }
    EXPECT_EQ(checked, tovel_failure);
    // Puts the directory before each listed name. "$&" repeats what was matched, so the newlines
    // survive: "config.cdx\nwords.cdx" becomes two full paths on two lines.
    std::string listed = std::regex_replace(c.listed, std::regex("^|\n"), "$&" + dir_.slashed() + "db/");
    EXPECT_EQ(out, "Tovel was unable to open these database files:\n\n" + listed + "\n\n");
  }
}

TEST(ExistenceCheck, AppendsOnlyMissingFilesAndAnswersByTheWholeList) {
  TempDir dir;
  touch(dir.slashed() + "a");
  touch(dir.slashed() + "b");
  std::deque<std::string> missing;
  EXPECT_TRUE(CheckForExistenceAndReadibilityOfFiles({dir.slashed() + "a", dir.slashed() + "b"}, missing));
  EXPECT_TRUE(missing.empty());

  // The answer depends on the list after the call, not just on the files asked about. "a" exists
  // and adds nothing, yet the entry already present makes the result false. A caller can thus
  // gather several checks in one list, but must clear it to start over.
  missing = {"earlier"};
  EXPECT_FALSE(CheckForExistenceAndReadibilityOfFiles({dir.slashed() + "a"}, missing));
  EXPECT_EQ(missing, std::deque<std::string>({"earlier"}));

  missing.clear();
  // Absent files are appended in the order they were asked about, so "c" precedes "d" with the
  // existing "a" skipped.
  EXPECT_FALSE(CheckForExistenceAndReadibilityOfFiles({dir.slashed() + "c", dir.slashed() + "a", dir.slashed() + "d"},
                                                      missing));
  EXPECT_EQ(missing, std::deque<std::string>({dir.slashed() + "c", dir.slashed() + "d"}));
}

TEST(ExistenceCheck, AFileThatCannotBeExaminedCountsAsMissing) {
  // A name of 300 characters exceeds the usual limit of 255, so the query itself fails instead of
  // answering that there is no such file. That error is reported on stderr and the path still
  // lands in the list.
  std::string too_long = "/tmp/" + std::string(300, 'x');
  std::deque<std::string> missing;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(CheckForExistenceAndReadibilityOfFiles({too_long}, missing));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("Tovel caught file system exception: \n"), 0u) << err;
  EXPECT_EQ(missing, std::deque<std::string>({too_long}));
}

TEST(CreateDirectory, CreatesOnceAndFailsWhereItCannot) {
  TempDir dir;
  std::string made = dir.slashed() + "made/";
  EXPECT_TRUE(CreateDirectoryIfNotExists(made));
  EXPECT_TRUE(fs::is_directory(made));
  // A directory that already exists counts as success.
  EXPECT_TRUE(CreateDirectoryIfNotExists(made));

  testing::internal::CaptureStderr();
  // Just the last level is created: with "absent" not there the call fails, and the check at the
  // end confirms that no parent was left behind.
  EXPECT_FALSE(CreateDirectoryIfNotExists(dir.slashed() + "absent/child/"));
  touch(dir.slashed() + "plainfile");
  // A plain file already holding the name is a failure, not an existing directory.
  EXPECT_FALSE(CreateDirectoryIfNotExists(dir.slashed() + "plainfile/"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("Tovel exception report: "), 0u) << err;
  EXPECT_FALSE(fs::exists(dir.slashed() + "absent"));
}

TEST(CleanDirectory, LeavesAnExistingEmptyDirectory) {
  TempDir dir;
  std::string work = dir.slashed() + "dbup/";
  // The directory does not exist yet at this first call, which creates it; the later call empties
  // it but keeps it.
  EXPECT_TRUE(MakeDirectoryClean(work));
  EXPECT_TRUE(fs::is_directory(work));
  touch(work + "members.dbf");
  touch(work + "members.cdx");
  EXPECT_TRUE(MakeDirectoryClean(work));
  EXPECT_TRUE(fs::is_directory(work));
  EXPECT_TRUE(names_in(work).empty());
}

TEST(CleanDirectory, ADirectoryThatCannotBeEmptiedReportsFailure) {
  TempDir dir;
  std::string work = dir.slashed() + "dbup/";
  // A subdirectory with contents of its own cannot be removed as a single entry. The cleaning does
  // not descend into it and reports failure.
  fs::create_directories(work + "nested/deeper");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(MakeDirectoryClean(work));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "An error occurred while cleaning directory: " + work + "\n");
}

TEST(MoveFiles, TheFilterPicksFilesByNameWithoutRegardToCase) {
  TempDir dir;
  std::string source = dir.slashed() + "dbup/", target = dir.slashed() + "db/";
  fs::create_directory(source);
  fs::create_directory(target);
  for (const char* name : {"inmail.dbf", "INMAIL.CDX", "inmail.fpt", "members.dbf"}) touch(source + name);
  EXPECT_TRUE(MoveAllFilesFromDirectoryToDirectory(source, target, "inmail"));
  EXPECT_EQ(names_in(target), std::set<std::string>({"inmail.dbf", "INMAIL.CDX", "inmail.fpt"}));
  EXPECT_EQ(names_in(source), std::set<std::string>({"members.dbf"}));
  // The empty filter matches any name, so this call takes the one file the first call left behind.
  EXPECT_TRUE(MoveAllFilesFromDirectoryToDirectory(source, target, ""));
  EXPECT_TRUE(names_in(source).empty());
  EXPECT_EQ(names_in(target).size(), 4u);
}

TEST(MoveFiles, AFailedMoveReportsFailure) {
  TempDir dir;
  std::string source = dir.slashed() + "dbup/";
  fs::create_directory(source);
  touch(source + "members.dbf");
  testing::internal::CaptureStderr();
  // The two calls fail in different places, each with its own report: here the listing works but
  // the move has no target directory, while the next call cannot list its source. The first report
  // is therefore expected at the very start of stderr.
  EXPECT_FALSE(MoveAllFilesFromDirectoryToDirectory(source, dir.slashed() + "absent/", ""));
  EXPECT_FALSE(MoveAllFilesFromDirectoryToDirectory(dir.slashed() + "nosource/", source, ""));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("\nCtable exception: \n"), 0u) << err;
  EXPECT_NE(err.find("\nCtable 2 exception: \n"), std::string::npos) << err;
  EXPECT_TRUE(fs::exists(source + "members.dbf"));
}

TEST(SwapDirectories, ExchangesTheMatchingFilesThroughAnEmptiedScratchDirectory) {
  TempDir dir;
  std::string a = dir.slashed() + "dbup/", b = dir.slashed() + "dbbackup/", c = dir.slashed() + "db/";
  for (const std::string& d : {a, b, c}) fs::create_directory(d);
  std::ofstream(a + "members.dbf") << "new";
  std::ofstream(c + "members.dbf") << "old";
  touch(c + "log.dbf");
  // A leftover in the scratch directory has to vanish before the exchange, or it could be mixed up
  // with the files parked there.
  touch(b + "stale.dbf");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(SwapDirectories(a, b, c, "members"));
  // The carriage return sends the cursor back, so on a terminal the final message overwrites the
  // progress dots.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "...\rMoved upgraded files." + std::string(45, ' ') + "\n");
  std::ifstream now_in_c(c + "members.dbf"), now_in_a(a + "members.dbf");
  std::string in_c, in_a;
  now_in_c >> in_c;
  now_in_a >> in_a;
  EXPECT_EQ(in_c, "new");
  EXPECT_EQ(in_a, "old");
  EXPECT_EQ(names_in(c), std::set<std::string>({"members.dbf", "log.dbf"}));
  EXPECT_TRUE(names_in(b).empty());
}

TEST(SwapDirectories, ADirectoryThatCannotBeListedMovesNothing) {
  TempDir dir;
  std::string a = dir.slashed() + "dbup/", b = dir.slashed() + "dbbackup/", c = dir.slashed() + "absent/";
  fs::create_directory(a);
  touch(a + "members.dbf");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The outcome is rolled_back although nothing had moved: it means that the old state holds, not
  // that files were carried back.
  EXPECT_EQ(SwapDirectoryFiles(a, b, c, {""}), SwapOutcome::rolled_back);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(err.find("\nCtable 2 exception: \n"), std::string::npos) << err;
  EXPECT_TRUE(fs::exists(a + "members.dbf"));
  EXPECT_TRUE(names_in(b).empty());
}

// Old tables in db/, freshly built ones in dbup/: the swap is to leave every
// matching file the old one or every one the new, whatever step it stops at.
class SwapSteps : public ::testing::Test {
 protected:
  using Layout = std::map<std::string, std::map<std::string, std::string>>;

  // The contents record each file's origin, so a layout shows which version lies where. t1 and
  // t2.dbf exist on both sides, fresh.dbf only among the new files, t2.fpt and keep.txt only among
  // the old, and stale.dbf waits in the scratch directory to be cleared. fresh_case calls this
  // again after wiping the directories.
  void SetUp() override {
    for (const std::string* d : {&a_, &b_, &c_}) fs::create_directory(*d);
    for (const char* name : {"t1.dbf", "t1.cdx", "t2.dbf", "fresh.dbf"}) std::ofstream(a_ + name) << "new " << name;
    for (const char* name : {"t1.dbf", "t1.cdx", "t2.dbf", "t2.fpt", "keep.txt"})
      std::ofstream(c_ + name) << "old " << name;
    std::ofstream(b_ + "stale.dbf") << "stale";
  }

  // Maps a directory label to names and bytes. A label appears only once a file is found, so an
  // empty directory has no entry at all, and expected layouts must leave it out as well.
  Layout layout() const {
    Layout files;
    for (const auto& [label, directory] : {std::pair{"A", &a_}, std::pair{"B", &b_}, std::pair{"C", &c_}})
      for (const std::string& name : names_in(*directory)) {
        std::ifstream in(*directory + name);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        files[label][name] = bytes;
      }
    return files;
  }

  // What the swap leaves: the matching files of A and C exchanged, the
  // others where they were, B empty.
  static Layout swapped(const Layout& before, const std::vector<std::string>& filters) {
    // A plain case-sensitive search is enough here, as the fixture's names and filters are all
    // lower case.
    auto matches = [&](const std::string& name) {
      for (const std::string& filter : filters)
        if (name.find(filter) != std::string::npos) return true;
      return false;
    };
    Layout after;
    // Matching names change sides and the rest stay. With the filters "t1" and "fresh", C ends up
    // with the new t1.dbf, t1.cdx and fresh.dbf beside its old t2.dbf, t2.fpt and keep.txt, while
    // A keeps the new t2.dbf and receives the two old t1 files.
    for (const auto& [from, to] : {std::pair{"A", "C"}, std::pair{"C", "A"}}) {
      // at() would throw for a directory that held no files, since such a directory has no entry.
      if (!before.count(from)) continue;
      for (const auto& [name, bytes] : before.at(from)) after[matches(name) ? to : from][name] = bytes;
    }
    return after;
  }

  // Counts a file once even if several filters match it, because the swap moves it once; the step
  // numbers below depend on this.
  static size_t matching(const std::map<std::string, std::string>& files, const std::vector<std::string>& filters) {
    size_t count = 0;
    for (const auto& [name, bytes] : files)
      for (const std::string& filter : filters)
        if (name.find(filter) != std::string::npos) {
          ++count;
          break;
        }
    return count;
  }

  // Both streams are captured and dropped, since the failures provoked here would otherwise fill
  // the test output with reports.
  SwapOutcome swap(const std::vector<std::string>& filters) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    SwapOutcome outcome = SwapDirectoryFiles(a_, b_, c_, filters);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    return outcome;
  }

  struct StepCase {
    Layout old_files;  // as made, less the scratch directory that the swap empties first
    Layout new_files;
    unsigned commit;  // the step that commits the swap
    unsigned last;
  };
  // The directories made anew, and what a swap with the filters leaves.
  StepCase fresh_case(const std::vector<std::string>& filters) {
    // The step tried before may have left files anywhere, so the whole tree is removed and built
    // again.
    fs::remove_all(dir_.path());
    fs::create_directory(dir_.path());
    SetUp();
    const Layout before = layout();
    StepCase c{before, swapped(before, filters), 0, 0};
    c.old_files.erase("B");
    const size_t olds = matching(before.at("C"), filters), news = matching(before.at("A"), filters);
    // Step 1 writes the journal, then one step moves each old file out and one each new file in,
    // and the next commits. After that come one step per old file on its way to A and the removal
    // of the journal. The filters "t1" and "fresh" match 2 old and 3 new files: commit is 7 and
    // last is 10. The empty filter matches 5 and 4, giving 11 and 17.
    c.commit = unsigned(2 + olds + news);
    c.last = unsigned(c.commit + olds + 1);
    return c;
  }

  // Does what the next program start would do. The scratch directory is the only argument, because
  // the journal found there names the other two.
  bool finish() {
    testing::internal::CaptureStdout();
    bool finished = FinishInterruptedSwap(b_);
    testing::internal::GetCapturedStdout();
    return finished;
  }

  // Has to be declared before the three paths: members are initialised in order of declaration,
  // and their initialisers call dir_.slashed().
  TempDir dir_;
  std::string a_ = dir_.slashed() + "dbup/", b_ = dir_.slashed() + "dbbackup/", c_ = dir_.slashed() + "db/";
};

// The hook is a plain function pointer that receives only the step number, so the step to stop at
// has to reach it through a global.
unsigned g_stop_step = 0;
// Answering false tells the swap that this step failed; true lets it go on.
bool fail_at_stop_step(unsigned step) { return step != g_stop_step; }
bool kill_at_stop_step(unsigned step) {
  // SIGKILL cannot be caught, so no destructor or rollback code runs, just as in a sudden death.
  // This hook belongs in a child process, since it ends the process that calls it.
  if (step == g_stop_step) ::raise(SIGKILL);
  return true;
}
// Holds the number of the latest step, which after a complete swap is the total.
unsigned g_steps_seen = 0;
bool count_steps(unsigned step) {
  g_steps_seen = step;
  return true;
}

// Installs a hook for one scope and restores the previous one, even when a failed assertion leaves
// the test early. Otherwise later swaps in this process would go on being stopped.
struct SeamGuard {
  explicit SeamGuard(bool (*call)(unsigned)) : saved(swap_step_call) { swap_step_call = call; }
  ~SeamGuard() { swap_step_call = saved; }
  bool (*saved)(unsigned);
};

// One case moves all the files; the other uses two filters at once and leaves some files in place
// on both sides.
const std::vector<std::vector<std::string>> kFilterCases = {{""}, {"t1", "fresh"}};

TEST_F(SwapSteps, EveryStepIsNumberedFromTheJournalToItsRemoval) {
  const Layout before = layout();
  SeamGuard seam(count_steps);
  g_steps_seen = 0;
  EXPECT_EQ(swap({""}), SwapOutcome::swapped);
  // The journal, 5 old files out, 4 new ones in, the commit, 5 old ones to A,
  // the journal's removal.
  EXPECT_EQ(g_steps_seen, 1u + 5 + 4 + 1 + 5 + 1);
  Layout expected = swapped(before, {""});
  EXPECT_EQ(layout(), expected);
}

TEST_F(SwapSteps, AFailureAtAnyStepLeavesAllOldOrAllNew) {
  for (const std::vector<std::string>& filters : kFilterCases) {
    // The loop has no bound of its own, because the last step is known only once the case is
    // built; it breaks there, after 17 rounds for the first filter case and 10 for the second.
    for (unsigned step = 1;; ++step) {
      SCOPED_TRACE("filter " + filters.front() + ", failed after step " + std::to_string(step));
      const StepCase c = fresh_case(filters);
      SeamGuard seam(fail_at_stop_step);
      g_stop_step = step;
      const SwapOutcome outcome = swap(filters);
      // The commit step itself belongs to the new side: a failure reported there still ends in
      // swapped, since the decision has already been recorded.
      EXPECT_EQ(outcome, step < c.commit ? SwapOutcome::rolled_back : SwapOutcome::swapped);
      // The tables are right at once; what a failure after the commit left
      // undone (old files on their way to A) the next process finishes.
      if (step < c.commit) EXPECT_EQ(layout(), c.old_files);
      // Has to succeed after a rollback too, when nothing is left to finish.
      EXPECT_TRUE(finish());
      EXPECT_EQ(layout(), step < c.commit ? c.old_files : c.new_files);
      EXPECT_FALSE(fs::exists(b_ + "swap.journal"));
      if (step >= c.last) break;
    }
  }
}

TEST_F(SwapSteps, AKillAtAnyStepIsFinishedOrPutBackByTheNextProcess) {
  for (const std::vector<std::string>& filters : kFilterCases) {
    for (unsigned step = 1;; ++step) {
      SCOPED_TRACE("filter " + filters.front() + ", killed after step " + std::to_string(step));
      const StepCase c = fresh_case(filters);
      // The swap runs in a child so that the kill spares the test, while the files it moved remain
      // on disk for the parent to inspect.
      const int status = RunInQuietChild([&] {
        // No SeamGuard is needed: the assignment changes the child's copy of the pointer and dies
        // with it.
        swap_step_call = kill_at_stop_step;
        g_stop_step = step;
        SwapDirectoryFiles(a_, b_, c_, filters);
      });
      // Also proves that the step was reached, as a swap with fewer steps would have let the child
      // exit normally.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      // The layout is not compared before this call, unlike after a reported failure: a killed
      // swap had no chance to roll back, so old and new files may be mixed until now.
      EXPECT_TRUE(finish());
      EXPECT_EQ(layout(), step < c.commit ? c.old_files : c.new_files);
      EXPECT_FALSE(fs::exists(b_ + "swap.journal"));
      // Finishing again finds nothing to do.
      const Layout finished = layout();
      EXPECT_TRUE(finish());
      EXPECT_EQ(layout(), finished);
      if (step >= c.last) break;
    }
  }
}

// The next run may start elsewhere: a swap given relative directories is
// finished from another working directory all the same.
TEST_F(SwapSteps, AJournalOfRelativeDirectoriesIsFinishedFromAnywhere) {
  const StepCase c = fresh_case({""});
  const fs::path before = fs::current_path();
  const int status = RunInQuietChild([&] {
    fs::current_path(dir_.path());
    swap_step_call = kill_at_stop_step;
    // One step past the commit, a single old file has gone to A and the other four still wait in
    // the scratch directory, so finishing has real moves left to make.
    g_stop_step = c.commit + 1;
    SwapDirectoryFiles("dbup/", "dbbackup/", "db/", {""});
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  // From the root, "dbup/" and "db/" no longer lead to the test's directories, so finishing
  // succeeds only if the journal holds full paths.
  fs::current_path("/");
  EXPECT_TRUE(finish());
  fs::current_path(before);
  EXPECT_EQ(layout(), c.new_files);
}

TEST_F(SwapSteps, JournalsThatCannotBeTrusted) {
  const Layout before = layout();
  struct Case {
    const char* name;
    const char* journal;
    bool finished;  // FinishInterruptedSwap's answer
  } cases[] = {
      // A kill while the journal was being written: no file had moved.
      {"cut short", "tovel file swap\nfrom /x/\nscratch /y/\ninto /z/\nfile on t1.dbf\n", true},
      {"not a journal", "something else\n", false},
      {"unknown line", "tovel file swap\nfrom /x/\nmove t1.dbf\nend\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(b_ + "swap.journal") << c.journal;
    // Starts from the full earlier layout, stale.dbf included: neither outcome may clear the
    // scratch directory.
    Layout expected = before;
    if (c.finished) {
      EXPECT_TRUE(finish());
      EXPECT_FALSE(fs::exists(b_ + "swap.journal"));
    } else {
      EXPECT_FALSE(finish());
      // Nothing is touched, and a swap refuses to clean the journal away.
      EXPECT_EQ(swap({""}), SwapOutcome::rolled_back);
      expected["B"]["swap.journal"] = c.journal;
      // The refused journal is taken away by hand, so that the next case starts from the same
      // layout.
      fs::remove(b_ + "swap.journal");
      expected["B"].erase("swap.journal");
    }
    EXPECT_EQ(layout(), expected);
  }
}

TEST(ChangeDirectory, MakesItTheCurrentDirectory) {
  TempDir dir;
  fs::path before = fs::current_path();
  tvl_chdir(dir.slashed());
  EXPECT_EQ(fs::current_path(), dir.path());
  // Changing to a directory that does not exist leaves the current one as it was.
  tvl_chdir(dir.slashed() + "absent/");
  EXPECT_EQ(fs::current_path(), dir.path());
  // The working directory is shared by the whole process, so it is restored before the temporary
  // directory goes away and other tests run.
  fs::current_path(before);
}
