// The work of an upgrade and a new database on the rows: the checks an old
// database needs before its tables are copied, the data fix-ups due for the
// stored schema version, and the default rows.
#include <algorithm>
#include <string>

#include "data/config.h"
#include "data/country.h"
#include "data/ctrylang.h"
#include "data/doctypes.h"
#include "data/language.h"
#include "data/lists.h"
#include "data/members.h"
#include "data/messages.h"
#include "data/outmail.h"
#include "data/storage_hooks.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/program_identity.h"
#include "foundation/vocab.h"

namespace {

// Databases written before these versions need the fix-ups that follow them.
constexpr uint32_t kLastWithoutIntegrityChecks = 34999;
constexpr uint32_t kLastWithoutConfirmDocType = 39999;
const std::string kUnsubCleanDays = "35";
const std::string kConfirmDocType = "CONFIRM";
const std::string kConfirmDocTypeDesc = "Confirmation message user receives when subscribing to a list";

uint32_t stored_version() {
  const std::string value = tovel_Config().QuickValue(str.config.DbVersion, "");
  return value.empty() ? 0 : String2ULong(value);
}

// The member checks share one members object; it is gone before the messages
// object is made.
tovel_result run_member_checks() {
  struct step {
    const char* line;
    MemberCheck check;
  };
  static const step kSteps[] = {
      {"DBUpgrade: checking for duplicate email addresses on each list.", MemberCheck::DupeMemberEmailAddr},
      {"DBUpgrade: checking for duplicate member IDs.", MemberCheck::DupeMemberId},
      {"DBUpgrade: checking for incorrectly mixed case list names in membership.",
       MemberCheck::MixedCaseListName},
  };
  tovel_Members members;
  for (const step& s : kSteps) {
    DisplayMessage(s.line);
    tovel_result found = tovel_no;
    if (RunMemberCheck(s.check, members, true, found) != tovel_success) return tovel_failure;
  }
  return tovel_success;
}

// Lists without a CleanUnsub setting get the default number of days.
tovel_result give_lists_unsub_clean_days() {
  tovel_StringList names;
  tovel_Lists list;
  list.getAllLists(names);
  bool all_written = true;
  for (const std::string& name : names) {
    list.setName(name);
    if (list.retrieveFromName() == tovel_success && String2ULong(list.getCleanUnsub()) == 0) {
      list.setCleanUnsub(kUnsubCleanDays);
      if (list.updateDatabase() != tovel_success) all_written = false;
    }
    list.clear();
  }
  return all_written ? tovel_success : tovel_failure;
}

// DocType is the table's key: the row is added only when no row has it.
tovel_result add_confirm_doc_type() {
  tovel_DocTypes doctypes;
  tovel_StringList codes;
  doctypes.fetchAllDocTypes(codes);
  const bool present = std::any_of(codes.begin(), codes.end(), [](const std::string& code) {
    return ToUpperCase(code) == kConfirmDocType;
  });
  return present ? tovel_success : doctypes.createNewRow(kConfirmDocType, kConfirmDocTypeDesc);
}

// One table's default rows; a failed seeder is reported and the next table follows.
bool seeded(tovel_result retval) {
  if (retval != tovel_success) tovel_assertion_failed("retval == tovel_success", __FILE__, __LINE__);
  return retval == tovel_success;
}

}  // namespace

tovel_result UpgradeChecksBeforeCopy() {
  if (stored_version() > kLastWithoutIntegrityChecks) return tovel_success;
  DisplayMessage("DBUpgrade: performing data integrity checks on pre-v3.5 databases.");
  if (run_member_checks() != tovel_success) return tovel_failure;
  DisplayMessage("DBUpgrade: checking for duplicate archived message IDs.");
  tovel_Messages().CheckAllMessagesForDupeMessageId(true);
  DisplayMessage("DBUpgrade: finished performing data integrity checks.");
  return tovel_success;
}

tovel_result UpgradeFieldsAfterCopy() {
  DisplayToCout("\rWriting database version information.          \n");
  tovel_OutMail outmail(false);
  bool all_done = outmail.unTransient() == tovel_success;
  const uint32_t version = stored_version();
  if (version <= kLastWithoutIntegrityChecks && give_lists_unsub_clean_days() != tovel_success) all_done = false;
  if (version <= kLastWithoutConfirmDocType && add_confirm_doc_type() != tovel_success) all_done = false;
  tovel_result retval = tovel_Config().QuickSet(str.config.DbVersion, specific::ProgramDBSchemaVersion());
  tovel_assert(retval == tovel_success);
  if (retval != tovel_success) all_done = false;
  DisplayToCout("\rWrote database version information.        \n");
  return all_done ? tovel_success : tovel_failure;
}

tovel_result MakeDefaultRows(const std::string& password, const std::string& wcp_password) {
  DisplayProgressIndicator();
  bool all_seeded = seeded(SeedPeopleTable(password));
  DisplayProgressIndicator();
  all_seeded = seeded(tovel_Config().MakeDefaultsForConfigTable(wcp_password)) && all_seeded;
  DisplayProgressIndicator();
  all_seeded = seeded(tovel_DocTypes().MakeDefaultsForDocTypesTable()) && all_seeded;
  DisplayProgressIndicator();
  all_seeded = seeded(tovel_Language().MakeDefaultsForLanguageTable()) && all_seeded;
  DisplayProgressIndicator();
  all_seeded = seeded(tovel_Country().MakeDefaultsForCountryTable()) && all_seeded;
  DisplayProgressIndicator();
  all_seeded = seeded(tovel_CtryLang().MakeDefaultsForCtryLangTable()) && all_seeded;
  return all_seeded ? tovel_success : tovel_failure;
}
