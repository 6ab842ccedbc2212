// The Doc and DocTypes families of built-ins: create, find, change and delete
// a site's stored documents, by DocID or by Title and Language, list them per
// site and per type, and list the document types. Every create, update and
// delete empties the document cache, so the next message the server composes
// reads the changed document. The two document-type lists always succeed.
#include "data/docs.h"
#include "data/doctypes.h"
#include "foundation/vocab.h"
#include "wcp/builtin_rows.h"
#include "wcp/interpreter.h"

namespace {

const char kObject[] = "Doc";
// DocCreate alone goes through this table; the updates, deletes and reads below call tovel_Docs
// themselves and build their own error texts.
const WcpRowFamily<tovel_Docs> kDoc{kObject, false, str.docs.DocID, &tovel_Docs::setDocID,
                                    &tovel_Docs::getDocumentByDocID, &tovel_Docs::deleteDocumentByDocID};

std::string failed(const char* operation) { return WcpOperationFailed(kObject, operation); }

using site_list = tovel_result (tovel_Docs::*)(tovel_StringList&);
using site_map = tovel_result (tovel_Docs::*)(tovel_StringMap&);

// The argument checks and setters shared by the site lists: argument 1 is the site.
bool set_site(WCPYaccClass& wcp, tovel_Docs& aDoc) {
  const std::string site = wcp.TargetArgument(1);
  // The comma runs SetError first and then yields false, so a false result tells the caller that
  // the error is already set and that it only has to return.
  if (site.empty()) return wcp.SetError("Must provide a site name."), false;
  if (aDoc.setSite(site) != tovel_success) return wcp.SetError(failed("setSite")), false;
  return true;
}

// The same for the type lists: argument 1 the type, tested first, argument 2 the site.
bool set_type_and_site(WCPYaccClass& wcp, tovel_Docs& aDoc) {
  const std::string doctype = wcp.TargetArgument(1);
  const std::string site = wcp.TargetArgument(2);
  // Both arguments are read before either is tested, so a call that gives neither reports the
  // missing doc type, not the missing site.
  if (doctype.empty()) return wcp.SetError("Must provide a doc type."), false;
  if (site.empty()) return wcp.SetError("Must provide a site."), false;
  // The fetch that follows takes nothing but its output container, so the type and site reach it
  // only through what is set on aDoc here.
  if (aDoc.setDocType(doctype) != tovel_success) return wcp.SetError(failed("setDocType")), false;
  if (aDoc.setSite(site) != tovel_success) return wcp.SetError(failed("setSite")), false;
  return true;
}

using argument_setter = bool (*)(WCPYaccClass&, tovel_Docs&);

// Shared body of the document lists that fill an array. `arguments` checks the script's arguments
// and stores them on aDoc, then `fetch` runs on that same object; `fetch_name` serves only the
// error text.
void array_of(WCPYaccClass& wcp, argument_setter arguments, site_list fetch, const char* fetch_name) {
  // Emptying comes before the argument check, so a failed call leaves an empty array and not the
  // result of an earlier one.
  wcp.EmptyTargetArray();
  tovel_Docs aDoc;
  if (!arguments(wcp, aDoc)) return;
  tovel_StringList items;
  // The rows go into a local list first, so a fetch that fails part way puts nothing in the
  // script's array.
  if ((aDoc.*fetch)(items) != tovel_success) return wcp.SetError(failed(fetch_name));
  wcp.FillTargetArray(items);
  wcp.Succeed();
}

void assoc_of(WCPYaccClass& wcp, argument_setter arguments, site_map fetch, const char* fetch_name) {
  // With false only the assoc is emptied; both Attribs pass true, which also empties the array of
  // the same name.
  wcp.EmptyTargetAssoc(false);
  tovel_Docs aDoc;
  if (!arguments(wcp, aDoc)) return;
  tovel_StringMap items;
  if ((aDoc.*fetch)(items) != tovel_success) return wcp.SetError(failed(fetch_name));
  wcp.FillTargetAssoc(items);
  wcp.Succeed();
}

// The last steps of both Attribs: the loaded document's twelve columns.
void attribs_of(WCPYaccClass& wcp, tovel_Docs& aDoc, tovel_result (tovel_Docs::*load)(), const char* load_name) {
  // `load` takes no arguments: the caller must already have set the DocID, or the Title and
  // Language, on aDoc.
  if ((aDoc.*load)() != tovel_success) return wcp.SetError(failed(load_name));
  tovel_StringMap columns;
  if (aDoc.getAll(columns) != tovel_success) return wcp.SetError(failed("getAll"));
  wcp.FillTargetAssoc(columns);
  wcp.Succeed();
}

// The last steps of both Updates: every column from the copy, then the write.
void update_from(WCPYaccClass& wcp, tovel_Docs& aDoc, const tovel_StringMap& copy) {
  // Both callers have loaded the stored row into aDoc by now, so the script's values are laid over
  // that row. A refused copy returns before anything is written.
  if (aDoc.setAll(copy) != tovel_success) return wcp.SetError(failed("setAll"));
  if (aDoc.updateDatabase() != tovel_success) return wcp.SetError(failed("updateDatabase"));
  wcp.Succeed(wcp.True);
}

}  // namespace

void WCPYaccClass::DocCreate() {
  tovel_Docs aDoc;
  // The object is passed in so that the DocID can be read back from it after the create; that
  // DocID is the value of the call.
  if (WcpCreateRow(*this, kDoc, aDoc, true)) Succeed(aDoc.getDocID());
}

// The Title and Language that find the row come from the same assoc as the new values, so this
// built-in cannot change either of them: a new Title would be looked up as the key. DocUpdateID
// finds the row by DocID and has no such limit.
void WCPYaccClass::DocUpdate() {
  const std::string name = CallVariable(1);
  tovel_StringMap copy = CopyAssoc(name);
  // An element absent from the copy reads as empty, so it is refused like an empty one. Title is
  // tested before Language, so when both are missing the error names Title.
  const std::string title = copy[str.docs.Title];
  if (title.empty()) return SetError(WcpMissingKeyElement(name, str.docs.Title));
  const std::string language = copy[str.docs.Language];
  if (language.empty()) return SetError(WcpMissingKeyElement(name, str.docs.Language));
  tovel_Docs aDoc;
  if (aDoc.setTitle(title) != tovel_success) return SetError(failed("setTitle"));
  if (aDoc.setLanguage(language) != tovel_success) return SetError(failed("setLanguage"));
  if (aDoc.getDocumentByTitleAndLanguage() != tovel_success)
    return SetError(failed("getDocumentByTitleAndLanguage"));
  update_from(*this, aDoc, copy);
}

void WCPYaccClass::DocUpdateID() {
  const std::string name = CallVariable(1);
  tovel_StringMap copy = CopyAssoc(name);
  const std::string id = copy[str.docs.DocID];
  if (id.empty()) return SetError(WcpMissingKeyElement(name, str.docs.DocID));
  tovel_Docs aDoc;
  if (aDoc.setDocID(id) != tovel_success) return SetError(failed("setDocID"));
  if (aDoc.getDocumentByDocID() != tovel_success) return SetError(failed("getDocumentByDocID"));
  // The row was found by DocID alone, so the copy may carry a Title or Language different from the
  // stored one.
  update_from(*this, aDoc, copy);
}

void WCPYaccClass::DocDelete() {
  // Built-ins that answer with a value, like this one, read CallArgument; those that fill an array
  // or assoc read TargetArgument.
  const std::string title = CallArgument(1);
  const std::string language = CallArgument(2);
  if (title.empty() || language.empty()) return SetError("Must provide both a document name and a language");
  tovel_Docs aDoc;
  if (aDoc.setTitle(title) != tovel_success) return SetError(failed("setTitle"));
  if (aDoc.setLanguage(language) != tovel_success) return SetError(failed("setLanguage"));
  // The delete works from the two keys set above, without loading the document first.
  if (aDoc.deleteDocumentByTitleAndLanguage() != tovel_success)
    return SetError(failed("deleteDocumentByTitleAndLanguage"));
  Succeed(True);
}

void WCPYaccClass::DocDeleteID() {
  const std::string id = CallArgument(1);
  if (id.empty()) return SetError("Must provide a DocID");
  tovel_Docs aDoc;
  if (aDoc.setDocID(id) != tovel_success) return SetError(failed("setDocID"));
  if (aDoc.deleteDocumentByDocID() != tovel_success) return SetError(failed("deleteDocumentByDocID"));
  Succeed(True);
}

void WCPYaccClass::DocAll() { array_of(*this, set_site, &tovel_Docs::fetchAllDocTitles, "fetchAllTitles"); }

void WCPYaccClass::DocAllID() {
  array_of(*this, set_site, &tovel_Docs::fetchAllDocTitlesID, "fetchAllDocTitlesID");
}

void WCPYaccClass::DocTitleType() {
  array_of(*this, set_type_and_site, &tovel_Docs::getAllTitlesByDocType, "getAllTitlesByDocType");
}

void WCPYaccClass::DocTitleTypeText() {
  assoc_of(*this, set_type_and_site, &tovel_Docs::getAllIDTitlesByDocType, "getAllIDTitlesByDocType");
}

void WCPYaccClass::DocNTitleTypeText() {
  assoc_of(*this, set_type_and_site, &tovel_Docs::getAllIDNativTitlesByDocType, "getAllIDNativTitlesByDocType");
}

void WCPYaccClass::DocTitleNative() {
  assoc_of(*this, set_site, &tovel_Docs::fetchAllTitlesAndNativTitles, "fetchAllTitlesAndNativTitles");
}

void WCPYaccClass::DocIDLangTitle() {
  assoc_of(*this, set_site, &tovel_Docs::fetchAllDocIDLangTitle, "fetchAllDocIDLangTitle");
}

void WCPYaccClass::DocAttribs() {
  // Emptied before the arguments are read, so a missing title or an unknown document leaves no
  // columns of an earlier document behind.
  EmptyTargetAssoc(true);
  const std::string title = TargetArgument(1);
  const std::string language = TargetArgument(2);
  if (title.empty() || language.empty()) return SetError("Must provide both a title and a language");
  tovel_Docs aDoc;
  if (aDoc.setTitle(title) != tovel_success) return SetError(failed("setTitle"));
  if (aDoc.setLanguage(language) != tovel_success) return SetError(failed("setLanguage"));
  attribs_of(*this, aDoc, &tovel_Docs::getDocumentByTitleAndLanguage, "getDocumentByTitleAndLanguage");
}

void WCPYaccClass::DocAttribsID() {
  EmptyTargetAssoc(true);
  const std::string id = TargetArgument(1);
  if (id.empty()) return SetError("Must provide a DocID");
  tovel_Docs aDoc;
  if (aDoc.setDocID(id) != tovel_success) return SetError(failed("setDocID"));
  attribs_of(*this, aDoc, &tovel_Docs::getDocumentByDocID, "getDocumentByDocID");
}

// The two type lists report success whatever the table holds.
void WCPYaccClass::DocTypesAll() {
  EmptyTargetArray();
  tovel_StringList codes;
  // No site or type narrows this query, so a temporary object is enough. The error text is built
  // here because failed() would name "Doc" and not "DocType".
  if (tovel_DocTypes().fetchAllDocTypes(codes) != tovel_success)
    return SetError(WcpOperationFailed("DocType", "fetchAllDocTypes"));
  FillTargetArray(codes);
  Succeed();
}

// Works like DocTypesAll but fills an assoc, and its failure text comes from a different helper,
// so the two messages are not built alike.
void WCPYaccClass::DocTypesAllDesc() {
  EmptyTargetAssoc(false);
  tovel_StringMap descriptions;
  if (tovel_DocTypes().fetchAllDocTypesDesc(descriptions) != tovel_success)
    return SetError(WcpOperationFailedBare("DocType", "fetchAllDocTypesDesc"));
  FillTargetAssoc(descriptions);
  Succeed();
}
