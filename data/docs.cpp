/*
 * Holds the columns of one document in row_ and moves them between callers and the docs table.
 * Single reads put the found row in a local map and pass it to load, so a failed read leaves the
 * columns as they were. Listings take their keys from the Site and DocType already set, and give
 * up the current row before they scan. Creating, updating and deleting also empty the document
 * cache that all objects share.
 */
#include "data/docs.h"

#include "db/id.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"

namespace {

// The twelve carried columns in the order updates write them (Creator is never carried).
const tovel_RowShape kDocsShape{"docs",
                                &tovel_Tablefields::docs,
                                {&str.docs.DocID, &str.docs.Title, &str.docs.Language, &str.docs.DocType,
                                 &str.docs.Body, &str.docs.NativTitle, &str.docs.Author, &str.docs.Modifier,
                                 &str.docs.Created, &str.docs.Modified, &str.docs.Site, &str.docs.HdrAdd},
                                0};
// Positions in kDocsShape.columns, which must change together with that list: kBody is 4 because
// str.docs.Body is its fifth entry. A column added in the middle of one alone would send values to
// the wrong column.
constexpr size_t kDocID = 0, kTitle = 1, kLanguage = 2, kDocType = 3, kBody = 4, kNativTitle = 5, kAuthor = 6,
                 kModifier = 7, kCreated = 8, kModified = 9, kSite = 10, kHdrAdd = 11;
constexpr size_t kLongestDocID = 50;
// DocID is not among these, so an object without a number can pass VerifyFields; the order decides
// which name MissingColumn reports first.
constexpr std::initializer_list<size_t> kRequired{kTitle, kLanguage, kDocType, kBody, kNativTitle, kAuthor, kSite};

}  // namespace

tovel_Docs::tovel_Docs() : row_(kDocsShape) {}

tovel_result tovel_Docs::setDocID(const std::string& Setting) {
  // The length is tested before the zeros are removed, so fifty zeros write the line however
  // little is left. The value is stored in either case.
  if (!(Setting.size() < kLongestDocID)) tovel_assertion_failed("Setting.size() < 50", __FILE__, __LINE__);
  row_.assign(kDocID, UnpadNumber(Setting));
  return tovel_success;
}

// Makes the setter and getter of one column. The getter passes on a reference from row_, so copy
// the text if it is needed after a later set or load. DocID is written out by hand because its
// setter also normalises the number.
#define TOVEL_DOCS_COLUMN(Name, index)                                               \
  tovel_result tovel_Docs::set##Name(const std::string& value) {                     \
    row_.assign(index, value);                                                       \
    return tovel_success;                                                            \
  }                                                                                  \
  const std::string& tovel_Docs::get##Name() const { return row_.value(index); }
TOVEL_DOCS_COLUMN(Title, kTitle)
TOVEL_DOCS_COLUMN(Language, kLanguage)
TOVEL_DOCS_COLUMN(DocType, kDocType)
TOVEL_DOCS_COLUMN(Body, kBody)
TOVEL_DOCS_COLUMN(NativTitle, kNativTitle)
TOVEL_DOCS_COLUMN(Author, kAuthor)
TOVEL_DOCS_COLUMN(Created, kCreated)
TOVEL_DOCS_COLUMN(Modified, kModified)
TOVEL_DOCS_COLUMN(Modifier, kModifier)
TOVEL_DOCS_COLUMN(Site, kSite)
TOVEL_DOCS_COLUMN(HdrAdd, kHdrAdd)
#undef TOVEL_DOCS_COLUMN

const std::string& tovel_Docs::getDocID() const { return row_.value(kDocID); }

tovel_result tovel_Docs::getAll(tovel_StringMap& Fields) const {
  row_.get_all(Fields, true);
  return tovel_success;
}

tovel_result tovel_Docs::setAll(const tovel_StringMap& Fields) {
  auto id = Fields.find(str.docs.DocID);
  if (id != Fields.end() && !id->second.empty()) setDocID(id->second);
  // Starts after DocID, so a map without one keeps the present number while other absent columns
  // are cleared. With DocID "7" and Body "b" set, a map holding just Title "x" leaves "7", "x" and
  // an empty Body.
  for (size_t column = kDocID + 1; column < kDocsShape.columns.size(); ++column) {
    auto entry = Fields.find(*kDocsShape.columns[column]);
    row_.assign(column, entry == Fields.end() ? std::string() : entry->second);
  }
  return tovel_success;
}

tovel_result tovel_Docs::VerifyFields() const { return MissingColumn().empty() ? tovel_success : tovel_failure; }

std::string tovel_Docs::MissingColumn() const { return row_.first_empty(kRequired); }

// The changes are forgotten last because setAll assigns through the same row_.assign as the public
// setters; in the other order the loaded values could pass for a caller's edits.
void tovel_Docs::load(const tovel_StringMap& row) {
  setAll(row);
  row_.forget_changes();
}

// Works on a copy of the columns: the date goes into the map alone, while the new DocID is set on
// the object first and copied from there in its unpadded form. A refused document therefore leaves
// the object with the new number. The cache is emptied after the insert succeeded, so a refusal
// costs no cached answers.
tovel_result tovel_Docs::createNew() {
  TOVEL_TRACE("Creating new document");
  tovel_StringMap Fields;
  getAll(Fields);
  Fields[str.docs.Created] = DateStamp();
  setDocID(tovel_ID::getNextID(kDocsShape.table, 1));
  Fields[str.docs.DocID] = getDocID();
  if (VerifyFields() != tovel_success) return tovel_failure;
  if (row_.insert(Fields) != tovel_success) return tovel_failure;
  CachedDocEraseAll();
  return tovel_success;
}

tovel_result tovel_Docs::updateDatabase() {
  CachedDocEraseAll();
  // Positioning is tried just when the object stands on no row, as after a listing or a cache hit.
  // It needs a DocID; without one the update fails before anything is written.
  if (!row_.on_row() && PositionDatabaseCursorToDocument() != tovel_success) return tovel_failure;
  return row_.write_changed();
}

tovel_result tovel_Docs::PositionDatabaseCursorToDocument() {
  if (getDocID().empty()) {
    tovel_notice();
    return tovel_failure;
  }
  return row_.position_on_key();
}

tovel_result tovel_Docs::getDocumentByDocID() {
  tovel_StringMap row;
  if (getDocID().empty()) {
    // Gives up the row of an earlier read, so that a later update cannot write into a document the
    // caller no longer names.
    row_.leave_row();
    return tovel_failure;
  }
  if (row_.find_row(str.docs.DocID, getDocID(), row) != tovel_success) return tovel_failure;
  load(row);
  return tovel_success;
}

tovel_result tovel_Docs::getDocumentByTitleAndLanguage() {
  tovel_assert(getTitle().size() > 0);
  tovel_assert(getLanguage().size() > 0);
  tovel_StringMap row;
  if (row_.find_row(str.docs.Title, getTitle(), str.docs.Language, getLanguage(), row) != tovel_success)
    return tovel_failure;
  load(row);
  return tovel_success;
}

tovel_result tovel_Docs::deleteDocumentByDocID() {
  if (getDocID().empty()) {
    row_.leave_row();
    return tovel_failure;
  }
  if (row_.delete_by(str.docs.DocID, getDocID()) != tovel_success) return tovel_failure;
  CachedDocEraseAll();
  return tovel_success;
}

tovel_result tovel_Docs::deleteDocumentByTitleAndLanguage() {
  tovel_assert(getTitle().size() > 0);
  tovel_assert(getLanguage().size() > 0);
  // This delete goes straight to the table instead of through row_.delete_by, so the row is given
  // up and the pending changes are dropped by hand.
  row_.leave_row();
  if (row_.table().deleteOneByTwoKeys(row_.fields(), str.docs.Title, getTitle(), str.docs.Language,
                                      getLanguage()) != tovel_success)
    return tovel_failure;
  CachedDocEraseAll();
  row_.forget_changes();
  return tovel_success;
}

tovel_result tovel_Docs::list_by_site(const std::string& sort_and_dest, tovel_StringList& out,
                                      const char* when_empty) {
  row_.leave_row();
  if (getSite().empty()) return tovel_failure;
  // The caller's list may already hold entries, so growth is measured, not size: three entries
  // before and three after write the assertion line, yet the result is still success.
  const size_t before = out.size();
  if (row_.scan().fetchAllNamedByOneKeySorted(row_.fields(), str.docs.Site, getSite(), sort_and_dest,
                                               sort_and_dest, out) != tovel_success)
    return tovel_failure;
  if (out.size() == before) tovel_assertion_failed(when_empty, __FILE__, __LINE__);
  return tovel_success;
}

// A map keeps one value per key. With Title as `first`, a title stored in both English and Dutch
// yields one entry, not two.
tovel_result tovel_Docs::pairs_by_site(const std::string& first, const std::string& second, tovel_StringMap& out,
                                       const char* when_empty) {
  row_.leave_row();
  if (getSite().empty()) return tovel_failure;
  if (row_.scan().fetchAllNamedByOneKeyPaired(row_.fields(), str.docs.Site, getSite(), first, second, out) !=
      tovel_success)
    return tovel_failure;
  if (out.empty()) tovel_assertion_failed(when_empty, __FILE__, __LINE__);
  return tovel_success;
}

// Both keys must be set. Unlike list_by_site, an empty listing writes no assertion line here; the
// scan's own result is returned.
tovel_result tovel_Docs::list_by_type(const std::string& sort_and_dest, tovel_StringList& out) {
  row_.leave_row();
  if (getDocType().empty() || getSite().empty()) return tovel_failure;
  return row_.scan().fetchAllNamedByTwoKeySorted(row_.fields(), str.docs.DocType, getDocType(), str.docs.Site,
                                                  getSite(), sort_and_dest, sort_and_dest, out);
}

tovel_result tovel_Docs::pairs_by_type(const std::string& first, const std::string& second, tovel_StringMap& out) {
  row_.leave_row();
  if (getDocType().empty() || getSite().empty()) return tovel_failure;
  return row_.scan().fetchAllNamedByTwoKeyPaired(row_.fields(), str.docs.DocType, getDocType(), str.docs.Site,
                                                  getSite(), first, second, out);
}

tovel_result tovel_Docs::fetchAllDocTitles(tovel_StringList& AllDocTitles) {
  return list_by_site(str.docs.Title, AllDocTitles, "AllDocTitles.size() > 0");
}

tovel_result tovel_Docs::fetchAllDocTitlesID(tovel_StringList& AllDocIDs) {
  return list_by_site(str.docs.DocID, AllDocIDs, "AllDocIDs.size() > 0");
}

tovel_result tovel_Docs::fetchAllTitlesAndNativTitles(tovel_StringMap& TitlesAndNativTitles) {
  return pairs_by_site(str.docs.Title, str.docs.NativTitle, TitlesAndNativTitles, "TitlesAndNativTitles.size() > 0");
}

tovel_result tovel_Docs::fetchAllNativTitlesAndTitles(tovel_StringMap& NativTitlesAndTitles) {
  return pairs_by_site(str.docs.NativTitle, str.docs.Title, NativTitlesAndTitles, "NativTitlesAndTitles.size() > 0");
}

// Keyed by DocID, so copies of one title in several languages each keep their entry.
tovel_result tovel_Docs::getAllIDNativTitlesByDocType(tovel_StringMap& IDNativTitles) {
  return pairs_by_type(str.docs.DocID, str.docs.NativTitle, IDNativTitles);
}

tovel_result tovel_Docs::getAllIDTitlesByDocType(tovel_StringMap& IDTitles) {
  return pairs_by_type(str.docs.DocID, str.docs.Title, IDTitles);
}

tovel_result tovel_Docs::getAllNativTitlesByDocType(tovel_StringList& NativTitles) {
  return list_by_type(str.docs.NativTitle, NativTitles);
}

tovel_result tovel_Docs::getAllTitlesByDocType(tovel_StringList& Titles) {
  return list_by_type(str.docs.Title, Titles);
}

// Works in two passes: first the sorted DocIDs of the site, then a lookup of each for its label,
// such as "12" -> "HELLO: Welcome (English)". A site without documents is a failure here, unlike
// in list_by_site. When a lookup fails midway, the labels made so far stay in the map, so use it
// only after success.
tovel_result tovel_Docs::fetchAllDocIDLangTitle(tovel_StringMap& DocIDLangTitle) {
  DocIDLangTitle.clear();
  row_.leave_row();
  if (getSite().empty()) return tovel_failure;
  TOVEL_TRACE("Finding all doc IDs, langs and titles for site: " + InQuotes(getSite()));
  tovel_StringList ids;
  if (row_.scan().fetchAllNamedByOneKeySorted(row_.fields(), str.docs.Site, getSite(), str.docs.DocID,
                                               str.docs.DocID, ids) != tovel_success ||
      ids.empty())
    return tovel_failure;
  tovel_Table& table = row_.table();
  for (const std::string& id : ids) {
    TOVEL_TRACE("  Locating DocID" + InQuotes(id));
    tovel_Table_Reader reader(table);
    if (table.findOneByValue(row_.fields(), str.docs.DocID, id, reader) != tovel_success) {
      // Deleted since the list was read.
      tovel_notice();
      return tovel_failure;
    }
    std::string language, doctype, title;
    table.fetchNamedField(str.docs.Language, language, reader);
    table.fetchNamedField(str.docs.DocType, doctype, reader);
    table.fetchNamedField(str.docs.Title, title, reader);
    const std::string label = doctype + ": " + title + " (" + language + ")";
    DocIDLangTitle[id] = label;
    TOVEL_TRACE("  DocID: " + InQuotes(id) + " = " + label);
  }
  tovel_assert(DocIDLangTitle.size() > 0);
  return tovel_success;
}
