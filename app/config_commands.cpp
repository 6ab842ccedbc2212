#include "app/config_commands.h"

#include <cstdint>
#include <string>

#include "data/cache.h"
#include "data/config.h"
#include "dns/resolver.h"
#include "foundation/conversions.h"
#include "foundation/display.h"
#include "foundation/host.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"

namespace {

// The command's words: word 2 onward are its values.
struct command_words {
  const deqString& lower;
  const deqString& typed;
  bool has_value() const { return lower.size() > 2; }
  const std::string& value() const { return lower[2]; }
  const std::string& typed_value() const { return typed[2]; }
};

struct setting_command;
// Builds the value to store; false when the command is refused (its message
// already shown) and nothing is to be stored.
using value_builder = bool (*)(const command_words& words, const setting_command& command, std::string& value);

// How many words a command takes after its word; more are refused with the
// command's form, since a word left out in silence would store a value other
// than the one meant (a schedule "30 120" stored as "30").
constexpr size_t kAnyNumber = SIZE_MAX;

struct setting_command {
  const std::string& word;
  const std::string& key;
  std::string saved;
  std::string failed;
  std::string usage;
  value_builder build;
  size_t most_words;
  // What follows the command word, as the refusal of extra words shows it
  // (none for a command that takes any number of words).
  std::string form;
  // The success message ends with the stored value and a closing quote.
  bool saved_shows_value = false;
};

// Names the form only: the words given may hold a password.
bool too_many_words(const command_words& words, const setting_command& command) {
  if (command.most_words == kAnyNumber || words.lower.size() <= 2 + command.most_words) return false;
  DisplayMessage("Too many words after the '" + command.word + "' command" +
                 (command.most_words == 1 ? ", which takes one" : "") +
                 ": nothing was changed. Its form is:\n\n  tovel " + command.word + " " + command.form);
  return true;
}

std::string usage_text(const std::string& what, const std::string& word, const std::string& example) {
  return "You must specify " + what + " after the '" + word + "' command.\n\nFor example: \"tovel " + word + " " +
         example + "\"";
}

bool refused(const setting_command& command) {
  DisplayMessage(command.usage);
  return false;
}

// Word 2 as the word list gives it, or as it was typed.
bool required(const command_words& words, const setting_command& command, bool as_typed, std::string& value) {
  if (!words.has_value()) return refused(command);
  value = as_typed ? words.typed_value() : words.value();
  return true;
}

bool required_word(const command_words& words, const setting_command& command, std::string& value) {
  return required(words, command, false, value);
}

// Counts are read as numbers by the server, so a text it would read as 0 or
// as some other number is refused rather than stored.
bool required_digits(const command_words& words, const setting_command& command, std::string& value) {
  if (!required_word(words, command, value)) return false;
  return !value.empty() && isULong(value) ? true : refused(command);
}

bool required_port(const command_words& words, const setting_command& command, std::string& value) {
  if (!required_digits(words, command, value)) return false;
  const uint32_t port = String2ULong(value);
  return port >= 1 && port <= 65535 ? true : refused(command);
}

bool required_typed_word(const command_words& words, const setting_command& command, std::string& value) {
  return required(words, command, true, value);
}

bool required_nonempty_word(const command_words& words, const setting_command& command, std::string& value) {
  if (!required_word(words, command, value)) return false;
  return value.empty() ? refused(command) : true;
}

// The new host goes in front of the ones already allowed; a host listed
// already is listed again.
bool prepended_host(const command_words& words, const setting_command& command, std::string& value) {
  if (!required_word(words, command, value)) return false;
  value += str.punctuation.lf + tovel_Config().QuickValue(command.key, "");
  return true;
}

bool optional_word(const command_words& words, const setting_command&, std::string& value) {
  value = words.has_value() ? words.value() : "";
  return true;
}

bool optional_typed_word(const command_words& words, const setting_command&, std::string& value) {
  value = words.has_value() ? words.typed_value() : "";
  return true;
}

bool optional_typed_words(const command_words& words, const setting_command&, std::string& value) {
  deqString values(words.typed.begin() + (words.has_value() ? 2 : words.typed.size()), words.typed.end());
  Collapse2String(values, str.punctuation.blank, value);
  return true;
}

// A schedule the server would cut short or replace is refused, never stored
// under a success message for a schedule that is not the one in force.
bool retry_schedule(const command_words& words, const setting_command& command, std::string& value) {
  optional_word(words, command, value);
  const std::string refusal = RetryScheduleRefusal(value);
  if (refusal.empty()) return true;
  DisplayMessage(refusal + " Nothing was changed.");
  return false;
}

// A HELO name without a dot is most likely a mistake, but the administrator
// may mean it, so it is stored all the same.
bool helo_name(const command_words& words, const setting_command& command, std::string& value) {
  optional_word(words, command, value);
  if (words.has_value() && value.find('.') == std::string::npos)
    DisplayMessage(
        "Note: the hostname you specified does not have any period '.' characters in it.\n"
        "Usually a hostname is something like 'mail.example.com'. Make sure that\n"
        "you meant to enter '" +
        value + "' as the hostname to use in the helotext command.");
  return true;
}

bool yes_or_no(const command_words& words, const setting_command& command, std::string& value) {
  if (!words.has_value() || (words.value() != "yes" && words.value() != "no")) return refused(command);
  value = words.value();
  return true;
}

bool old_or_new(const command_words& words, const setting_command& command, std::string& value) {
  if (!words.has_value() || (words.value() != "old" && words.value() != "new")) return refused(command);
  value = words.value() == "old" ? "T" : "F";
  return true;
}

bool values_on_lines(const command_words& words, const setting_command& command, std::string& value) {
  if (!words.has_value()) return refused(command);
  Collapse2String(deqString(words.lower.begin() + 2, words.lower.end()), str.punctuation.lf, value);
  return true;
}

// Every server must answer before any is stored, so that a typing mistake
// never leaves the server without a working resolver.
bool probed_dns_servers(const command_words& words, const setting_command& command, std::string& value) {
  if (!values_on_lines(words, command, value)) return false;
  for (size_t i = 2; i < words.lower.size(); ++i) {
    DisplayMessage("Checking DNS server: " + words.lower[i] + "\n");
    if (!VerifyDNSServer(words.lower[i])) {
      DisplayMessage("Unable to connect to DNS server: " + words.lower[i]);
      return false;
    }
  }
  return true;
}

// No rule at all removes the forwarding; a rule is checked by connecting.
bool probed_forwarding_rule(const command_words& words, const setting_command& command, std::string& value) {
  value.clear();
  if (!words.has_value()) return true;
  if (words.lower.size() < 4) return refused(command);
  value = words.lower[2] + str.punctuation.blank + words.lower[3];
  DisplayMessage("Checking forwarding rule: " + value + "\n");
  if (VerifyForwardingRule(value)) return true;
  DisplayMessage("Unable to connect to SMTP server: " + value);
  return false;
}

const setting_command* find_command(const std::string& word) {
  // Built at first use: the texts and the vocabulary are globals of their own.
  static const setting_command kCommands[] = {
      {str.cline.maxdns, str.config.MaxSimultaneousDnsQueries, "Successfully updated Max Simultaneous DNS Queries",
       "Failed to save Max Simultaneous DNS Queries!",
       usage_text("the maximum number of simultaneous DNS queries", "maxdns", "50"), required_digits, 1, "<number>"},
      {str.cline.saveintervalnumber, str.config.SaveIntervalNumber, "Successfully updated save interval number",
       "Failed to save save interval number!", usage_text("the save interval number", "saveintervalnumber", "10000"),
       required_digits, 1, "<number>"},
      {str.cline.saveintervalpercent, str.config.SaveIntervalPercent, "Successfully updated save interval percent",
       "Failed to save save interval percent!", usage_text("the save interval percent", "saveintervalpercent", "10"),
       required_digits, 1, "<percent>"},
      {str.cline.maxperip, str.config.MaxConnectionsPerIpAddress, "Successfully updated Max Connections Per IP Address",
       "Failed to save Max Connections Per IP Address!",
       usage_text("the maximum number of connections per IP address", "maxperip", "15"), required_digits, 1,
       "<number>"},
      {str.cline.wcp, str.config.WCPHosts, "Successfully updated WCP Hosts", "Failed to save WCPHosts!",
       usage_text("the TCP/IP address", "wcp", "192.0.2.10"), prepended_host, 1, "<address>"},
      {str.cline.smtpport, str.config.SmtpRecvPort, "Successfully updated SMTP port number",
       "Failed to save SMTP port!", usage_text("the port number", "smtpport", "25"), required_port, 1, "<port>"},
      {str.cline.helotext, str.config.HeloText, "Successfully updated SMTP HELO text.",
       "Failed to save SMTP HELO Text!", "", helo_name, 1, "[<host name>]"},
      {str.cline.mailreceive, str.config.RcvDomains, "Successfully updated mail receive rule",
       "Failed to save mail receive rule!", "", optional_word, 1, "[<domain>]"},
      {str.cline.retrytiming, str.config.RetryTiming, "Successfully updated retry timing rule",
       "Failed to save retry timing rule!", "", retry_schedule, 1, "[<minutes>,<minutes>,...]"},
      {str.cline.rebrandemail, str.config.rebrandemail, "Successfully updated rebrand email address to '",
       "Failed to save rebrand email address!", "", optional_typed_word, 1, "[<name>]", true},
      {str.cline.rebrandname, str.config.rebrandname, "Successfully updated rebrand name to '",
       "Failed to save rebrand name!", "", optional_typed_words, kAnyNumber, "", true},
      {str.cline.autoemail, str.config.autoemail, "Successfully updated Auto-email setting.",
       "Failed to save Auto-email setting!", "You must specify either 'yes' or 'no' after the 'autoemail' command.",
       yes_or_no, 1, "yes|no"},
      {str.cline.moderatenotification, str.config.modnotold, "Successfully updated moderate notification setting.",
       "Failed to save moderate notification setting!",
       "You must specify either 'old' or 'new' after the 'moderatenotification' command.", old_or_new, 1, "old|new"},
      {str.cline.nntpport, str.config.NntpRecvPort, "Successfully updated NNTP port number",
       "Failed to save NNTP port!", usage_text("the port number", "nntpport", "119"), required_port, 1, "<port>"},
      {str.cline.wcpport, str.config.WcpRecvPort, "Successfully updated WCP port number", "Failed to save WCP port!",
       usage_text("the port number", "wcpport", "2020"), required_port, 1, "<port>"},
      {str.cline.wcppass, str.config.WCPPasswd, "Successfully updated WCP Password", "Failed to save WCP Password!",
       usage_text("the Password you want", "wcppass", "walnut"), required_typed_word, 1, "<password>"},
      {str.cline.email, str.config.AdminEmail, "Successfully updated Admin Email Address",
       "Failed to save Admin Email!",
       usage_text("the administrator's e-mail address", "email", "listadmin@example.com"), required_word, 1,
       "<address>"},
      {str.cline.tcpip, str.config.Bind, "Successfully updated tcp/ip addresses to use",
       "Failed to save tcp/ip addresses to use!",
       usage_text("the TCP/IP addresses to listen on and send from", "tcpip", "192.0.2.10 192.0.2.11"),
       values_on_lines, kAnyNumber, ""},
      {str.cline.dns, str.config.DNSServer, "Successfully updated DNS server information",
       "Failed to save DNS server information!", usage_text("the DNS servers to use", "dns", "192.0.2.53 192.0.2.54"),
       probed_dns_servers, kAnyNumber, ""},
      {str.cline.forward, str.config.Forward, "Successfully updated forwarding rule to be: '",
       "Failed to save forwarding rule!",
       "You must specify the forwarding rule server after the 'forward' command.\n\n"
       "For example: \"tovel forward 127.0.0.1 2025\"",
       probed_forwarding_rule, 2, "[<address> <port>]", true},
      {str.cline.url, str.config.Url, "Successfully updated Web URL", "Failed to save Web URL!",
       "You must specify the Web URL 'url' command.\n\nFor example: \"tovel url http://www.example.com/\"",
       required_nonempty_word, 1, "<web address>"},
  };
  for (const setting_command& command : kCommands)
    if (command.word == word) return &command;
  return nullptr;
}

}  // namespace

bool IsConfigurationCommand(const std::string& command) { return find_command(command) != nullptr; }

bool RunConfigurationCommand(const std::string& command, const deqString& words, const deqString& typed,
                             tovel_result& result) {
  const setting_command* found = find_command(command);
  if (found == nullptr) return false;
  std::string value;
  result = tovel_failure;
  const command_words given{words, typed};
  if (too_many_words(given, *found) || !found->build(given, *found, value)) return true;
  if (tovel_Config().QuickSet(found->key, value) != tovel_success) {
    DisplayMessage(found->failed);
    return true;
  }
  DisplayMessage(found->saved_shows_value ? found->saved + value + "'" : found->saved);
  result = tovel_success;
  return true;
}
