// Byte-exact console, trace, notification and in-place lines, read from the
// two streams of a driver process in each output mode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

// Runs the driver with the given arguments and standard input text.
ProcessResult run_driver(const std::string& arguments, const std::string& input = "") {
  auto in = std::filesystem::temp_directory_path() / ("tovel_output_in_" + std::to_string(getpid()));
  { std::ofstream(in, std::ios::binary) << input; }
  std::vector<std::string> argv{OUTPUT_DRIVER};
  std::istringstream words(arguments);
  for (std::string word; words >> word;) argv.push_back(word);
  ProcessResult got = RunProcess(argv, in.string(), 20);
  std::filesystem::remove(in);
  return got;
}

const std::string kConsoleOut =
    "hello\n\na\r" + std::string(79, ' ') + "\r" + std::string(100, 's') + "\r.x y";

TEST(ConsoleOutput, EachModeSendsTextWhereTheSwitchesSay) {
  const struct {
    const char* flags;
    std::string out, err;
  } modes[] = {
      {"", kConsoleOut, "e\n"},
      {"errlog", kConsoleOut, kConsoleOut + "e\n"},
      {"daemon", "", ""},
      {"daemon errlog", "", ""},
  };
  for (const auto& mode : modes) {
    ProcessResult got = run_driver(std::string("console ") + mode.flags);
    EXPECT_EQ(got.status, 0) << mode.flags;
    EXPECT_EQ(got.out, mode.out) << mode.flags;
    EXPECT_EQ(got.err, mode.err) << mode.flags;
  }
}

TEST(DebugTrace, CutAtThreeThousandWithBaseNameAndLine) {
  ProcessResult got = run_driver("trace");
  EXPECT_EQ(got.out, ":: " + std::string(3000, 'x') + " (some.cpp 42)\n" +
                         ":: two\nlines (plain.cpp 7)\n" + ":: on (output_driver.cpp 300)\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(run_driver("trace daemon").out, "");
  EXPECT_EQ(run_driver("trace errlog").err, got.out);
}

TEST(Notification, OneLineAndFramedMultiLineForms) {
  ProcessResult got = run_driver("notify");
  EXPECT_EQ(got.out, "");
  const std::string stamp = R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)";
  std::regex expected("Notification: " + stamp + R"( - net/x\.cpp\(7\) one line\n)" +
                      "Notification: -------\n" + stamp + R"( - f\.cpp\(9\) two\nlines\n\n\n-------\n)");
  EXPECT_TRUE(std::regex_match(got.err, expected)) << got.err;
  ProcessResult daemon = run_driver("notify daemon errlog");
  EXPECT_EQ(daemon.out + daemon.err, "");
}

TEST(InPlaceLines, AssertionNoticeAndExceptionLinesInEveryMode) {
  const std::string expected =
      "\nAssertion: \"1 == 2\" output_driver.cpp 100\n"
      "\nNotice: output_driver.cpp 102\n"
      "OS_Toolkit exception caught in '\"tovel_Example::run\"'\nkit says no\n"
      "Tovel unknown exception in '\"tovel_Example::run\"'\nexample.cpp 12\n";
  for (const char* flags : {"", "daemon", "daemon errlog"}) {
    ProcessResult got = run_driver(std::string("in_place ") + flags);
    EXPECT_EQ(got.out, "") << flags;
    EXPECT_EQ(got.err, expected) << flags;
  }
}

// At a terminal each wait takes one character of what was typed; "\x04"
// ends the input there.
TEST(WaitForEnter, AtATerminalConsumesOneCharacterPerWait) {
  const struct {
    const char* arguments;
    const char* typed;
    const char* left;
  } cases[] = {
      {"wait2", "abc\nrest\n\x04", "left:c\nrest\n"},
      {"wait1", "\nmore\n\x04", "left:more\n"},
      {"wait3 daemon", "abc\n\x04", "left:abc\n"},  // daemon mode never reads
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{OUTPUT_DRIVER};
    std::istringstream words(c.arguments);
    for (std::string word; words >> word;) argv.push_back(word);
    ProcessResult got = RunAtTerminal(argv, c.typed, 20);
    EXPECT_EQ(got.status, 0) << c.arguments;
    EXPECT_EQ(got.out, c.left) << c.arguments;
  }
}

// Without a terminal nobody can press Enter: no wait reads or blocks, and
// the input is left whole for whoever reads it next.
TEST(WaitForEnter, WithoutATerminalNoWaitReads) {
  for (const char* input : {"abc\nrest", "\n", ""}) {
    ProcessResult got = run_driver("wait3", input);
    EXPECT_EQ(got.status, 0) << input;
    EXPECT_EQ(got.out, std::string("left:") + input) << input;
  }
}

}  // namespace
