#include "app/commands.h"

#include <algorithm>
#include <iterator>

#include "app/db_commands.h"
#include "foundation/display.h"
#include "foundation/vocab.h"

namespace {

// Database commands, database copies and configuration-setting commands.
const std::string* const kAdministrativeWords[] = {
    &str.cline.dbcreate,           &str.cline.dbcreate1,          &str.cline.dbcreate2,
    &str.cline.dbinmailcreate,     &str.cline.dboutmailcreate,    &str.cline.dbmoderatecreate,
    &str.cline.dblogcreate,        &str.cline.dblistnamefix,      &str.cline.dblistnamecheck,
    &str.cline.dbbadcharfix,       &str.cline.dbbadcharcheck,     &str.cline.dbmemberemailcheck,
    &str.cline.dbmemberemailfix,   &str.cline.dbmemberidcheck,    &str.cline.dbmemberidfix,
    &str.cline.dbmessageidcheck,   &str.cline.dbmessageidfix,     &str.cline.copy2sql,
    &str.cline.copy2foxpro,        &str.cline.dbupgrade1,         &str.cline.dbupgrade2,
    &str.cline.dbupgradefields,    &str.cline.dbfastpack,         &str.cline.dbreindex,
    &str.cline.maxdns,             &str.cline.saveintervalnumber, &str.cline.saveintervalpercent,
    &str.cline.maxperip,           &str.cline.wcp,                &str.cline.smtpport,
    &str.cline.helotext,           &str.cline.mailreceive,        &str.cline.retrytiming,
    &str.cline.rebrandemail,       &str.cline.rebrandname,        &str.cline.autoemail,
    &str.cline.moderatenotification, &str.cline.nntpport,         &str.cline.wcpport,
    &str.cline.wcppass,            &str.cline.email,              &str.cline.tcpip,
    &str.cline.dns,                &str.cline.forward,            &str.cline.url};

}  // namespace

tovel_result CommandNotAvailable(const std::string& command) {
  DisplayMessage("The command '" + command + "' is not available in this version yet.");
  return tovel_failure;
}

bool RunAdministrativeCommand(const std::string& command, const deqString& words, const deqString&,
                              tovel_result& result) {
  if (RunDatabaseCommand(command, words, result)) return true;
  bool known = std::any_of(std::begin(kAdministrativeWords), std::end(kAdministrativeWords),
                           [&](const std::string* word) { return *word == command; });
  if (known) result = CommandNotAvailable(command);
  return known;
}
