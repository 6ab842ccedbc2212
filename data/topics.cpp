/*
 * Stores, finds and lists topic rows through a tovel_Row built on one fixed shape that names the
 * table, its columns and the Title key. To change a topic, a caller sets Title, runs
 * retrieveFromTitle, sets columns and calls updateDatabase; a new one is filled in and passed to
 * createNew. The list functions work from SiteName instead and fail at once without it.
 */
#include "data/topics.h"

#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "foundation/vocab.h"

namespace {

const str_constants_topics& str_columns = str.topics;
const tovel_RowShape kTopicsShape{"topics", &tovel_Tablefields::topics,
                                  {TOVEL_TOPIC_COLUMNS(TOVEL_COLUMN_NAME)}, tovel_Topics::kTitle};

}  // namespace

tovel_Topics::tovel_Topics() : row_(kTopicsShape) {}

tovel_result tovel_Topics::getAll(tovel_StringMap& Fields) const {
  row_.get_all(Fields);
  // Put in separately because get_all leaves out empty columns, and the map must have a Title
  // entry even for a blank topic.
  Fields[str.topics.Title] = getTitle();
  return tovel_success;
}

tovel_result tovel_Topics::setAll(const tovel_StringMap& Fields) {
  row_.set_all(Fields);
  return tovel_success;
}

tovel_result tovel_Topics::VerifyFields() const { return MissingColumn().empty() ? tovel_success : tovel_failure; }

// Title is the only required column, so a topic with an empty SiteName passes VerifyFields, though
// no site's list will show it.
std::string tovel_Topics::MissingColumn() const { return row_.first_empty({kTitle}); }

void tovel_Topics::clear() { row_.clear(); }

tovel_result tovel_Topics::createNew() {
  TOVEL_TRACE("Creating new document");
  // An empty Title is treated as a programming error, not as an ordinary failure; callers check
  // MissingColumn or VerifyFields beforehand.
  if (VerifyFields() != tovel_success) tovel_assertion_failed("VerifyFields()", __FILE__, __LINE__);
  tovel_StringMap Fields;
  getAll(Fields);
  // A second row under a stored title would never be found by its title.
  return row_.insert_unique(Fields);
}

tovel_result tovel_Topics::retrieveFromTitle() {
  const std::string title = getTitle();
  if (title.empty()) tovel_assertion_failed("Title.size() > 0", __FILE__, __LINE__);
  tovel_StringMap row;
  if (row_.find_row(str.topics.Title, title, row) != tovel_success) return tovel_failure;
  // Letter case is ignored as in the lookup, so "News" finding "NEWS" is no mismatch. A real
  // mismatch is notified without an early return.
  if (ToLowerCase(row[str.topics.Title]) != ToLowerCase(title))
    TOVEL_NOTIFY("Title mismatch: " + row[str.topics.Title] + "!=" + title);
  // Emptied before the load, so that every column counts as changed and the
  // next update rewrites the whole row.
  row_.forget_changes();
  setAll(row);
  return tovel_success;
}

tovel_result tovel_Topics::deleteFromTitle() {
  // An empty Title must not reach delete_by, where it would serve as the key.
  if (getTitle().empty()) {
    row_.leave_row();
    return tovel_failure;
  }
  return row_.delete_by(str.topics.Title, getTitle());
}

tovel_result tovel_Topics::updateDatabase() { return row_.write_changed(); }

tovel_result tovel_Topics::fetchAllTitles(tovel_StringList& Titles) {
  if (getSiteName().empty()) return tovel_failure;
  if (row_.scan().fetchAllNamedByOneKeySorted(row_.fields(), str.topics.SiteName, getSiteName(), str.topics.Title,
                                               str.topics.Title, Titles) != tovel_success)
    return tovel_failure;
  // The scan fails for a site with no topic, so success means at least one title.
  tovel_assert(Titles.size() > 0);
  return tovel_success;
}

tovel_result tovel_Topics::fetchAllTopicsAndLogo(tovel_StringMap& TopicsAndLogo) {
  if (getSiteName().empty()) return tovel_failure;
  return row_.scan().fetchAllNamedByOneKeyPaired(row_.fields(), str.topics.SiteName, getSiteName(),
                                                  str.topics.Title, str.topics.URLLogo, TopicsAndLogo);
}

tovel_result tovel_Topics::fetchAllTopicsAndLogoNotHidden(tovel_StringMap& TopicsAndLogo) {
  if (getSiteName().empty()) return tovel_failure;
  // The match is on "F", not on the absence of "T", so a topic whose Hidden is empty is left out.
  return row_.scan().fetchAllNamedByTwoKeyPaired(row_.fields(), str.topics.SiteName, getSiteName(),
                                                  str.topics.Hidden, Db_Boolean_False, str.topics.Title,
                                                  str.topics.URLLogo, TopicsAndLogo);
}
