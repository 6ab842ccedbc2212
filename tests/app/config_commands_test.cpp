// The configuration-setting commands as the administrator meets them, each
// command as a sequence of runs in one program directory: the exact output
// and exit status of every run and the config rows after it.
#include "config_fixture.h"

namespace {

// One command run and the key's value afterwards (nullopt: no row).
struct Step {
  // The arguments after the program name, one element for each, so the command word itself can be
  // tried in other letter cases ("SMTPPORT"). The elements are never joined or split by a shell:
  // "25 " arrives with its trailing space, and an empty string arrives as an argument of its own.
  std::vector<std::string> words;
  std::string out;
  bool ok;
  std::optional<std::string> value;
};

// The steps of one command in one program directory, so that a refused value
// shows it left the earlier one alone.
struct Sequence {
  // Becomes the last part of the gtest name, so it must be unique within its table and hold only
  // letters, digits and underscores. The key below it is the config row to look for, compared with
  // its exact letter case; it need not resemble the command, as moderatenotification writes
  // "modnotold".
  const char* name;
  std::string key;
  std::vector<Step> steps;
};

// Found by gtest through argument-dependent lookup, so it must stay in the namespace of Sequence.
// Without it a failing test would describe its parameter as a dump of raw bytes.
void PrintTo(const Sequence& sequence, std::ostream* os) { *os << sequence.name; }

// Not the same expectation as "": kNoRow demands that the table has no row, while "" demands a row
// with an empty value, which is what helotext leaves behind when it is given no words.
const std::nullopt_t kNoRow = std::nullopt;

// Strings at namespace scope are initialised in the order of their definitions, and the tables
// copy them, so these constants must stay above kSequences and kRefusals.
const std::string kSmtpUsage = usage("the port number", "smtpport", "25");
// Expected for a missing number and a malformed one alike: "5x" is refused whole and not read as
// 5.
const std::string kMaxDnsUsage = usage("the maximum number of simultaneous DNS queries", "maxdns", "50");
// Signs are refused even where the number would do: "+3" gets this message just as "-1" does,
// while a plain "0" is accepted.
const std::string kMaxPerIpUsage = usage("the maximum number of connections per IP address", "maxperip", "15");
// Written out in full because it has no example line, which usage() would append.
const std::string kAutoEmailUsage = "You must specify either 'yes' or 'no' after the 'autoemail' command.\n";
const std::string kModerateUsage =
    "You must specify either 'old' or 'new' after the 'moderatenotification' command.\n";
// Expected both when the word is missing and when it is given but empty.
const std::string kUrlUsage =
    "You must specify the Web URL 'url' command.\n\nFor example: \"tovel url http://www.example.com/\"\n";
// A note, not a refusal: the success line follows it, the exit status is 0 and "mailhost" is
// stored. Clearing the text with no word at all brings no note.
const std::string kHeloNote =
    "Note: the hostname you specified does not have any period '.' characters in it.\n"
    "Usually a hostname is something like 'mail.example.com'. Make sure that\n"
    "you meant to enter 'mailhost' as the hostname to use in the helotext command.\n";
const std::string kHelo = "Successfully updated SMTP HELO text.\n";
// Ends the messages about entries that are numbers but out of range. Both limits are allowed:
// "6,1440,6" is stored, while "1,1,2,2,4,8" is refused naming 1,1,2,2,4 and not the 8.
const std::string kRetryRange =
    "Each retry delay must be a number of minutes from 6 to 1440 (one day). Nothing was changed.\n";
// Ends the messages about entries that are not plain digits or are empty. Form is judged before
// range: "10,2000,abc" is refused with this text naming only 'abc', though 2000 is out of range
// too.
const std::string kRetryForm =
    "The delays are whole numbers of minutes between single commas, such as 30,120,240. Nothing was changed.\n";

// The refusal of words beyond those a command takes.
std::string too_many(const std::string& word, const std::string& form, bool takes_one = true) {
  // Pass takes_one as false for a command that takes more than one word, such as forward with its
  // address and port; that drops ", which takes one". The form is given with its brackets, so
  // too_many("maxdns", "<number>") ends in "tovel maxdns <number>". The surplus words themselves
  // are not part of the text.
  return "Too many words after the '" + word + "' command" + (takes_one ? ", which takes one" : "") +
         ": nothing was changed. Its form is:\n\n  tovel " + word + " " + form + "\n";
}

// The order of steps within an entry matters, since each value is the state after that run and a
// refused step repeats the one before. For smtpport, "abc" first leaves no row, 65535 is stored,
// five refusals (among them 0 and 65536, just outside the range) keep 65535, and 1 then replaces
// it. The values also pin what is normalised: host names, domains, e-mail and web addresses are
// stored in lower case, rebrand names keep their case, and old and new become T and F.
const Sequence kSequences[] = {
    {"maxdns", "MaxSimultaneousDnsQueries",
     {{{"maxdns"}, kMaxDnsUsage, false, kNoRow},
      {{"maxdns", "50"}, "Successfully updated Max Simultaneous DNS Queries\n", true, "50"},
      {{"maxdns", "5x"}, kMaxDnsUsage, false, "50"}}},
    {"saveintervalnumber", "SaveIntervalNumber",
     {{{"saveintervalnumber", "10000"}, "Successfully updated save interval number\n", true, "10000"},
      {{"saveintervalnumber", "1e4"}, usage("the save interval number", "saveintervalnumber", "10000"), false,
       "10000"}}},
    {"saveintervalpercent", "SaveIntervalPercent",
     {{{"SaveIntervalPercent", "10"}, "Successfully updated save interval percent\n", true, "10"},
      {{"saveintervalpercent"}, usage("the save interval percent", "saveintervalpercent", "10"), false, "10"}}},
    {"maxperip", "MaxConnectionsPerIpAddress",
     {{{"maxperip", "0"}, "Successfully updated Max Connections Per IP Address\n", true, "0"},
      {{"maxperip", "-1"}, kMaxPerIpUsage, false, "0"},
      {{"maxperip", "+3"}, kMaxPerIpUsage, false, "0"}}},
    {"smtpport", "SmtpRecvPort",
     {{{"smtpport", "abc"}, kSmtpUsage, false, kNoRow},
      {{"SMTPPORT", "65535"}, "Successfully updated SMTP port number\n", true, "65535"},
      {{"smtpport", "abc"}, kSmtpUsage, false, "65535"},
      {{"smtpport", "0"}, kSmtpUsage, false, "65535"},
      {{"smtpport", "65536"}, kSmtpUsage, false, "65535"},
      {{"smtpport", "25 "}, kSmtpUsage, false, "65535"},
      {{"smtpport"}, kSmtpUsage, false, "65535"},
      {{"smtpport", "1"}, "Successfully updated SMTP port number\n", true, "1"}}},
    {"nntpport", "NntpRecvPort",
     {{{"nntpport", "nntp"}, usage("the port number", "nntpport", "119"), false, kNoRow},
      {{"nntpport", "119"}, "Successfully updated NNTP port number\n", true, "119"}}},
    {"wcpport", "WcpRecvPort",
     {{{"wcpport", "2020"}, "Successfully updated WCP port number\n", true, "2020"},
      {{"wcpport", "99999999999"}, usage("the port number", "wcpport", "2020"), false, "2020"}}},
    {"wcppass", "WCPPasswd", {{{"wcppass"}, usage("the Password you want", "wcppass", "walnut"), false, kNoRow}}},
    {"helotext", "HeloText",
     {{{"helotext", "mailhost"}, kHeloNote + kHelo, true, "mailhost"},
      {{"helotext", "Mail.Example.COM"}, kHelo, true, "mail.example.com"},
      {{"helotext"}, kHelo, true, ""}}},
    {"mailreceive", "RcvDomains",
     {{{"mailreceive", "Lists.Example.com"}, "Successfully updated mail receive rule\n", true, "lists.example.com"},
      {{"mailreceive"}, "Successfully updated mail receive rule\n", true, ""}}},
    {"retrytiming", "RetryTiming",
     {{{"retrytiming", "10,60,240"}, "Successfully updated retry timing rule\n", true, "10,60,240"},
      {{"retrytiming", "1,1,2,2,4,8"},
       "The retry timing rule '1,1,2,2,4,8' has entries that would not be used: 1,1,2,2,4. " + kRetryRange, false,
       "10,60,240"},
      {{"retrytiming", "10,2000,abc"},
       "The retry timing rule '10,2000,abc' has entries that are not whole numbers of minutes: 'abc'. " + kRetryForm,
       false, "10,60,240"},
      {{"retrytiming", "10,2000"},
       "The retry timing rule '10,2000' has entries that would not be used: 2000. " + kRetryRange, false,
       "10,60,240"},
      {{"retrytiming", "0,30"},
       "The retry timing rule '0,30' would not be used at all: it does not begin with a delay, so the default "
       "schedule 30,120,240,480,960 would stand in for it. " +
           kRetryRange,
       false, "10,60,240"},
      {{"retrytiming", "6,1440,6"}, "Successfully updated retry timing rule\n", true, "6,1440,6"},
      {{"retrytiming"}, "Successfully updated retry timing rule\n", true, ""}}},
    {"rebrandemail", "rebrandemail",
     {{{"rebrandemail", "MyLists"}, "Successfully updated rebrand email address to 'MyLists'\n", true, "MyLists"},
      {{"rebrandemail"}, "Successfully updated rebrand email address to ''\n", true, ""}}},
    {"rebrandname", "rebrandname",
     {{{"rebrandname", "My", "List", "Server"}, "Successfully updated rebrand name to 'My List Server'\n", true,
       "My List Server"},
      {{"rebrandname"}, "Successfully updated rebrand name to ''\n", true, ""}}},
    {"autoemail", "autoemail",
     {{{"autoemail"}, kAutoEmailUsage, false, kNoRow},
      {{"autoemail", "YES"}, "Successfully updated Auto-email setting.\n", true, "yes"},
      {{"autoemail", "maybe"}, kAutoEmailUsage, false, "yes"}}},
    {"moderatenotification", "modnotold",
     {{{"moderatenotification", "old"}, "Successfully updated moderate notification setting.\n", true, "T"},
      {{"moderatenotification", "newest"}, kModerateUsage, false, "T"},
      {{"ModerateNotification", "NEW"}, "Successfully updated moderate notification setting.\n", true, "F"}}},
    {"email", "AdminEmail",
     {{{"email", "List.Admin@Example.COM"}, "Successfully updated Admin Email Address\n", true,
       "list.admin@example.com"},
      {{"email"}, usage("the administrator's e-mail address", "email", "listadmin@example.com"), false,
       "list.admin@example.com"}}},
    // Multi-line values are stored with CR LF line ends, as every memo is.
    {"tcpip", "Bind",
     {{{"tcpip"}, usage("the TCP/IP addresses to listen on and send from", "tcpip", "192.0.2.10 192.0.2.11"), false,
       kNoRow},
      {{"tcpip", "192.0.2.10", "192.0.2.11"}, "Successfully updated tcp/ip addresses to use\n", true,
       "192.0.2.10\r\n192.0.2.11"}}},
    {"dns", "DNSServer",
     {{{"dns"}, usage("the DNS servers to use", "dns", "192.0.2.53 192.0.2.54"), false, kNoRow}}},
    {"url", "Url",
     {{{"url", "HTTP://Lists.Example.com/"}, "Successfully updated Web URL\n", true, "http://lists.example.com/"},
      {{"url"}, kUrlUsage, false, "http://lists.example.com/"},
      {{"url", ""}, kUrlUsage, false, "http://lists.example.com/"}}},
    {"forward", "Forward",
     {{{"forward", "10.0.0.9"},
       "You must specify the forwarding rule server after the 'forward' command.\n\n"
       "For example: \"tovel forward 127.0.0.1 2025\"\n",
       false, kNoRow},
      {{"forward"}, "Successfully updated forwarding rule to be: ''\n", true, ""}}},
};

// Words a command does not take, and retry schedules not written as whole
// minutes between single commas: refused with what to give, and the value
// stored before stays.
const std::string kSchedule = "[<minutes>,<minutes>,...]";
// The caller puts the quotes in named, because one message can list several entries: "-30,+60,90"
// gives "'-30', '+60'" and leaves out the valid 90. Quotes also make the space in ' 120' visible.
std::string not_minutes(const std::string& rule, const std::string& named) {
  return "The retry timing rule '" + rule + "' has entries that are not whole numbers of minutes: " + named + ". " +
         kRetryForm;
}
// Takes only the rule, as an empty entry has no text to name. One message serves "30,,120",
// "30,120,", ",30" and a lone comma.
std::string empty_entry(const std::string& rule) {
  return "The retry timing rule '" + rule + "' has an empty entry (a comma at its start or end, or two in a row). " +
         kRetryForm;
}

// Entries that store nothing first expect kNoRow; retrytiming and smtpport store a value so that
// its survival can be seen. Surplus words are refused before the value is examined: "30," followed
// by "120" gets the too-many-words message, not the one for an empty entry. 99999999999 is all
// digits, so it must fail as out of range and not wrap into an accepted number. "030,1440" is
// accepted and stored as typed, leading zero included.
const Sequence kRefusals[] = {
    {"retrytiming", "RetryTiming",
     {{{"retrytiming", "10,60,240"}, "Successfully updated retry timing rule\n", true, "10,60,240"},
      {{"retrytiming", "30", "120"}, too_many("retrytiming", kSchedule), false, "10,60,240"},
      {{"retrytiming", "30,", "120"}, too_many("retrytiming", kSchedule), false, "10,60,240"},
      {{"retrytiming", "30;120"}, not_minutes("30;120", "'30;120'"), false, "10,60,240"},
      {{"retrytiming", "30.5,60"}, not_minutes("30.5,60", "'30.5'"), false, "10,60,240"},
      {{"retrytiming", "30, 120"}, not_minutes("30, 120", "' 120'"), false, "10,60,240"},
      {{"retrytiming", "-30,+60,90"}, not_minutes("-30,+60,90", "'-30', '+60'"), false, "10,60,240"},
      {{"retrytiming", "30,,120"}, empty_entry("30,,120"), false, "10,60,240"},
      {{"retrytiming", "30,120,"}, empty_entry("30,120,"), false, "10,60,240"},
      {{"retrytiming", ",30"}, empty_entry(",30"), false, "10,60,240"},
      {{"retrytiming", ","}, empty_entry(","), false, "10,60,240"},
      {{"retrytiming", "99999999999"},
       "The retry timing rule '99999999999' has entries that would not be used: 99999999999. " + kRetryRange, false,
       "10,60,240"},
      {{"retrytiming", "030,1440"}, "Successfully updated retry timing rule\n", true, "030,1440"}}},
    {"maxdns", "MaxSimultaneousDnsQueries", {{{"maxdns", "50", "60"}, too_many("maxdns", "<number>"), false, kNoRow}}},
    {"saveintervalnumber", "SaveIntervalNumber",
     {{{"saveintervalnumber", "10", "20"}, too_many("saveintervalnumber", "<number>"), false, kNoRow}}},
    {"saveintervalpercent", "SaveIntervalPercent",
     {{{"saveintervalpercent", "10", "%"}, too_many("saveintervalpercent", "<percent>"), false, kNoRow}}},
    {"maxperip", "MaxConnectionsPerIpAddress",
     {{{"maxperip", "15", "20"}, too_many("maxperip", "<number>"), false, kNoRow}}},
    {"wcp", "WCPHosts", {{{"wcp", "192.0.2.10", "192.0.2.11"}, too_many("wcp", "<address>"), false, kNoRow}}},
    {"smtpport", "SmtpRecvPort",
     {{{"smtpport", "2525"}, "Successfully updated SMTP port number\n", true, "2525"},
      {{"smtpport", "25", "26"}, too_many("smtpport", "<port>"), false, "2525"}}},
    {"nntpport", "NntpRecvPort", {{{"nntpport", "119", "120"}, too_many("nntpport", "<port>"), false, kNoRow}}},
    {"wcpport", "WcpRecvPort", {{{"wcpport", "2020", "2021"}, too_many("wcpport", "<port>"), false, kNoRow}}},
    // The words are never shown: they may be the password.
    {"wcppass", "WCPPasswd",
     {{{"wcppass", "Secret", "Words"}, too_many("wcppass", "<password>"), false, kNoRow}}},
    {"email", "AdminEmail",
     {{{"email", "a@example.com", "b@example.com"}, too_many("email", "<address>"), false, kNoRow}}},
    {"helotext", "HeloText",
     {{{"helotext", "mail.example.com", "extra"}, too_many("helotext", "[<host name>]"), false, kNoRow}}},
    {"mailreceive", "RcvDomains",
     {{{"mailreceive", "a.example", "b.example"}, too_many("mailreceive", "[<domain>]"), false, kNoRow}}},
    {"rebrandemail", "rebrandemail",
     {{{"rebrandemail", "my", "lists"}, too_many("rebrandemail", "[<name>]"), false, kNoRow}}},
    {"autoemail", "autoemail", {{{"autoemail", "yes", "no"}, too_many("autoemail", "yes|no"), false, kNoRow}}},
    {"moderatenotification", "modnotold",
     {{{"moderatenotification", "old", "new"}, too_many("moderatenotification", "old|new"), false, kNoRow}}},
    {"url", "Url",
     {{{"url", "http://a.example/", "http://b.example/"}, too_many("url", "<web address>"), false, kNoRow}}},
    // Host and port, and nothing after them; nothing is probed.
    {"forward", "Forward",
     {{{"forward", "127.0.0.1", "2025", "25"}, too_many("forward", "[<address> <port>]", false), false, kNoRow}}},
};

// Each parameter gets a fresh fixture, and with it a new program directory and an empty config
// table, so entries cannot affect one another. WithParamInterface only adds GetParam(), as
// ConfigCommands already brings the gtest base class.
class ConfigCommandSequence : public ConfigCommands, public testing::WithParamInterface<Sequence> {};

// Uses EXPECT throughout, so a failed step does not end the sequence. Later steps still run on
// whatever was stored, which means the first failure reported is the one to look at.
TEST_P(ConfigCommandSequence, OutputStatusAndStoredRow) {
  const Sequence& sequence = GetParam();
  for (const Step& step : sequence.steps) {
    // Names the step in every failure message, with each word quoted so that blanks and empty
    // words show, as in: tovel 'smtpport' '25 '.
    std::string shown = "tovel";
    for (const std::string& word : step.words) shown += " '" + word + "'";
    // Every step is a new process, so an earlier value can reach it only through what was stored
    // on disk. The fixture removes host advice from the output before it is compared.
    ProcessResult r = tovel(step.words);
    EXPECT_EQ(r.out, step.out) << shown;
    // Refusals and usage messages belong on standard output; standard error must stay empty even
    // when the command fails.
    EXPECT_EQ(r.err, "") << shown;
    // A refusal must exit with exactly 1; another nonzero status does not pass for one.
    EXPECT_EQ(r.status, step.ok ? 0 : 1) << shown;
    // Nothing but the one key is ever written.
    Rows expected;
    // With no value the map stays empty, and comparing whole maps then requires an empty table,
    // not merely the absence of this key.
    if (step.value) expected[sequence.key] = *step.value;
    EXPECT_EQ(rows(), expected) << shown;
  }
}

// The lambda replaces gtest's numeric suffixes, giving names such as
// Words/ConfigCommandSequence.OutputStatusAndStoredRow/maxdns that can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Words, ConfigCommandSequence, testing::ValuesIn(kSequences),
                         [](const testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });
// The separate prefix lets both tables have entries with the same name, such as retrytiming and
// smtpport, without their test names colliding.
INSTANTIATE_TEST_SUITE_P(Refused, ConfigCommandSequence, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

}  // namespace
