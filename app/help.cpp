/*
 * Holds the two help texts and prints them. The short one is a fixed string, shown when no command
 * or an unknown one is given; the full one is built as a list of entries and shown in pages, with
 * a wait for the return key between them. The platform's own text and the note about a running
 * server follow the paged list. The texts are written by hand, so an option or command added
 * elsewhere appears here only when a line is added for it.
 */
#include "app/commandline.h"
#include "foundation/display.h"
#include "foundation/platform.h"
#include "foundation/program_identity.h"
#include "data/brand.h"

namespace {

// Lines shown between two pauses of the full help.
constexpr int kLinesPerPage = 17;

// A pack or a table's re-creation beside a running server would swap away
// rows it has acknowledged: they refuse, and the administrator is told so
// before trying.
constexpr const char* kWhileTheServerRuns =
    "\nWhile the server runs on the database, the database operations refuse (stop it first);\n"
    "the configuration commands and the db...check commands work beside it.";

// Built anew on each call, with the brand name read at that time. Each entry carries its own line
// ends and is the unit that paging counts, so the heading "\nDatabase operations:\n\n" counts as
// one although it fills several screen lines.
deqString full_help_lines() {
  const std::string brand = Brand::getName();
  return {
      "Command line options are:\n\n",
      "  start [options] Run " + brand + " Server in the foreground\n",
      "     debug        Run " + brand + " Server and display debugging information\n",
      "     noscreen     Run " + brand + " with no screen output\n",
      "     nocheck      Run " + brand + " but do not check for TCP/IP conflicts\n",
      "     nomail       Run " + brand + " but do not send any mail\n",
      "     nowcp        Run " + brand + " but do not start WCP protocol\n",
      "     noincoming   Run " + brand + " but do not process incoming mail\n",
      "     noindexer    Run " + brand + " but do not full text index messages\n",
      "     nosmtpserver Run " + brand + " but do not start the SMTP server (mail receiving)\n",
      "     nonntpserver Run " + brand + " but do not start the NNTP server (Usenet News)\n",
      "     noscheduler  Run " + brand + " but do not run any scheduled tasks\n",
      "     mailtest     Run " + brand + " but do not run really deliver mail: test delivery\n",
      "     profile      Run " + brand + " and track internal time spent in each function\n",
      "     displaydns   Run " + brand + " display DNS debug info. Requires 'debug' option also be specified\n",
      "     displaysmtp  Run " + brand + " display SMTP transaction info. Requires 'debug' option also be specified\n",
      "     timesmtp     Run " + brand + " allow timed progress reporting\n",
      "\nDatabase operations:\n\n",
      "  dbcreate xx     Create all database tables, \"admin\" account with password xx\n",
      "  dbinmailcreate  Recreate the incoming mail database table\n",
      "  dblogcreate     Recreate the log database table\n",
      "  dbmoderatecreate Recreate the moderated message database table\n",
      "  dboutmailcreate Recreate the outgoing mail database table\n",
      "  dbpack          Compress all database tables (also fixes & indexes files)\n",
      "  dbfastpack      Compress just the essential database tables\n",
      "  dbupgrade       Upgrade database to current format (also fixes & indexes files)\n",
      "  dbsqltest       Test connecting to the SQL server defined in tovelcfg.txt\n",
      "  copy2foxpro     Create FoxPro tables and copy all SQL data to FoxPro.\n",
      "  copy2sql        Create SQL tables and copy FoxPro data \n",
      "  norecreate      Option for copy2sql prevents recreating existing tables.\n",
      "\nConfiguration:\n\n",
      "  version         Display the " + brand + " Version number\n",
      "  dns xx          Set Domain Name Server\n",
      "  forward xx yy   Set mail forwarding rule to \"ip-address port\"\n",
      "  wcp xx          Add IP address to list of approved WCP hosts\n",
      "  wcppass xx      Redefine WCP password\n",
      "  wcpport xx      Set WCP receiving port\n",
      "  nntpport xx     Set NNTP receiving port\n",
      "  smtpport xx     Set SMTP receiving port\n",
      "  email xx        Set " + brand + " Administrator's email address\n",
      "  tcpip xx yy     Set the TCP/IP addresses " + brand + " should listen to\n",
      "  mailreceive xx  Set the " + brand + " mail receive rule\n",
      "  helotext xx     Set the HELO command text sent during SMTP sessions\n",
      "  gettcpip        Display the first TCP/IP address on this machine\n",
      "  maxperip        Sets the maximum number of outgoing mail connections per IP address\n",
      "  maxdns          Sets the maximum number of simultaneous DNS queries\n",
  };
}

}  // namespace

// The leading std::string makes each + a string concatenation; two bare literals cannot be added.
std::string tovel_CommandLine::getShortCommandLineOptions() {
  return std::string("\nTo run in the foreground, type \n\n") + "  tovel start\n\n" +
         "To get command-line help, type:\n\n" + "  tovel help\n";
}

// Kept apart from the getter so that the text can be had without printing it.
void tovel_CommandLine::DisplayShortCommandLineOptions() { DisplayMessage(getShortCommandLineOptions()); }

void tovel_CommandLine::DisplayCommandLineOptions() {
  // The pause is the same whatever standard input is: a pipe feeds it its
  // line ends, and at the end of input (or from /dev/null) each wait returns
  // at once, so the help always runs to its end.
  int shown = 0;
  // The loop keeps the returned temporary list alive until it ends, so the reference to each line
  // stays valid.
  for (const std::string& line : full_help_lines()) {
    DisplayToCout(line);
    // shown counts the entries already printed on this page, not the current one, hence the minus
    // one: it is 16 when the 17th entry has just been printed. With the present 46 entries the
    // pauses come after entries 17 and 34, and the last 12 run on without one. The test does not
    // look ahead, so a total that is a multiple of 17 would also pause after the final entry.
    if (shown >= kLinesPerPage - 1) {
      DisplayToCout("-> Press return for more ...");
      WaitForCarriageReturn();
      shown = 0;
    } else {
      ++shown;
    }
  }
  // Printed after the loop, so neither this text nor the note below is counted or paused; a long
  // platform text scrolls straight through.
  DisplayMessage(PlatformSpecificCommandLine());
  DisplayMessage(kWhileTheServerRuns);
}
