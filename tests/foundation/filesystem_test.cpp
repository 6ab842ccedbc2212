#include "foundation/filesystem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

void touch(const std::string& path) { std::ofstream(path).put('x'); }

std::set<std::string> names_in(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

const char* kAdvice =
    "If you are not sure why you are receiving this message, you\n"
    "should contact technical support at https://tovel.example/support\n";

}  // namespace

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
  EXPECT_EQ(files.TablePath("Members"), "");
  EXPECT_EQ(files.TablePath("nosuch"), "");
}

class StartCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_.slashed() + "db");
    files_.init(dir_.slashed() + "tovel");
  }
  void create_row_files(size_t count) {
    for (size_t table = 0; table < count; ++table) touch(files_.table_paths[table] + ".dbf");
  }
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
  std::set<std::string> sorted(kTableNames.begin(), kTableNames.end());
  for (const std::string& name : sorted)
    if (name != "members") listed += (listed.empty() ? "" : "\n") + dir_.slashed() + "db/" + name + ".dbf";
  EXPECT_EQ(check(tovel_failure), "Tovel was unable to open these database files:\n\n" + listed +
                                      "\n\nTovel cannot start until this problem is corrected.\n\n" + kAdvice);
}

TEST_F(StartCheck, OneMissingRowFileIsTheOnlyOneListed) {
  create_row_files(kTableCount);
  fs::remove(files_.TablePath("words") + ".dbf");
  touch(files_.TablePath("words") + ".cdx");
  EXPECT_EQ(check(tovel_failure), "Tovel was unable to open these database files:\n\n" + dir_.slashed() +
                                      "db/words.dbf\n\nTovel cannot start until this problem is corrected.\n\n" +
                                      kAdvice);
}

TEST(ExistenceCheck, AppendsOnlyMissingFilesAndAnswersByTheWholeList) {
  TempDir dir;
  touch(dir.slashed() + "a");
  touch(dir.slashed() + "b");
  std::deque<std::string> missing;
  EXPECT_TRUE(CheckForExistenceAndReadibilityOfFiles({dir.slashed() + "a", dir.slashed() + "b"}, missing));
  EXPECT_TRUE(missing.empty());

  missing = {"earlier"};
  EXPECT_FALSE(CheckForExistenceAndReadibilityOfFiles({dir.slashed() + "a"}, missing));
  EXPECT_EQ(missing, std::deque<std::string>({"earlier"}));

  missing.clear();
  EXPECT_FALSE(CheckForExistenceAndReadibilityOfFiles({dir.slashed() + "c", dir.slashed() + "a", dir.slashed() + "d"},
                                                      missing));
  EXPECT_EQ(missing, std::deque<std::string>({dir.slashed() + "c", dir.slashed() + "d"}));
}

TEST(ExistenceCheck, AFileThatCannotBeExaminedCountsAsMissing) {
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
  EXPECT_TRUE(CreateDirectoryIfNotExists(made));

  testing::internal::CaptureStderr();
  EXPECT_FALSE(CreateDirectoryIfNotExists(dir.slashed() + "absent/child/"));
  touch(dir.slashed() + "plainfile");
  EXPECT_FALSE(CreateDirectoryIfNotExists(dir.slashed() + "plainfile/"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("Tovel exception report: "), 0u) << err;
  EXPECT_FALSE(fs::exists(dir.slashed() + "absent"));
}

TEST(CleanDirectory, LeavesAnExistingEmptyDirectory) {
  TempDir dir;
  std::string work = dir.slashed() + "dbup/";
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
  touch(b + "stale.dbf");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(SwapDirectories(a, b, c, "members"));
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

TEST(SwapDirectories, StopsAtTheFirstMoveThatFails) {
  TempDir dir;
  std::string a = dir.slashed() + "dbup/", b = dir.slashed() + "dbbackup/", c = dir.slashed() + "absent/";
  fs::create_directory(a);
  touch(a + "members.dbf");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(SwapDirectories(a, b, c, ""));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), ".");
  EXPECT_TRUE(fs::exists(b + "members.dbf"));
}

TEST(ChangeDirectory, MakesItTheCurrentDirectory) {
  TempDir dir;
  fs::path before = fs::current_path();
  tvl_chdir(dir.slashed());
  EXPECT_EQ(fs::current_path(), dir.path());
  tvl_chdir(dir.slashed() + "absent/");
  EXPECT_EQ(fs::current_path(), dir.path());
  fs::current_path(before);
}
