// The File family of built-ins: the whole interface to the files stored per
// mailing list (create, update, read, list by list or all, delete), each
// found by its Title. Every column is an opaque string to them.
#include "data/files.h"
#include "foundation/vocab.h"
#include "wcp/builtin_conventions.h"
#include "wcp/interpreter.h"

namespace {

const char kObject[] = "File";

std::string failed(const char* operation) { return WcpOperationFailed(kObject, operation); }

}  // namespace

void WCPYaccClass::FileCreate() {
  const tovel_StringMap copy = CopyAssoc(CallVariable(1));
  tovel_Files aFile;
  if (aFile.setAll(copy) != tovel_success) return SetError(failed("setAll"));
  if (aFile.VerifyFields() != tovel_success) return SetError(failed("VerifyFields"));
  if (aFile.createNew() != tovel_success) return SetError(failed("createNew"));
  Succeed(True);
}

void WCPYaccClass::FileUpdate() {
  const std::string name = CallVariable(1);
  tovel_StringMap copy = CopyAssoc(name);
  const std::string title = copy[str.files.Title];
  if (title.empty()) return SetError(WcpMissingKeyElement(name, str.files.Title));
  tovel_Files aFile;
  if (aFile.setTitle(title) != tovel_success) return SetError(failed("setTitle"));
  if (aFile.retrieveFromTitle() != tovel_success) return SetError(failed("retrieveFromTitle"));
  if (aFile.setAll(copy) != tovel_success) return SetError(failed("setAll"));
  if (aFile.updateDatabase() != tovel_success) return SetError(failed("updateDatabase"));
  Succeed(True);
}

void WCPYaccClass::FileForList() {
  EmptyTargetArray();
  const std::string list = TargetArgument(1);
  if (list.empty()) return SetError("Must provide a list.");
  tovel_Files aFile;
  if (aFile.setList(list) != tovel_success) return SetError(failed("setList"));
  tovel_StringList titles;
  if (aFile.getAllFilesForList(titles) != tovel_success) return SetError(failed("getAllFilesForList"));
  FillTargetArray(titles);
  Succeed();
}

void WCPYaccClass::FileAttribs() {
  EmptyTargetAssoc(true);
  const std::string title = TargetArgument(1);
  if (title.empty()) return SetError("Must provide a title.");
  tovel_Files aFile;
  if (aFile.setTitle(title) != tovel_success) return SetError(failed("setTitle"));
  if (aFile.retrieveFromTitle() != tovel_success) return SetError(failed("retrieveFromTitle"));
  tovel_StringMap columns;
  if (aFile.getAll(columns) != tovel_success) return SetError(failed("getAll"));
  FillTargetAssoc(columns);
  Succeed();
}

void WCPYaccClass::FileAll() {
  EmptyTargetArray();
  tovel_StringList titles;
  if (tovel_Files().getAllFiles(titles) != tovel_success) return SetError(failed("getAllFiles"));
  FillTargetArray(titles);
  Succeed();
}

void WCPYaccClass::FileDelete() {
  const std::string title = CallArgument(1);
  if (title.empty()) return SetError("Must provide a file description.");
  tovel_Files aFile;
  if (aFile.setTitle(title) != tovel_success) return SetError(failed("setTitle"));
  if (aFile.deleteFromTitle() != tovel_success) return SetError(failed("deleteFromTitle"));
  Succeed(True);
}
