// The File family of built-ins: the whole interface to the files stored per
// mailing list (create, update, read, list by list or all, delete), each
// found by its Title. Every column is an opaque string to them.
#include "data/files.h"
#include "foundation/vocab.h"
#include "wcp/builtin_rows.h"

namespace {

const WcpRowFamily<tovel_Files> kFile{"File", false, str.files.Title, &tovel_Files::setTitle,
                                      &tovel_Files::retrieveFromTitle, &tovel_Files::deleteFromTitle};

std::string failed(const char* operation) { return kFile.failed(operation); }

}  // namespace

void WCPYaccClass::FileCreate() {
  tovel_Files aFile;
  if (WcpCreateRow(*this, kFile, aFile, true)) Succeed(True);
}

void WCPYaccClass::FileUpdate() {
  if (WcpUpdateRow(*this, kFile)) Succeed(True);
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
  tovel_StringMap columns;
  if (WcpAttribsRow(*this, kFile, "Must provide a title.", true, false, columns)) Succeed();
}

void WCPYaccClass::FileAll() {
  EmptyTargetArray();
  tovel_StringList titles;
  if (tovel_Files().getAllFiles(titles) != tovel_success) return SetError(failed("getAllFiles"));
  FillTargetArray(titles);
  Succeed();
}

void WCPYaccClass::FileDelete() {
  if (WcpDeleteRow(*this, kFile, "Must provide a file description.")) Succeed(True);
}
