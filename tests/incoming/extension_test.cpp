// Extension programs against scripts that write down how they were called:
// the id in the placeholder's place or after the text, ExtDir in front, the
// id kept whole for the shell, NoExt, and programs stopped at the bound.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "data/cache.h"
#include "foundation/semaphores.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"
#include "incoming/extension.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

// Reads the file whole and in binary, so line ends are compared as written. A file that cannot be
// opened gives an empty string, which then fails the comparison with the expected text.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is flushed and closed at the end of its statement, so the script is
// complete on disk before it is made executable and run.
void write_script(const fs::path& path, const std::string& text) {
  std::ofstream(path) << "#!/bin/sh\n" << text;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

class ExtensionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The semaphores are made once and kept for later tests, while the cache is new for each test,
    // so no configuration carries over.
    if (Semaphores == nullptr) Semaphores = new tovel_Semaphores;
    Cache = new tovel_Cache;
    // Each script names itself and writes each argument on a line of its own.
    const std::string writer =
        "{ printf 'ran %s\\n' \"$(basename \"$0\")\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; }"
        " > \"$(dirname \"$0\")/args.txt\"\n";
    // Both scripts have the same text and differ in the name they report. That first line is how a
    // test tells that "%DIR%/pre_" and "ext.sh" were joined to pre_ext.sh.
    write_script(dir_.path() / "ext.sh", writer);
    write_script(dir_.path() / "pre_ext.sh", writer);
  }
  void TearDown() override {
    delete Cache;
    Cache = nullptr;
    // The limits are globals that the bound tests shorten, so they go back to their defaults here
    // or later tests would run with a bound of half a second.
    extension_run_limit_ms = kExtensionRunLimit.count();
    extension_kill_grace_ms = kExtensionKillGrace.count();
  }

  void configure(const std::string& key, const std::string& value) { Cache->ConfigMap[key] = value; }
  // %DIR% stands for the test's directory.
  std::string in_dir(std::string text) const {
    // Works on its own copy, so the texts in the case tables keep their %DIR% marks.
    ReplaceString(true, "%DIR%", dir_.path().string(), text, true);
    return text;
  }
  std::string arguments() const { return read_file(dir_.path() / "args.txt"); }

  TempDir dir_;
};

// The directory exists only while a test runs, so the tables hold %DIR% and the test expands it in
// the program, the directory, the id and the expected text.
struct CallCase {
  const char* name;
  const char* program;
  const char* ext_dir;
  const char* id;
  const char* written;
};

// GoogleTest finds this by argument type and prints the case's name instead of the bytes of the
// struct.
void PrintTo(const CallCase& c, std::ostream* out) { *out << c.name; }

class ExtensionCalls : public ExtensionTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(ExtensionCalls, TheProgramGetsItsCommandLine) {
  const CallCase& c = GetParam();
  configure(str.config.ExtDir, in_dir(c.ext_dir));
  // Starts at a value that does not read as a normal exit, so a status left unset fails the check
  // below.
  int status = -1;
  EXPECT_EQ(RunInMailExtension(in_dir(c.program), in_dir(c.id), status), tovel_success);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(arguments(), in_dir(c.written));
  // The file would exist if the shell had run the touch command held in two of the ids.
  EXPECT_FALSE(fs::exists(dir_.path() / "planted"));
}

// The lambda turns each name into part of the test's name, so names must be unique and hold no
// spaces. In the last case the text around the placeholder joins the quoted id: x, the id and y
// arrive as one argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtensionCalls,
    ::testing::Values(
        CallCase{"PlaceholderInLowerCaseBetweenWords", "%DIR%/ext.sh before $messageid after", "", "1234",
                 "ran ext.sh\n[before]\n[1234]\n[after]\n"},
        CallCase{"NoPlaceholderAppendsTheId", "%DIR%/ext.sh one two", "", "1234",
                 "ran ext.sh\n[one]\n[two]\n[1234]\n"},
        CallCase{"OnlyTheFirstPlaceholderIsReplaced", "%DIR%/ext.sh $MessageId '$MESSAGEID'", "", "1234",
                 "ran ext.sh\n[1234]\n[$MESSAGEID]\n"},
        CallCase{"APlaceholderInsideDoubleQuotesGetsTheBareId", "%DIR%/ext.sh \"--id=$MESSAGEID\"", "", "1234",
                 "ran ext.sh\n[--id=1234]\n"},
        CallCase{"ExtDirEndingInASlashNamesTheDirectory", "ext.sh $MESSAGEID", "%DIR%/", "1234",
                 "ran ext.sh\n[1234]\n"},
        CallCase{"ExtDirWithoutASlashRunsTogetherWithTheProgram", "ext.sh", "%DIR%/pre_", "1234",
                 "ran pre_ext.sh\n[1234]\n"},
        // The id is one word for the shell whatever it holds.
        CallCase{"AnIdWithShellCharactersStaysOneArgument", "%DIR%/ext.sh", "", "1; touch %DIR%/planted",
                 "ran ext.sh\n[1; touch %DIR%/planted]\n"},
        CallCase{"APlaceholderIdWithShellCharactersStaysOneArgument", "%DIR%/ext.sh x$MESSAGEIDy", "",
                 "$(touch %DIR%/planted)'", "ran ext.sh\n[x$(touch %DIR%/planted)'y]\n"}),
    [](const testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

// The appended id becomes $0 of the inner shell and does not change its exit. The status is in the
// form wait gives, so the 3 has to be taken out with the macros.
TEST_F(ExtensionTest, TheExitStatusIsTheShellsWaitStatus) {
  int status = -1;
  EXPECT_EQ(RunInMailExtension("sh -c 'exit 3'", "1234", status), tovel_success);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

// The odd starting value shows that the status is untouched, and the absent args.txt that the
// script did not run, although the call reports success.
TEST_F(ExtensionTest, NoExtRunsNothingAndLeavesTheStatusAlone) {
  configure(str.config.NoExt, "T");
  int status = -77;
  EXPECT_EQ(RunInMailExtension(in_dir("%DIR%/ext.sh"), "1234", status), tovel_success);
  EXPECT_EQ(status, -77);
  EXPECT_FALSE(fs::exists(dir_.path() / "args.txt"));
}

// The setting is compared by its exact letter: "t" does not switch extensions off.
TEST_F(ExtensionTest, NoExtOtherThanTRunsTheProgram) {
  configure(str.config.NoExt, "t");
  int status = -77;
  EXPECT_EQ(RunInMailExtension(in_dir("%DIR%/ext.sh"), "1234", status), tovel_success);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(arguments(), "ran ext.sh\n[1234]\n");
}

// A program that outlives the bound is stopped and the run fails; the caller
// is back soon after the bound, with the stopped shell's status.
struct BoundCase {
  const char* name;
  const char* program;
  int run_ms;
  int grace_ms;
  // The caller waits at least this long: the bound, and the grace when TERM is ignored.
  int at_least_ms;
};

void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.name; }

class ExtensionBound : public ExtensionTest, public ::testing::WithParamInterface<BoundCase> {};

// Shortens both limits, runs the program and measures the wait on the steady clock, which changes
// of the system time do not move.
TEST_P(ExtensionBound, IsStoppedAndFails) {
  const BoundCase& c = GetParam();
  extension_run_limit_ms = c.run_ms;
  extension_kill_grace_ms = c.grace_ms;
  int status = -1;
  testing::internal::CaptureStderr();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(RunInMailExtension(in_dir(c.program), "1234", status), tovel_failure);
  const auto waited = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
  const std::string notices = testing::internal::GetCapturedStderr();
  EXPECT_GE(waited.count(), c.at_least_ms);
  // The three extra seconds allow for a slow machine and still end well before the program's sleep
  // of 30 seconds: the limits are 8500 ms and 4200 ms for the two cases.
  EXPECT_LT(waited.count(), c.run_ms + c.grace_ms + 3000);
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_NE(notices.find("Extension stopped after"), std::string::npos) << notices;
  EXPECT_FALSE(fs::exists(dir_.path() / "finished"));
}

// The closing ":" takes the appended id as its argument; otherwise touch would get it as a second
// file name. The first shell ends on TERM, so 500 ms is its least wait. The second ignores TERM
// and also uses up the grace: 500 + 700 = 1200.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtensionBound,
    ::testing::Values(BoundCase{"SleepingPastTheBound", "sleep 30; touch %DIR%/finished; :", 500, 5000, 500},
                      BoundCase{"IgnoringTerm", "trap '' TERM; sleep 30; touch %DIR%/finished; :", 500, 700,
                                1200}),
    [](const testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

// Needs no fixture, as the function gets everything by argument. An empty id becomes '' so that
// the program still receives an argument, and quotes appear only where the id needs them.
TEST(ExtensionCommandLine, IdAndDirectoryPlaces) {
  EXPECT_EQ(ExtensionCommandLine("prog $MESSAGEID x", "12", "/ext/"), "/ext/prog 12 x");
  EXPECT_EQ(ExtensionCommandLine("prog", "12", ""), "prog 12");
  EXPECT_EQ(ExtensionCommandLine("prog", "", ""), "prog ''");
  EXPECT_EQ(ExtensionCommandLine("prog $MESSAGEID", "a b", ""), "prog 'a b'");
}

}  // namespace
