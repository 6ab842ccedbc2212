#include "app/commands.h"

#include <algorithm>
#include <array>

#include "foundation/display.h"

namespace {

// Database commands, database copies and configuration-setting commands.
constexpr std::array kAdministrativeWords = {
    "dbcreate", "dbcreate1", "dbcreate2", "dbinmailcreate", "dboutmailcreate", "dbmoderatecreate",
    "dblogcreate", "dblistnamefix", "dblistnamecheck", "dbbadcharfix", "dbbadcharcheck",
    "dbmemberemailcheck", "dbmemberemailfix", "dbmemberidcheck", "dbmemberidfix",
    "dbmessageidcheck", "dbmessageidfix", "copy2sql", "copy2foxpro", "dbupgrade1", "dbupgrade2",
    "dbupgradefields", "dbfastpack", "dbreindex", "maxdns", "saveintervalnumber",
    "saveintervalpercent", "maxperip", "wcp", "smtpport", "helotext", "mailreceive", "retrytiming",
    "rebrandemail", "rebrandname", "autoemail", "moderatenotification", "nntpport", "wcpport",
    "wcppass", "email", "tcpip", "dns", "forward", "url"};

}  // namespace

tovel_result CommandNotAvailable(const std::string& command) {
  DisplayMessage("The command '" + command + "' is not available in this version yet.");
  return tovel_failure;
}

bool RunAdministrativeCommand(const std::string& command, const deqString&, const deqString&,
                              tovel_result& result) {
  bool known = std::find(kAdministrativeWords.begin(), kAdministrativeWords.end(), command) !=
               kAdministrativeWords.end();
  if (known) result = CommandNotAvailable(command);
  return known;
}

tovel_result tovel_CommandLine::DbUpgradeLogic(const deqString& words) {
  return CommandNotAvailable(words[1]);
}
