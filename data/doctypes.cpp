/*
 * Writes and lists document type codes through one row_ object, which serves as the way to the
 * table and not as a holder of values. Seeding runs the built-in list through createNewRow, the
 * same call that other code uses for a single row. The two listings scan the table and let
 * TOVEL_ALWAYS_LISTED turn the scan's result into their own.
 */
#include "data/doctypes.h"

#include "data/listing.h"
#include "foundation/debug.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"

namespace {

const tovel_RowShape kDocTypesShape{"doctypes", &tovel_Tablefields::doctypes,
                                    {&str.doctypes.DocType, &str.doctypes.Desc}, 0};

struct doctype_seed {
  const char* DocType;
  const char* Desc;
};

const doctype_seed kDocTypeSeeds[] = {
    {"HELLO", "Welcome message user receives when joining a list"},
    {"BYE", "Goodbye message user receives when leaving a list"},
    {"CONFIRM", "Confirmation message user receives when subscribing to a list"},
    {"HELP", "General help message"},
    {"ABOUT", "General message describing something"},
    {"LOG", "System log entry describing an error or some occurrence"},
    {"FRAGMENT", "Sentence fragment, such as a company name, mailing address, etc."},
    {"ORGANIZATION", "Information about an organization"},
    {"ACTION", "A message explaining the reason why an action was taken"},
    {"ADDRESS", "Physical address"},
    {"RESPOND", "An auto-responder document"},
};

}  // namespace

tovel_DocTypes::tovel_DocTypes() : row_(kDocTypesShape) {}

// Neither text is checked here; empty ones go to the insert as they are.
tovel_result tovel_DocTypes::createNewRow(const std::string& DocType, const std::string& Desc) {
  return row_.insert({{str.doctypes.DocType, DocType}, {str.doctypes.Desc, Desc}});
}

tovel_result tovel_DocTypes::fetchAllDocTypes(tovel_StringList& AllDocTypes) {
  tovel_result retval = row_.scan().fetchAllOfOneColumn(row_.fields(), str.doctypes.DocType, AllDocTypes);
  return TOVEL_ALWAYS_LISTED(retval, AllDocTypes, "AllDocTypes.size() > 1");
}

tovel_result tovel_DocTypes::fetchAllDocTypesDesc(tovel_StringMap& AllDocTypes) {
  // The scan's result is kept in retval and judged together with the map, since fewer than two
  // codes is worth an assertion line.
  tovel_result retval =
      row_.scan().fetchAllKeyValuePairs(row_.fields(), str.doctypes.DocType, str.doctypes.Desc, AllDocTypes);
  return TOVEL_ALWAYS_LISTED(retval, AllDocTypes, "AllDocTypes.size() > 1");
}

tovel_result tovel_DocTypes::MakeDefaultsForDocTypesTable() {
  TOVEL_TRACE("Creating default values for table: " + InQuotes(kDocTypesShape.table));
  bool all_ok = true;
  // A refused row clears all_ok but does not end the loop, so later codes still get their chance.
  for (const doctype_seed& seed : kDocTypeSeeds) TOVEL_SEEDED(createNewRow(seed.DocType, seed.Desc), all_ok);
  return all_ok ? tovel_success : tovel_failure;
}
