/*
 * Turns the program's arguments into one exit result. RunCommandLine passes each argument through
 * ApplyOption, which looks it up in the options() table and removes it on a match; the words left
 * go to RunCommand. That claims the database for the command, lets RunClaimedCommand dispatch it,
 * and releases the claim afterwards. Option effects land in the members inherited from
 * tovel_RunSwitches and in process-wide flags, so the whole option pass has to finish before the
 * command starts. Dispatch tries the built-in words first, then the administrative commands, then
 * the platform's own.
 */
#include "app/commandline.h"

#include <functional>
#include <vector>

#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/global.h"
#include "foundation/host.h"
#include "foundation/platform.h"
#include "foundation/display.h"
#include "foundation/semaphores.h"
#include "foundation/program_identity.h"
#include "foundation/vocab.h"
#include "dns/switches.h"
#include "data/brand.h"
#include "outgoing/switches.h"
#include "wcp/wcp_server.h"
#include "app/commands.h"
#include "db/ownership.h"

// Starts null. Constructing a tovel_CommandLine sets RunSwitches, not this pointer.
tovel_CommandLine* CommandLine = nullptr;

namespace {

// One row of the option table: the word to match, the text to announce and the effect to apply.
struct Option {
  // A reference into the vocabulary, not a copy, so the string it names must outlive the table.
  const std::string& word;
  // The message shown when the option is taken; empty shows nothing.
  std::function<std::string()> message;
  // Receives the command line being parsed, so a row can set its members; rows that touch only
  // process-wide flags ignore the argument.
  std::function<void(tovel_CommandLine&)> apply;
};

// The lambda keeps the pointer, not the characters, so pass string literals only. A message that
// depends on run-time data, such as the brand name in 'nowcp', needs its own lambda.
std::function<std::string()> text(const char* message) {
  return [message] { return std::string(message); };
}

// For options that set no switch here. Their row still takes the word out of the list, so it
// cannot be mistaken for the command or one of its values.
void nothing(tovel_CommandLine&) {}

// Clears the six service switches for 'minimal'. No option sets one of them back to 1, so the
// order of words on the command line does not matter here.
void all_services_off(tovel_CommandLine& line) {
  line.runWcpServer = line.runIncoming = line.runIndexer = 0;
  line.runSmtpServer = line.runNntpServer = line.runScheduler = 0;
}

// In the order in which they are tested.
const std::vector<Option>& options() {
  // Built on the first call and shared from then on, so the vocabulary strings must exist by that
  // time. Options that set the same flag override each other in command-line order, not table
  // order: "start relock norelock" ends with use_relock false.
  static const std::vector<Option> table = {
      {str.cline.nomail, text("* option 'nomail' selected - no outgoing mail will be sent.\n"),
       [](tovel_CommandLine&) { Global->no_mail = true; }},
      {str.cline.relock, text("* option 'relock' selected - database operations surrender the lock occasionally.\n"),
       [](tovel_CommandLine&) { use_relock = true; }},
      {str.cline.norelock,
       text("* option 'norelock' selected - database operations will not surrender the lock occasionally.\n"),
       [](tovel_CommandLine&) { use_relock = false; }},
      {str.cline.notcpipsend, text("* option 'notcpipsend' selected - outgoing mail sessions will be simulated.\n"), nothing},
      {str.cline.timesmtp, text("* option 'timesmtp' selected - timed progress reporting enabled.\n"),
       [](tovel_CommandLine&) { log_seconds_elapsed_with_log = true; }},
      {str.cline.displaysmtp, text("* option 'displaysmtp' selected - displaying SMTP transactions.\n"),
       [](tovel_CommandLine&) { display_smtp = true; }},
      {str.cline.displaydns, text("* option 'displaydns' selected - displaying DNS debug info.\n"),
       [](tovel_CommandLine&) { display_dns_debug_info = true; }},
      {str.cline.noscreen, text(""), [](tovel_CommandLine&) { specific::setDaemonMode(true); }},
      {str.cline.threadtrack, text("* option 'threadtrack' selected - track thread usage.\n"),
       [](tovel_CommandLine&) { SetShouldTrackThreadStat(true); }},
      {str.cline.wcptrace, text("* option 'wcptrace' selected - tracing WCP input/output to screen.\n"),
       [](tovel_CommandLine&) { tvl_WcpServer::ENABLE_WCP_CONSOLE_TRACE = true; }},
      {str.cline.nocheck, text("* option 'nocheck' selected - no checking for TCP/IP conflicts.\n"), nothing},
      {str.cline.morestats,
       text("* option 'morestats' selected - displaying more information in statistics web page.\n"),
       [](tovel_CommandLine& line) { line.moreStats = 1; }},
      {str.cline.diagnose, text("* option 'diagnose' selected - display diagnostic messages on-screen.\n"), nothing},
      {str.cline.nopid, text("* option 'nopid' selected - will not write pid to disk file\n"),
       [](tovel_CommandLine& line) {
         // The choice is recorded twice, in the member and in a global flag; keep the two in step.
         line.noPid = 1;
         no_pid_file = true;
       }},
      {str.cline.nowcp,
       [] { return "* option 'nowcp' selected - no " + Brand::getName() + " Command Protocol.\n"; },
       [](tovel_CommandLine& line) { line.runWcpServer = 0; }},
      {str.cline.noincoming, text("* option 'noincoming' selected - no incoming mail processing.\n"),
       [](tovel_CommandLine& line) { line.runIncoming = 0; }},
      {str.cline.noindexer, text("* option 'noindexer' selected - no full text indexing of messages.\n"),
       [](tovel_CommandLine& line) { line.runIndexer = 0; }},
      {str.cline.showsendloop,
       text("* option 'showsendloop' selected - will display progress of mail sending loop.\n"),
       [](tovel_CommandLine&) { show_send_loop = true; }},
      {str.cline.nosmtpserver, text("* option 'nosmtpserver' selected - not running SMTP mail receiving server.\n"),
       [](tovel_CommandLine& line) { line.runSmtpServer = 0; }},
      {str.cline.nonntpserver, text("* option 'nonntpserver' selected - not running NNTP server.\n"),
       [](tovel_CommandLine& line) { line.runNntpServer = 0; }},
      {str.cline.noscheduler, text("* option 'noscheduler' selected - not running scheduled jobs.\n"),
       [](tovel_CommandLine& line) { line.runScheduler = 0; }},
      {str.cline.mailtest,
       text("* option 'mailtest' selected - running in mail testing mode, not really delivering mail.\n"),
       [](tovel_CommandLine& line) {
         line.mailTest = 1;
         specific::SetEmailTestMode(true);
       }},
      {str.cline.profile, text("* option 'profile' is not available in this version.\n"),
       [](tovel_CommandLine&) { TOVEL_NOTIFY("* option 'profile' is not available in this version.\n"); }},
      {str.cline.errlog, text("* option 'errlog' selected - also sending screen output to STDERR output.\n"),
       [](tovel_CommandLine&) { specific::SetLogToStdErr(true); }},
      {str.cline.minimal, text("* option 'minimal' selected - running with minimal services operational.\n"),
       [](tovel_CommandLine& line) {
         // Outgoing mail is not among the six service switches, so no_mail is set separately, as
         // 'nomail' does.
         all_services_off(line);
         Global->no_mail = true;
       }},
      {str.cline.debug, text("* option 'debug' selected - displaying debugging information to the screen.\n"),
       [](tovel_CommandLine&) { SetShouldDisplayDebugMessages(true); }},
      {str.cline.manycpus,
       text("* option 'manycpus' selected - threads will be scheduled onto processors by the OS.\n"), nothing},
  };
  return table;
}

// Joins the words from index first to the end with blanks: {tovel, start, foo, bar} from 2 gives
// "foo bar". first must not exceed words.size(), or the iterator range is invalid.
std::string join_from(const deqString& words, size_t first) {
  deqString rest(words.begin() + static_cast<std::ptrdiff_t>(first), words.end());
  std::string joined;
  Collapse2String(rest, " ", joined);
  return joined;
}

// Without a command nothing runs, so no PID file is written: only the
// processes that run the server own one.
tovel_result run_no_command(tovel_CommandLine& line) {
  // Prints the same two texts as run_unknown, but a bare program name counts as success.
  DisplayMessage(specific::ProgramVersion());
  line.DisplayShortCommandLineOptions();
  PlatformSpecificTovelServerStartup();
  return tovel_success;
}

// Options are already gone, so a third word is one the table did not know: "tovel start debug foo"
// arrives as {tovel, start, foo} and is refused, naming "foo", before anything is started.
tovel_result run_start(const deqString& words) {
  if (words.size() > 2) {
    DisplayMessage("Unknown start option: " + join_from(words, 2));
    PressEnterToContinue();
    return tovel_failure;
  }
  PlatformSpecificLogProgramStart();
  bool started = specific::Application_Start();
  if (!started) TOVEL_TRACE("Application_Start returned tovel_failure code");
  DisplayMessage("Server exiting normally.");
  return started ? tovel_success : tovel_failure;
}

tovel_result run_version() {
  DisplayMessage(VersionLine());
  return tovel_success;
}

// Having no address is a valid answer, so both outcomes return success.
tovel_result run_gettcpip() {
  std::string address = getFirstTCPIPAddress();
  DisplayMessage(address.empty() ? std::string("This machine appears to have no TCP/IP addresses")
                                 : "The first TCP/IP address on this machine is: " + address);
  return tovel_success;
}

// Last stop of the dispatch. The platform code gets the word first, and when it accepts, its
// result stands. Reading words[1] relies on RunCommandLine having checked for two words; the list
// is lower case, so "FOO" is reported as 'foo'.
tovel_result run_unknown(tovel_CommandLine& line, const deqString& words) {
  tovel_result result = tovel_failure;
  if (PlatformSpecificCommandProcess(words, result)) return result;
  DisplayMessage("\n!!! Unknown option: '" + words[1] + "'\n---\n");
  DisplayMessage(specific::ProgramVersion());
  line.DisplayShortCommandLineOptions();
  return tovel_failure;
}

}  // namespace

// Matches whole words exactly, so the caller must lower the case first. The message is shown
// before the effect is applied. True tells RunCommandLine to drop the word.
bool tovel_CommandLine::ApplyOption(const std::string& lower_word) {
  for (const Option& option : options()) {
    if (lower_word != option.word) continue;
    std::string message = option.message();
    if (!message.empty()) DisplayMessage(message);
    option.apply(*this);
    return true;
  }
  return false;
}

// Example: {tovel, NoMail, Start} applies 'nomail' and leaves words {tovel, start} and typed
// {tovel, Start}.
tovel_result tovel_CommandLine::RunCommandLine(const deqString& arguments) {
  deqString words;
  deqString typed;
  for (const std::string& argument : arguments) {
    std::string lower = ToLowerCase(argument);
    if (ApplyOption(lower)) continue;
    // Both lists grow together, so an index means the same word in each; commands that need the
    // original letter case, such as a password, read typed at the index they checked in words.
    words.push_back(lower);
    typed.push_back(argument);
  }
  // Guards the words[1] accesses further down.
  if (words.size() < 2) return run_no_command(*this);
  return RunCommand(words, typed);
}

// Every command that reads a table first claims the database as it uses it
// (db/ownership.h): a refusal changes nothing, and a command's end lets the
// claim go, the server's excepted, which holds it until the process ends.
tovel_result tovel_CommandLine::RunCommand(const deqString& words, const deqString& typed) {
  const std::string command = ToLowerCase(words[1]);
  bool rebuilds_every_table = false;
  // Also fills rebuilds_every_table, which is needed again at the release.
  const DatabaseUse use = DatabaseUseOf(command, rebuilds_every_table);
  // A refused claim returns before the command runs, and nothing is released.
  if (ClaimDatabase(use, command) != tovel_success) return tovel_failure;
  const tovel_result result = RunClaimedCommand(command, words, typed);
  // Reached after failure as well as success; the release is told which it was.
  ReleaseDatabase(result == tovel_success, rebuilds_every_table);
  return result;
}

// Tests run in order and the first match wins. A word added here that uses tables also needs its
// use reported by DatabaseUseOf, since the claim is made before this runs.
tovel_result tovel_CommandLine::RunClaimedCommand(const std::string& command, const deqString& words,
                                                  const deqString& typed) {
  if (command == str.cline.gettcpip) return run_gettcpip();
  if (command == str.cline.start) return run_start(words);
  if (command == str.cline.version) return run_version();
  if (command == str.cline.help) {
    DisplayCommandLineOptions();
    return tovel_success;
  }
  if (command == str.cline.dbupgrade || command == str.cline.dbupgradetest ||
      command == str.cline.dbpack)
    return DbUpgradeLogic(words);
  tovel_result result = tovel_failure;
  // True means the word was recognised, not that it succeeded; the outcome is in result.
  if (RunAdministrativeCommand(command, words, typed, result)) return result;
  return run_unknown(*this, words);
}
