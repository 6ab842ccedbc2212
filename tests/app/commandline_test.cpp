// The command line as the administrator meets it: the built tovel run as a
// child process, with exact output and exit status.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/host_advice.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kBanner = "Tovel Pendrake LINUX version 4.1.2\n";
const std::string kShortHelp =
    "\nTo run in the foreground, type \n\n  tovel start\n\nTo get command-line help, type:\n\n  tovel help\n\n";

// Each test process runs tovel through a link in a program directory of its
// own, which also holds the PID files of the servers it starts (out of
// /var/run): two runs never share a PID file or a database directory, and
// the lock that holds the database of one is not the other's.
class PidDirectory {
 public:
  PidDirectory() {
    char pattern[] = "/tmp/tovel_commandline_pid_XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
    ::setenv("TOVEL_PID_DIR", (path_ + "/").c_str(), 1);
    std::filesystem::create_symlink(std::string(TOVEL_BINARY_DIR) + "/tovel", path_ + "/tovel");
  }
  ~PidDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
const PidDirectory kPidDirectory;
const std::string kTovel = kPidDirectory.path() + "/tovel";

ProcessResult tovel(std::vector<std::string> words) {
  words.insert(words.begin(), kTovel);
  ProcessResult r = RunProcess(words);
  r.out = without_host_advice(r.out);
  r.err = without_host_advice(r.err);
  return r;
}

struct Case {
  std::vector<std::string> words;
  std::string out;
  int status;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << "tovel";
  for (const auto& w : c.words) *os << " " << w;
}

class CommandLineCase : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineCase, ExactOutputAndStatus) {
  const Case& c = GetParam();
  ProcessResult r = tovel(c.words);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Words, CommandLineCase,
    ::testing::Values(
        Case{{}, kBanner + kShortHelp, 0},
        Case{{"nomail"}, "* option 'nomail' selected - no outgoing mail will be sent.\n\n" + kBanner + kShortHelp, 0},
        Case{{"bogus"}, "\n!!! Unknown option: 'bogus'\n---\n\n" + kBanner + kShortHelp, 1},
        Case{{"DbSqlTest"}, "\n!!! Unknown option: 'dbsqltest'\n---\n\n" + kBanner + kShortHelp, 1},
        Case{{"noscreen", "bogus"}, "", 1},
        Case{{"start", "now"}, "Unknown start option: now\n\nPress Enter to continue ...\n", 1},
        Case{{"start", "fulldebug", "NOMAIL"},
             "* option 'nomail' selected - no outgoing mail will be sent.\n\n"
             "Unknown start option: fulldebug\n\nPress Enter to continue ...\n",
             1},
        // The commands that touch the database run in programs directories of
        // their own (db_commands_test); this one touches nothing.
        Case{{"norelock", "relock", "DBREINDEX"},
             "* option 'norelock' selected - database operations will not surrender the lock occasionally.\n\n"
             "* option 'relock' selected - database operations surrender the lock occasionally.\n\n"
             "The 'dbreindex' command has been replaced by newer commands and is now obsolete.\n\n"
             "Please use 'dbupgrade' or 'dbfastpack'.\n\n\n",
             0},
        Case{{"minimal", "nowcp"},
             "* option 'minimal' selected - running with minimal services operational.\n\n"
             "* option 'nowcp' selected - no Tovel Pendrake Command Protocol.\n\n" +
                 kBanner + kShortHelp,
             0}));

// 'A' an upper-case letter, 'a' a lower-case one, '9' a digit, '#' a blank or
// a digit; anything else stands for itself.
bool matches_shape(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (shape[i]) {
      case 'A': if (!std::isupper(static_cast<unsigned char>(c))) return false; break;
      case 'a': if (!std::islower(static_cast<unsigned char>(c))) return false; break;
      case '9': if (!std::isdigit(static_cast<unsigned char>(c))) return false; break;
      case '#': if (c != ' ' && !std::isdigit(static_cast<unsigned char>(c))) return false; break;
      default: if (c != shape[i]) return false;
    }
  }
  return true;
}

TEST(CommandLine, VersionLineCarriesTheBuildStamp) {
  for (auto words : {std::vector<std::string>{"version"}, std::vector<std::string>{"VERSION", "extra"}}) {
    ProcessResult r = tovel(words);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(matches_shape(r.out, "Tovel Pendrake LINUX version 4.1.2 - Aaa #9 9999 99:99:99\n")) << r.out;
  }
}

TEST(CommandLine, AnOptionWordIsAlwaysAnOption) {
  ProcessResult r = tovel({"wcppass", "debug"});
  EXPECT_EQ(r.out.rfind("* option 'debug' selected - displaying debugging information to the screen.\n\n"
                            "You must specify the Password you want after the 'wcppass' command.\n\n"
                            "For example: \"tovel wcppass walnut\"\n"
                            ":: Server exiting normally. (main.cpp ",
                        0),
            0u)
      << r.out;
  EXPECT_EQ(r.status, 1);
}

// What the machine has decides the address; a machine with only 127.0.0.1
// is told so first.
TEST(CommandLine, GettcpipShowsTheFirstAddressOfThisMachine) {
  ProcessResult r = tovel({"gettcpip"});
  const std::regex shown("(You appear to only have a localhost[^]*\n\n)?"
                         "The first TCP/IP address on this machine is: [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\n");
  EXPECT_TRUE(std::regex_match(r.out, shown) || r.out == "This machine appears to have no TCP/IP addresses\n")
      << r.out;
  EXPECT_EQ(r.status, 0);
}

// The build directory holds no database, so the start stops at its file check.
TEST(CommandLine, StartWithoutADatabaseStopsAtTheFileCheck) {
  ProcessResult r = tovel({"Start"});
  EXPECT_EQ(r.out.rfind("Starting: \rTovel was unable to open any of its database files and cannot start.\n", 0), 0u)
      << r.out;
  const std::string end = "An error occurred when doing a file system check.\n\nPress Enter to continue ...\n"
                          "Server exiting normally.\n";
  EXPECT_TRUE(r.out.size() > end.size() && r.out.substr(r.out.size() - end.size()) == end) << r.out;
  EXPECT_EQ(r.status, 1);
}

// The daemon is a child of the tovel that made it; with this process as the
// subreaper it comes back here when that parent ends, and its status shows.
TEST(CommandLine, DaemonStartEndsTheParentAtOnceAndTheDaemonWithItsStartUpResult) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ProcessResult r = tovel({"-BD"});
  EXPECT_EQ(r.status, 0);  // a daemon was made
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  int status = 0;
  pid_t daemon = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((daemon = ::waitpid(-1, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GT(daemon, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);  // no database here: the start fails
  // It wrote its PID file and removed it again on the way out.
  EXPECT_FALSE(std::filesystem::exists(kPidDirectory.path() + "/tovel.pid"));
}

TEST(CommandLine, ErrlogCopiesConsoleOutputToStandardError) {
  ProcessResult r = tovel({"errlog", "bogus"});
  const std::string expected = "* option 'errlog' selected - also sending screen output to STDERR output.\n\n"
                               "\n!!! Unknown option: 'bogus'\n---\n\n" + kBanner + kShortHelp;
  EXPECT_EQ(r.out, expected);
  // The option's own message is shown before the copy is switched on.
  EXPECT_EQ(r.err, expected.substr(expected.find("\n!!!")));
}

TEST(CommandLine, ProfileAddsANotification) {
  ProcessResult r = tovel({"profile"});
  EXPECT_EQ(r.out, "* option 'profile' is not available in this version.\n\n" + kBanner + kShortHelp);
  EXPECT_NE(r.err.find("Notification: "), std::string::npos);
  EXPECT_NE(r.err.find(") * option 'profile' is not available in this version.\n"), std::string::npos);
}

const char kPrompt[] = "-> Press return for more ...";
const std::string kPlatformLines = "\nUnix daemon option:\n\n"
                                   "  nopid           Run, but do not write PID out to file\n"
                                   "  -bd             Run as a background daemon\n";

// The full help after the prompts that end its first two pages.
void expect_paged_help(const std::string& shown) {
  const std::string out = without_host_advice(shown);
  EXPECT_EQ(out.rfind("Command line options are:\n\n  start [options] Run Tovel Pendrake Server in the foreground\n", 0),
            0u);
  // Line 17 and line 34 are each followed by the prompt, and nothing else is.
  const std::string first = "     timesmtp     Run Tovel Pendrake allow timed progress reporting\n" +
                            std::string(kPrompt) + "\nDatabase operations:\n\n";
  const std::string second = "  forward xx yy   Set mail forwarding rule to \"ip-address port\"\n" +
                             std::string(kPrompt) + "  wcp xx          Add IP address to list of approved WCP hosts\n";
  EXPECT_NE(out.find(first), std::string::npos) << out;
  EXPECT_NE(out.find(second), std::string::npos) << out;
  size_t prompts = 0;
  for (size_t at = out.find(kPrompt); at != std::string::npos; at = out.find(kPrompt, at + 1)) ++prompts;
  EXPECT_EQ(prompts, 2u);
  EXPECT_NE(out.find("  maxdns          Sets the maximum number of simultaneous DNS queries\n" + kPlatformLines),
            std::string::npos);
  // Last, what refuses while the server runs.
  EXPECT_NE(out.find(kPlatformLines + "\nWhile the server runs on the database, the database operations refuse "
                                      "(stop it first);\nthe configuration commands and the db...check commands "
                                      "work beside it.\n"),
            std::string::npos)
      << out;
}

// Standard input that is not a terminal shows the same prompts but never
// waits at them: /dev/null, a file with one line end, and a pipe that stays
// open and unwritten.
TEST(Help, FullHelpShowsThePromptsAndWaitsForNothingWithoutATerminal) {
  const std::filesystem::path one_line =
      std::filesystem::temp_directory_path() / ("tovel_help_input_" + std::to_string(::getpid()));
  {
    std::FILE* f = std::fopen(one_line.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("\n", f);
    std::fclose(f);
  }
  int open_pipe[2];
  ASSERT_EQ(::pipe2(open_pipe, O_CLOEXEC), 0);
  for (const std::string& input :
       {std::string("/dev/null"), one_line.string(), "/proc/self/fd/" + std::to_string(open_pipe[0])}) {
    SCOPED_TRACE(input);
    ProcessResult r = RunProcess({kTovel, "help"}, input);
    EXPECT_EQ(r.status, 0);
    expect_paged_help(r.out);
  }
  ::close(open_pipe[0]);
  ::close(open_pipe[1]);
  std::filesystem::remove(one_line);
}

// At a terminal the help waits at each prompt until a line end comes; the
// terminal's end lets it run to its end.
TEST(Help, FullHelpWaitsForEachLineAtATerminal) {
  int in[2], out[2];
  ASSERT_TRUE(OpenTerminal(in[1], in[0]));
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execl(kTovel.c_str(), kTovel.c_str(), "help", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  std::string text;
  // Reads until the text holds `count` prompts or `wait_ms` pass without output.
  const auto read_until = [&](size_t count, int wait_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      size_t prompts = 0;
      for (size_t at = text.find(kPrompt); at != std::string::npos; at = text.find(kPrompt, at + 1)) ++prompts;
      if (prompts >= count || std::chrono::steady_clock::now() > deadline) return;
      pollfd ready{out[0], POLLIN, 0};
      if (::poll(&ready, 1, wait_ms) <= 0) return;
      char buffer[4096];
      const ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got <= 0) return;
      text.append(buffer, static_cast<size_t>(got));
    }
  };
  read_until(1, 30000);
  ASSERT_TRUE(text.size() >= std::strlen(kPrompt) &&
              text.compare(text.size() - std::strlen(kPrompt), std::string::npos, kPrompt) == 0)
      << text;
  // Nothing follows the prompt while no line end has come.
  read_until(2, 300);
  EXPECT_EQ(text.find("Database operations:"), std::string::npos) << text;
  ASSERT_EQ(::write(in[1], "\n", 1), 1);
  read_until(2, 30000);
  EXPECT_NE(text.find("Database operations:"), std::string::npos) << text;
  EXPECT_EQ(text.find("  wcp xx "), std::string::npos) << text;
  // The terminal's end lets it run to its end.
  ::close(in[1]);
  read_until(3, 30000);
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  expect_paged_help(text);
}

TEST(Help, NoscreenShowsNothing) {
  ProcessResult r = tovel({"noscreen", "help"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
}

// The full help pauses after every 17 lines at a terminal.
class TmuxSession {
 public:
  explicit TmuxSession(const std::string& command) {
    name_ = "tovelhelp" + std::to_string(::getpid());
    run(tmux() + " new-session -d -s " + name_ + " -x 200 -y 60 '" + command + "; sleep 30'");
  }
  ~TmuxSession() { run(tmux() + " kill-server 2>/dev/null"); }
  std::string screen() {
    auto file = std::filesystem::temp_directory_path() / (name_ + ".txt");
    run(tmux() + " capture-pane -p -t " + name_ + " > " + file.string());
    std::string text;
    if (FILE* f = std::fopen(file.c_str(), "r")) {
      char buffer[4096];
      size_t got;
      while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
      std::fclose(f);
    }
    std::filesystem::remove(file);
    return text;
  }
  // Waits until the screen shows the text; the bound is generous, since a
  // loaded machine may start tovel and tmux slowly.
  bool wait_for(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void enter() { run(tmux() + " send-keys -t " + name_ + " Enter"); }

 private:
  // A tmux server of the session's own, its socket in a directory of the
  // case's own: never the user's, nor one that another case or run started,
  // nor the shared /tmp/tmux-<uid> directory, which tmux refuses when another
  // user made it (root's run, seen from a user namespace where this user is
  // root).
  std::string tmux() const { return "tmux -S " + (socket_dir_.path() / "socket").string(); }
  static void run(const std::string& command) { [[maybe_unused]] int rc = std::system(command.c_str()); }
  TempDir socket_dir_;
  std::string name_;
};

TEST(Help, PausesAtATerminal) {
  if (std::system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux missing";
  TmuxSession session(kTovel + " help");
  ASSERT_TRUE(session.wait_for("-> Press return for more ..."));
  std::string first = session.screen();
  EXPECT_NE(first.find("timesmtp     Run"), std::string::npos);
  EXPECT_EQ(first.find("Database operations:"), std::string::npos);
  session.enter();
  ASSERT_TRUE(session.wait_for("forward xx yy   Set mail forwarding rule"));
  EXPECT_EQ(session.screen().find("wcp xx          Add IP address"), std::string::npos);
  session.enter();
  ASSERT_TRUE(session.wait_for("-bd             Run as a background daemon"));
}

}  // namespace

namespace {

TEST(Init, FailedStartUpSaysSoAndExitsOne) {
  if (std::system("command -v prlimit >/dev/null") != 0) GTEST_SKIP() << "prlimit missing";
  ProcessResult r = RunProcess({"/usr/bin/prlimit", "--nofile=49:49", kTovel, "version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Platform specific initialization failed.\n\nPress Enter to continue ...\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("Server failed to initialize, and is unable to run.\nProgram exited suddenly\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
