/*
 * Checks the platform layer in two ways: through child processes running the driver program, where
 * signals, daemon mode and descriptor limits cannot disturb the test runner, and through direct
 * calls for PID files, spawning, sockets and fixed texts. A child started by the Driver class
 * writes to a file, and the tests poll that file for a marker such as "ready" before they send a
 * signal, then judge the exit status and the order of the texts. The PID directory is passed in
 * the environment variable TOVEL_PID_DIR, so each such test works in its own temporary directory.
 * Waits on a driver are bounded, so a hang becomes a failed expectation.
 */
#include "foundation/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/display.h"
#include "foundation/platform_socket.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kDriver = PLATFORM_DRIVER;
const std::string kReachableCopy = REACHABLE_COPY;
const std::string kUnprivileged = UNPRIVILEGED;
// Shorter than the 60 s the driver itself allows for a wait, so a test gives up first and the
// driver's own status 3 does not blur the result.
constexpr auto kPatience = 20s;

// A file that does not exist reads as an empty string. The polling loops rely on this, since the
// child may not have created its file yet.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Runs of blanks and line ends as one blank, so that texts compare whatever
// the word wrap did to them.
std::string squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool blank = c == ' ' || c == '\n' || c == '\t';
    // Blanks at the start are dropped, while a run at the end leaves one blank: "\n a\t\tb\n"
    // becomes "a b ". A text to be searched for should therefore not end in a blank.
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// The driver as a child process with its output in a file and the PID file
// in a directory of the test's own.
class Driver {
 public:
  Driver(const TempDir& dir, const std::vector<std::string>& arguments)
      : output_(dir.path() / "out.txt"), pid_dir_(dir.path()) {
    std::vector<std::string> argv = {kDriver};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // putenv keeps the pointer instead of copying the text, so the string has to live until execv.
    // As a local of the constructor, copied into the child by fork, it does.
    std::string env_pid_dir = "TOVEL_PID_DIR=" + pid_dir_.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Standard output and error are duplicates of one open file and share its offset, so neither
      // overwrites the other and the file keeps the order of the writes. The tests compare
      // positions in it.
      int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::putenv(env_pid_dir.data());
      // execv wants an array of pointers ended by a null pointer; these point into argv, which
      // stays unchanged until the call. Should execv return, _exit ends the child without running
      // the test runner's exit handlers or flushing its copied buffers.
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
  }
  // Ends a driver that a failed assertion left running, and reaps it so that no zombie stays.
  // After wait_for_exit has reaped the child, its id may belong to another process, so no signal
  // is sent then.
  ~Driver() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }

  pid_t pid() const { return pid_; }
  std::string output() const { return read_file(output_); }
  fs::path pid_file() const { return pid_dir_ / "tovel.pid"; }

  // Reads the whole file again at each poll, so text written before the call counts as well. To
  // wait for a repeated message, pass the total number of occurrences, not the number of new ones.
  bool wait_for_text(const std::string& text, size_t times = 1) const {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (count_of(output(), text) < times) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // The wait status, or -1 when the driver did not end in time.
  int wait_for_exit() {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    int status = 0;
    // With WNOHANG, waitpid returns 0 as long as the child runs, which keeps the loop going
    // without blocking past the deadline. Reaping discards the status, so ask for it once per
    // ended child.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(10ms);
    }
    reaped_ = true;
    return status;
  }

  bool exited_with(int code) {
    int status = wait_for_exit();
    // The sign is tested first because -1 marks a timeout and is no wait status to decode. Death
    // by a signal also gives false, whatever the code asked for.
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code;
  }

 private:
  fs::path output_;
  fs::path pid_dir_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// The answers to the first, second and third signal, in this order. AfterThreeCtrlC waits for each
// of them before it sends the next signal.
const char* kFirst = "Shutting down as requested by Ctrl-C command.";
const char* kSecond = "Currently shutting down: press Ctrl-C 2 more times to shut down immediately.";
const char* kThird = "Currently shutting down: press Ctrl-C 1 more times to shut down immediately.";

}  // namespace

TEST(Signals, OneCtrlCShutsDownAndRemovesThePidFile) {
  TempDir dir;
  Driver driver(dir, {"serve"});
  ASSERT_TRUE(driver.wait_for_text("ready"));
  // The driver writes its PID file before it prints "ready", so the file can be read here without
  // another wait.
  EXPECT_EQ(read_file(driver.pid_file()), std::to_string(driver.pid()));
  ::kill(driver.pid(), SIGINT);
  EXPECT_TRUE(driver.exited_with(0));
  std::string out = driver.output();
  EXPECT_EQ(count_of(out, kFirst), 1u) << out;
  // The countdown text belongs to the second and later signals; a single one must not produce it.
  EXPECT_EQ(out.find("Currently shutting down"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(driver.pid_file()));
}

// A driver that has taken three Ctrl-C and lingers in its shutdown until
// the release file exists.
class AfterThreeCtrlC : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = std::make_unique<Driver>(dir_, std::vector<std::string>{"serve", release_.string()});
    ASSERT_TRUE(driver_->wait_for_text("ready"));
    // Pending signals of one kind merge into one. Waiting for the answer to each before sending
    // the next makes sure that exactly three are counted.
    for (const char* text : {kFirst, kSecond, kThird}) {
      ::kill(driver_->pid(), SIGINT);
      ASSERT_TRUE(driver_->wait_for_text(text)) << driver_->output();
    }
  }
  TempDir dir_;
  // Its initialiser uses dir_, so it must be declared after it. The driver comes last and is thus
  // destroyed first, which ends the child before its directory object goes.
  fs::path release_ = dir_.path() / "release";
  std::unique_ptr<Driver> driver_;
};

TEST_F(AfterThreeCtrlC, FurtherSignalsEndTheProcessAtOnce) {
  // The fourth restores the default action, silently; one after that ends
  // the process. They are sent until it ends, since signals sent close
  // together may merge into one.
  int status = -1;
  // At most 200 tries of 20 ms, about 4 s, and then the ordinary bounded wait takes over. The
  // status stays negative until waitpid reports this child, so a driver still running cannot be
  // taken for one that ended with 0.
  for (int attempt = 0; attempt < 200 && status < 0; ++attempt) {
    ::kill(driver_->pid(), SIGINT);
    std::this_thread::sleep_for(20ms);
    int got = 0;
    if (::waitpid(driver_->pid(), &got, WNOHANG) == driver_->pid()) status = got;
  }
  if (status < 0) status = driver_->wait_for_exit();
  ASSERT_GE(status, 0);
  // The process must have died of SIGINT itself. An exit with some code would mean that a handler
  // or the normal shutdown ended it.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  std::string out = driver_->output();
  EXPECT_LT(out.find(kFirst), out.find(kSecond));
  EXPECT_LT(out.find(kSecond), out.find(kThird));
  EXPECT_EQ(count_of(out, "Currently shutting down"), 2u) << out;
  // The driver prints "stopped" after its shutdown calls, so its absence shows that the shutdown
  // was cut short.
  EXPECT_EQ(out.find("stopped"), std::string::npos) << out;
}

TEST_F(AfterThreeCtrlC, TheShutdownStillEndsInOrder) {
  // The temporary stream closes the file at the end of the statement. Its existence is what the
  // driver polls for, and its content does not matter.
  std::ofstream(release_).put('x');
  EXPECT_TRUE(driver_->exited_with(0));
  std::string out = driver_->output();
  EXPECT_LT(out.find(kThird), out.find("stopped")) << out;
  EXPECT_FALSE(fs::exists(driver_->pid_file()));
}

TEST(Signals, SigtermCountsLikeCtrlCAndSighupTogglesTheTrace) {
  TempDir dir;
  Driver driver(dir, {"serve"});
  ASSERT_TRUE(driver.wait_for_text("ready"));
  ::kill(driver.pid(), SIGHUP);
  // Waiting for each answer keeps the two SIGHUPs apart; merged into one they would toggle the
  // trace only once.
  ASSERT_TRUE(driver.wait_for_text("Debug mode is now: yes"));
  ::kill(driver.pid(), SIGHUP);
  ASSERT_TRUE(driver.wait_for_text("Debug mode is now: no"));
  ::kill(driver.pid(), SIGTERM);
  EXPECT_TRUE(driver.exited_with(0));
  // The text names Ctrl-C although SIGTERM was sent: both signals give the same first answer.
  EXPECT_EQ(count_of(driver.output(), kFirst), 1u) << driver.output();
}

TEST(Signals, CtrlCIsTakenWhileTheMainThreadIsBusy) {
  TempDir dir;
  Driver driver(dir, {"busy"});
  ASSERT_TRUE(driver.wait_for_text("ready"));
  ::kill(driver.pid(), SIGINT);
  ASSERT_TRUE(driver.wait_for_text(kFirst));
  ASSERT_TRUE(driver.wait_for_text("exit flag=yes")) << driver.output();
  std::string out = driver.output();
  // The driver sleeps 3 s and prints the flag only afterwards. The shutdown text standing before
  // it shows that the signal was handled during the sleep, not once the main thread was free.
  EXPECT_LT(out.find(kFirst), out.find("exit flag=yes"));
  EXPECT_TRUE(driver.exited_with(0));
}

TEST(Signals, CtrlCSentToAWorkerThreadStartsNoShutdown) {
  TempDir dir;
  Driver driver(dir, {"worker"});
  ASSERT_TRUE(driver.wait_for_text("ready"));
  ASSERT_TRUE(driver.wait_for_text("worker thread "));
  std::string out = driver.output();
  size_t at = out.find("worker thread ") + std::strlen("worker thread ");
  // stoi stops at the first character that is no digit, so the rest of the output after the thread
  // id does no harm.
  pid_t worker = std::stoi(out.substr(at));
  // On Linux the main thread's id equals the process id, so a difference proves that the signal
  // below goes to another thread.
  ASSERT_NE(worker, driver.pid());
  // tgkill aims at one thread, whereas kill addresses the process and lets the kernel pick a
  // thread that does not block the signal.
  ASSERT_EQ(::syscall(SYS_tgkill, driver.pid(), worker, SIGINT), 0);
  // The absence of a text cannot be polled for, so a fixed time is given in which it could have
  // appeared.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(driver.output().find(kFirst), std::string::npos) << driver.output();
  ::kill(driver.pid(), SIGTERM);
  EXPECT_TRUE(driver.exited_with(0));
  // One occurrence in all: SIGTERM was counted as the first request, so the SIGINT to the worker
  // left no count behind.
  EXPECT_EQ(count_of(driver.output(), kFirst), 1u) << driver.output();
}

TEST(Signals, SigfpeIsReportedAndEndsTheProcessWithFailure) {
  TempDir dir;
  Driver driver(dir, {"serve"});
  ASSERT_TRUE(driver.wait_for_text("ready"));
  ::kill(driver.pid(), SIGFPE);
  // The process has to exit by itself with status 1; being killed by SIGFPE would make exited_with
  // return false.
  EXPECT_TRUE(driver.exited_with(1));
  EXPECT_EQ(count_of(driver.output(), "Received SIGFPE and recovered\n"), 1u) << driver.output();
}

TEST(Signals, SigpipeIsIgnored) {
  TempDir dir;
  Driver driver(dir, {"serve"});
  ASSERT_TRUE(driver.wait_for_text("ready"));
  ::kill(driver.pid(), SIGPIPE);
  std::this_thread::sleep_for(100ms);
  int status = 0;
  // A result of 0 means that the child is still running. The default action of SIGPIPE would have
  // ended it.
  EXPECT_EQ(::waitpid(driver.pid(), &status, WNOHANG), 0);
  ::kill(driver.pid(), SIGINT);
  EXPECT_TRUE(driver.exited_with(0));
}

// The daemon is no child of this process, so waitpid cannot watch it and /proc is read instead. An
// ended process has no stat file, or shows state Z after its name, as in "1234 (name) Z", until
// its new parent reaps it.
static bool process_gone(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  return stat.empty() || stat.find(") Z") != std::string::npos;
}

TEST(Daemon, LeavesADaemonInAnotherSessionThatWritesAndRemovesThePidFile) {
  TempDir dir;
  Driver driver(dir, {"daemon"});
  ASSERT_TRUE(driver.exited_with(0));
  EXPECT_NE(driver.output().find("parent"), std::string::npos);
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The parent's exit tells nothing about how far the daemon has come, so the PID file is polled
  // until it has content.
  while (read_file(driver.pid_file()).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  std::string text = read_file(driver.pid_file());
  ASSERT_FALSE(text.empty());
  pid_t daemon_pid = std::stoi(text);
  // Turning the number back into text catches what stoi lets pass: "123\n" also parses as 123 but
  // would not compare equal.
  EXPECT_EQ(text, std::to_string(daemon_pid));
  EXPECT_NE(daemon_pid, driver.pid());
  // The empty heading in "sid=" makes ps print the bare number, and stoi skips the blanks before
  // it.
  ProcessResult ps = RunProcess({"/usr/bin/ps", "-o", "sid=", "-p", std::to_string(daemon_pid)});
  // A session id equal to the process id means that the daemon leads its own session, cut off from
  // the terminal session of the tests.
  EXPECT_EQ(std::stoi(ps.out), daemon_pid) << ps.out;
  EXPECT_NE(std::stoi(ps.out), ::getsid(0));

  ::kill(daemon_pid, SIGTERM);
  deadline = std::chrono::steady_clock::now() + kPatience;
  while (!process_gone(daemon_pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(process_gone(daemon_pid));
  EXPECT_FALSE(fs::exists(driver.pid_file()));
  // Daemon mode: nothing of the daemon's reaches the console.
  EXPECT_EQ(driver.output().find("Shutting down"), std::string::npos) << driver.output();
}

struct LimitCase {
  const char* limits;
  const char* expected_line;
  bool warns_too_low;
  bool refused;
};

TEST(DescriptorLimit, RaisedRefusedOrLeftAsTheLimitsAllow) {
  // The limits are given as soft:hard. With 49 the start is refused and with 50 it is allowed;
  // 64:128 is raised to 126 and still draws the warning; 100:256 reaches 256 without one;
  // 1024:4096 stays at 1024.
  const LimitCase cases[] = {
      {"--nofile=49:49", "startup=no limit=49", true, true},
      {"--nofile=50:50", "startup=yes limit=50", true, false},
      {"--nofile=64:128", "startup=yes limit=126", true, false},
      {"--nofile=100:256", "startup=yes limit=256", false, false},
      {"--nofile=1024:4096", "startup=yes limit=1024", false, false},
  };
  const std::string refusal = squeezed(
      "Sorry, this application is unable to start because you only have 49 file descriptors allocated. "
      "\n\nThe Server requires at least 50 file descriptors.\n\nYou can confirm this limitation by using "
      "the \"limit\" command.\n\nOn Solaris systems, you can expand this limit by adding the following 2 "
      "lines to /etc/system:\n\n\tset rlim_fd_max=0x400\n\tset rlim_fd_cur=0x300\n\nYou will need to "
      "reboot your system for this change to take effect.\n\nOn other unix systems, the command 'ulimit "
      "-n 300' will often work, and you can check whether it did by running 'ulimit -a' before running "
      "this program.");
  const std::string too_low =
      "The file descriptor limit is too low: you should raise it before running this program\nor it may "
      "not work correctly under heavy loads.\n";
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.limits);
    // prlimit sets the limits on itself and then becomes the driver, so the test process keeps its
    // own.
    ProcessResult run = RunProcess({"/usr/bin/prlimit", c.limits, kDriver, "startup"});
    // Status 0 is right for the refused case too, because the startup mode reports the outcome in
    // its text and not in its exit code.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.expected_line), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(too_low) != std::string::npos, c.warns_too_low) << run.out;
    EXPECT_EQ(squeezed(run.out).find(refusal) != std::string::npos, c.refused) << run.out;
    EXPECT_EQ(run.out.find("\nPress Enter to continue ...\n") != std::string::npos, c.refused);
  }
}

TEST(DescriptorLimit, AlreadyAboveTheWantedLimitIsLeftAlone) {
  uint32_t before = MaxConnectionsOSAllows();
  // The test needs a limit above 256 to begin with; otherwise it could not tell leaving the limit
  // alone from raising it.
  ASSERT_GT(before, 256u);
  uint32_t obtained = 0;
  EXPECT_TRUE(raise_descriptors(256, obtained));
  EXPECT_EQ(obtained, before);
  EXPECT_EQ(MaxConnectionsOSAllows(), before);
  EXPECT_EQ(GetPlatformStats(), "Available file descriptors: " + std::to_string(before) + "\n");
}

// The driver with the build's libraries it loads, copied where a user
// without root's rights reaches them (tests/support/reachable-copy) whatever
// the modes of the directories the build tree lies in; removed with the
// object.
class ReachableDriver {
 public:
  ReachableDriver() {
    made_ = RunProcess({kReachableCopy, kDriver});
    // The script's output is the directory followed by a line end, which is cut off. If the script
    // fails or prints nothing but a line end, dir_ stays empty, and made() and the destructor go
    // by that.
    if (made_.status == 0 && made_.out.size() > 1 && made_.out.back() == '\n')
      dir_ = made_.out.substr(0, made_.out.size() - 1);
  }
  ~ReachableDriver() {
    // The overload with an error code keeps remove_all from throwing out of a destructor.
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  // Two copies would both remove the same directory, the first one while the other still needs it.
  ReachableDriver(const ReachableDriver&) = delete;
  ReachableDriver& operator=(const ReachableDriver&) = delete;

  bool made() const { return !dir_.empty(); }
  const ProcessResult& making() const { return made_; }
  // The command that runs the copy with the arguments as a user without
  // root's rights (nobody, or the overflow user of a user namespace).
  std::vector<std::string> unprivileged(const std::vector<std::string>& arguments) const {
    // The environment is set through env, after the change of user, so that the loader finds the
    // copied libraries. The program is the driver's file name inside the copy: "/b/driver" with
    // the directory "/t/c" gives "/t/c/driver".
    std::vector<std::string> argv = {kUnprivileged, "/usr/bin/env", "LD_LIBRARY_PATH=" + dir_,
                                     dir_ + "/" + fs::path(kDriver).filename().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

 private:
  ProcessResult made_;
  std::string dir_;
};

TEST(Startup, WarnsWhenNotRunAsRoot) {
  const std::string warning =
      "This program should be run as root.\nError messages after this point are likely due to your not "
      "running as root.\n==========\n\n";
  std::vector<std::string> argv = {kDriver, "startup"};
  std::unique_ptr<ReachableDriver> copy;
  // Run by root, the test has to give up root's rights to see the warning; any other user can
  // start the driver directly.
  if (::getuid() == 0) {
    copy = std::make_unique<ReachableDriver>();
    ASSERT_TRUE(copy->made()) << copy->making().status << " " << copy->making().out << copy->making().err;
    argv = copy->unprivileged({"startup"});
  }
  ProcessResult run = RunProcess(argv);
  // Position 0: the warning must come before all other output, since it explains the errors that
  // may follow it.
  EXPECT_EQ(run.out.find(warning), 0u) << run.out << run.err;
  if (::getuid() == 0) {
    EXPECT_EQ(RunProcess({kDriver, "startup"}).out.find("should be run as root"), std::string::npos);
  }
}

TEST(Spawn, TheProgramStartsWithNoSignalBlocked) {
  TempDir dir;
  // A blocked signal mask survives fork and exec, so a mask left by the server would reach the
  // program. Here grep reads its own status, and sixteen zeros mean that no signal is blocked.
  Driver driver(dir, {"spawn", "grep '^SigBlk' /proc/self/status"});
  EXPECT_TRUE(driver.exited_with(0));
  std::string out = driver.output();
  EXPECT_NE(out.find("SigBlk:\t0000000000000000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ran=yes status=0"), std::string::npos) << out;
}

class PidFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("TOVEL_PID_DIR", dir_.path().c_str(), 1); }
  void TearDown() override {
    // Done while TOVEL_PID_DIR still names the test's directory, because the file name is derived
    // from it. The flag is global and must be reset, or later tests would write no PID file.
    RemovePidFile();
    no_pid_file = false;
    ::unsetenv("TOVEL_PID_DIR");
  }
  fs::path pid_file() const { return dir_.path() / "tovel.pid"; }
  TempDir dir_;
};

TEST_F(PidFileTest, HoldsTheDecimalIdWithoutLineEndAndGoesAtShutdown) {
  EXPECT_EQ(GetPidFileName(), dir_.path().string() + "/tovel.pid");
  EXPECT_TRUE(PlatformSpecificLogProgramStart());
  EXPECT_EQ(read_file(pid_file()), std::to_string(::getpid()));
  EXPECT_TRUE(PlatformSpecificShutdown());
  EXPECT_FALSE(fs::exists(pid_file()));
}

TEST_F(PidFileTest, NopidWritesAndRemovesNothing) {
  no_pid_file = true;
  EXPECT_TRUE(WritePIDToStandardFileForOS());
  EXPECT_FALSE(fs::exists(pid_file()));
  // A file planted by hand shows that RemovePidFile, too, respects the flag: it reports success
  // and leaves the file in place.
  std::ofstream(pid_file()) << "123";
  EXPECT_TRUE(RemovePidFile());
  EXPECT_TRUE(fs::exists(pid_file()));
}

TEST_F(PidFileTest, AProcessThatDidNotWriteItLeavesItAlone) {
  std::ofstream(pid_file()) << "123";
  EXPECT_TRUE(PlatformSpecificShutdown());
  EXPECT_EQ(read_file(pid_file()), "123");
}

TEST(PidFile, DefaultsToVarRun) {
  ::unsetenv("TOVEL_PID_DIR");
  EXPECT_EQ(GetPidFileName(), "/var/run/tovel.pid");
}

class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script_ = dir_.path() / "argv_writer.sh";
    // The first argument names the output file and the rest are appended to it, one bracketed line
    // each, so that an empty argument still shows as "[]". Appending to the .runs file reveals a
    // second run, which overwriting would hide.
    std::ofstream(script_) << "out=$1; shift\n"
                              "echo run >> \"$out.runs\"\n"
                              "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out\"; done\n";
    output_ = dir_.path() / "argv.txt";
  }
  // The paths are joined without quotes into a line the shell splits, so they must contain no
  // blanks.
  std::string command() const { return "/bin/sh " + script_.string() + " " + output_.string(); }
  TempDir dir_;
  fs::path script_, output_;
};

TEST_F(SpawnTest, ArgumentsReachTheProgramIntactAndItRunsOnce) {
  fs::path planted = dir_.path() / "planted";
  // Each command hidden in these arguments would create the planted file if a shell interpreted
  // it. The empty one and the one with a line end check that arguments are neither dropped nor
  // split.
  const std::deque<std::string> arguments = {
      "a; touch " + planted.string(), "$(touch " + planted.string() + ")",
      "it's \"quoted\" `touch " + planted.string() + "`", "", "two  blanks\nand a line"};
  int status = -1;
  ASSERT_TRUE(SpawnProgram(command(), arguments, {}, status));
  EXPECT_EQ(status, 0);
  std::string expected;
  for (const std::string& a : arguments) expected += "[" + a + "]\n";
  EXPECT_EQ(read_file(output_), expected);
  EXPECT_EQ(read_file(output_.string() + ".runs"), "run\n");
  EXPECT_FALSE(fs::exists(planted));
}

TEST_F(SpawnTest, StatusIsTheWaitStatusOfTheCommand) {
  int status = -1;
  // The call returns true although the command fails: the result says that it ran, and the status,
  // still encoded for the WIF macros, says how it ended.
  EXPECT_TRUE(SpawnProgram("exit 3", {}, {}, status));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST_F(SpawnTest, ABoundedRunEndingInTimeIsAnOrdinaryRun) {
  int status = -1;
  // Starts with the opposite of the expected value, so the call must have set it.
  bool stopped = true;
  EXPECT_TRUE(SpawnProgram(command(), {"x"}, {}, status, spawn_bound{10s, 1s}, stopped));
  EXPECT_FALSE(stopped);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(output_), "[x]\n");
}

// What the shell started in the background goes with it at the bound.
TEST_F(SpawnTest, ABoundedRunIsStoppedWithItsWholeProcessGroup) {
  const fs::path late = dir_.path() / "late";
  int status = -1;
  bool stopped = false;
  EXPECT_FALSE(SpawnProgram("(sleep 1; touch " + late.string() + ") & sleep 30", {}, {}, status,
                            spawn_bound{300ms, 2s}, stopped));
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  // The background job would create the file 1 s after its start. The run is stopped after about
  // 300 ms, and 1500 ms more lead well past that moment, so a survivor would have shown itself.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(fs::exists(late));
}

// The descriptors a program lists for itself in `ls -l /proc/self/fd`,
// without the one ls reads that directory through.
std::set<int> listed_descriptors(const std::string& listing) {
  std::set<int> found;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    // The number stands between the last blank before the arrow and the arrow itself: in "10:00 12
    // -> pipe:[7]" the search backwards stops before 12. Lines without an arrow, such as the
    // total, were skipped above.
    const size_t number = line.rfind(' ', arrow - 1) + 1;
    const std::string target = line.substr(arrow + 4);
    // This is the descriptor ls opened to read the directory, whose link leads to /proc/<id>/fd.
    if (target.rfind("/proc/", 0) == 0 && target.size() > 3 && target.substr(target.size() - 3) == "/fd") continue;
    found.insert(std::stoi(line.substr(number, arrow - number)));
  }
  return found;
}

// Descriptors the server left inheritable (a pipe, a socket, one far up)
// never reach a program, bounded or not: it has its standard streams only.
TEST_F(SpawnTest, AProgramGetsOnlyItsStandardStreams) {
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(ends), 0);
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  // F_DUPFD gives the lowest free descriptor from 900 up, so the limit of the test process must
  // lie above that. A cleanup that covers only low numbers would miss this one.
  const int high = ::fcntl(ends[0], F_DUPFD, 900);
  ASSERT_GE(high, 900);
  for (bool bounded : {false, true}) {
    const fs::path listing = dir_.path() / (bounded ? "bounded.txt" : "plain.txt");
    int status = -1;
    bool stopped = false;
    const std::string line = "ls -l /proc/self/fd > " + listing.string() + " 2>&1";
    if (bounded)
      ASSERT_TRUE(SpawnProgram(line, {}, {}, status, spawn_bound{10s, 1s}, stopped));
    else
      ASSERT_TRUE(SpawnProgram(line, {}, {}, status));
    EXPECT_EQ(status, 0) << bounded;
    EXPECT_EQ(listed_descriptors(read_file(listing)), (std::set<int>{0, 1, 2})) << read_file(listing);
  }
  for (int descriptor : {ends[0], ends[1], socket, high}) ::close(descriptor);
}

TEST(SpawnCommandLine, CommandAloneOrFollowedByQuotedArguments) {
  EXPECT_EQ(BuildSpawnCommandLine("prog -x", {}), "prog -x");
  // A single quote cannot stand inside single quotes, so the quoted part is closed, an escaped
  // quote added and a new part opened: it's becomes 'it'\''s'.
  EXPECT_EQ(BuildSpawnCommandLine("prog", {"a b", "it's"}), "prog 'a b' 'it'\\''s'");
  // Without the pair of quotes an empty argument would vanish when the shell splits the line.
  EXPECT_EQ(QuoteForShell(""), "''");
}

TEST(CommandWords, MaxfilesShowsTheLimitOtherWordsAreNotHandled) {
  // Begins as failure, so the success found below must come from the command.
  tovel_result result = tovel_failure;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(PlatformSpecificCommandProcess({"/x/tovel", "maxfiles"}, result));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::to_string(MaxConnectionsOSAllows()) + "\n");
  EXPECT_EQ(result, tovel_success);
  EXPECT_FALSE(PlatformSpecificCommandProcess({"/x/tovel", "start"}, result));
  // The word is matched with its case; false means not handled, which leaves it to the caller.
  EXPECT_FALSE(PlatformSpecificCommandProcess({"/x/tovel", "MAXFILES"}, result));
  EXPECT_FALSE(PlatformSpecificCommandProcess({"/x/tovel"}, result));
}

TEST(Texts, HelpHintAndHooks) {
  EXPECT_EQ(PlatformSpecificCommandLine(),
            "\nUnix daemon option:\n\n  nopid           Run, but do not write PID out to file\n"
            "  -bd             Run as a background daemon");
  EXPECT_EQ(PlatformSpecificCtrlCToExit(), "Hint: press \"Ctrl-C\" if you want to shut down this program.");
  EXPECT_EQ(BuildPlatformSpecificDLLName("wcp"), "libwcp.a");
  EXPECT_EQ(GetPlatformTicks(), 0u);
  EXPECT_EQ(getPID(), ::getpid());
  EXPECT_EQ(is_user_root(), ::getuid() == 0);
  testing::internal::CaptureStdout();
  DisplayMessageAboutIncreasingDescriptors();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Warning: you are out of file descriptors.\n\nPerformance may be very poor until you increase "
            "them. Try lowering the number of mail sends.\n\nAlternatively, you can increase the number of "
            "file descriptors\nfor the Tovel process by using \"ulimit -n XXXX\".\nTo increase the number "
            "of file descriptors for the whole OS,\ntry \"echo 8192 > /proc/sys/fs/file-max\".\n");
}

TEST(SymbolicLink, TrailingSlashesAreRemovedFromTheCallersString) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  struct Case {
    std::string path;
    std::string after;
    bool link;
  };
  const std::string base = dir.path().string();
  // A trailing slash makes the system follow a link to its target, so "link///" is recognised as a
  // link only once the slashes are gone. They are removed for plain and absent paths as well.
  const Case cases[] = {
      {base + "/real///", base + "/real", false},
      {base + "/link///", base + "/link", true},
      {base + "/link", base + "/link", true},
      {base + "/absent/", base + "/absent", false},
  };
  for (Case c : cases) {
    // The call changes its argument, so it gets a copy and c.path keeps the original for the
    // failure message.
    std::string path = c.path;
    EXPECT_EQ(is_symbolic_link(path), c.link) << c.path;
    EXPECT_EQ(path, c.after);
  }
}

class SocketPair : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // A single receive of at most 256 bytes, enough for the short texts sent here; an error or a
  // closed peer gives an empty string.
  std::string receive_all() {
    char buffer[256];
    ssize_t got = socket_recv(fds_[1], buffer, sizeof buffer);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
  }
  int fds_[2];
};

TEST_F(SocketPair, SendAndReceiveOneCallEach) {
  EXPECT_EQ(socket_send(fds_[0], "hello", 5), 5);
  EXPECT_EQ(receive_all(), "hello");
}

TEST_F(SocketPair, ScatterSendWritesTheRunOfBuffersAsked) {
  char a[] = "one ", b[] = "two ", c[] = "three";
  std::vector<ScatterBuffer> buffers = {{a, 4}, {b, 4}, {c, 5}};
  uint32_t sent = 99;
  // Starts at index 1 and takes two buffers, "two " and "three", hence 4 + 5 = 9 bytes.
  EXPECT_TRUE(socket_scatter_send(fds_[0], buffers, 1, 2, sent));
  EXPECT_EQ(sent, 9u);
  EXPECT_EQ(receive_all(), "two three");
}

TEST_F(SocketPair, ScatterSendPastTheEndSendsNothing) {
  char a[] = "one";
  std::vector<ScatterBuffer> buffers = {{a, 3}};
  uint32_t sent = 99;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(socket_scatter_send(fds_[0], buffers, 1, 1, sent));
  // Both calls ask for more than the one buffer there is: 1 + 1 = 2 above, and here SIZE_MAX from
  // index 0. The count is reset from 99 to 0 even though nothing is sent.
  EXPECT_FALSE(socket_scatter_send(fds_[0], buffers, 0, SIZE_MAX, sent));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "Assertion: \"BuffersToSend + BufferIndex <= Buffer.size()\""), 2u) << err;
  EXPECT_EQ(sent, 0u);
}

TEST_F(SocketPair, ScatterSendOnAClosedPeerFailsWithNothingSent) {
  ::signal(SIGPIPE, SIG_IGN);
  ::close(fds_[1]);
  // Puts a fresh socket in place of the closed one, so that TearDown has a valid descriptor to
  // close. SIGPIPE is ignored above because the send would otherwise kill the test process instead
  // of failing with EPIPE.
  fds_[1] = ::socket(AF_UNIX, SOCK_STREAM, 0);
  char a[] = "x";
  std::vector<ScatterBuffer> buffers = {{a, 1}};
  uint32_t sent = 99;
  EXPECT_FALSE(socket_scatter_send(fds_[0], buffers, 0, 1, sent));
  EXPECT_EQ(sent, 0u);
  EXPECT_EQ(getLastSocketError(), EPIPE);
}

TEST_F(SocketPair, NonblockingAndClose) {
  PlatformSpecificNonblocking(fds_[1]);
  EXPECT_NE(::fcntl(fds_[1], F_GETFL) & O_NONBLOCK, 0);
  char buffer[4];
  // Nothing was sent, so a blocking socket would hang here; this one returns at once with EAGAIN.
  EXPECT_EQ(socket_recv(fds_[1], buffer, sizeof buffer), -1);
  EXPECT_EQ(getLastSocketError(), EAGAIN);
  // A duplicate is closed, so the fixture's own descriptor stays open for TearDown. The second
  // close fails because the number is no longer in use.
  int spare = ::dup(fds_[0]);
  EXPECT_TRUE(CloseSocket(spare));
  EXPECT_FALSE(CloseSocket(spare));
}
