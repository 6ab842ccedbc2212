// The Create, Update, Attribs and Delete shapes of the table built-ins,
// written once for every row class whose operations are named after its key
// column (setName, retrieveFromName, deleteFromName for the key Name), so the
// failure texts follow from the family's object word and the key. Each shape
// stops at its first failed step with that step's text (SetError) and returns
// false; on success it leaves the result in place and returns true, and the
// built-in calls Succeed with its value.
#pragma once

#include <map>
#include <string>

#include "wcp/builtin_conventions.h"
#include "wcp/interpreter.h"

// Reports the failed step; always false, for `return WcpFail(...)`.
inline bool WcpFail(WCPYaccClass& wcp, const std::string& message) {
  wcp.SetError(message);
  return false;
}

template <class Row>
struct WcpRowFamily {
  const char* object;  // "Site" gives "aSite::setAll() failed"
  bool bare;           // texts without the leading "a" ("Topics::setAll() failed")
  const std::string& key;  // the key column
  tovel_result (Row::*set_key)(const std::string&);
  tovel_result (Row::*retrieve)();
  tovel_result (Row::*remove)();
  // Applied to a key taken from the script (numbers unpadded), or none.
  std::string (*normalise)(const std::string&) = nullptr;

  std::string failed(const std::string& operation) const {
    return bare ? WcpOperationFailedBare(object, operation) : WcpOperationFailed(object, operation);
  }
  std::string key_from(const std::string& given) const { return normalise != nullptr ? normalise(given) : given; }
};

// The text of a create step that refused the row: the step's failure, and,
// for a row class that names its required columns, which one was empty.
template <class Row>
std::string WcpCreateRefusal(const WcpRowFamily<Row>& family, const Row& row, const std::string& step) {
  if constexpr (requires { row.MissingColumn(); }) {
    const std::string column = row.MissingColumn();
    if (!column.empty()) return WcpRefusedElement(family.failed(step), column, "", "");
  }
  return family.failed(step);
}

// &XCreate(%h): setAll from a copy of the assoc, VerifyFields when `verify`, createNew.
template <class Row>
bool WcpCreateRow(WCPYaccClass& wcp, const WcpRowFamily<Row>& family, Row& row, bool verify) {
  const std::map<std::string, std::string> copy = wcp.CopyAssoc(wcp.CallVariable(1));
  if (row.setAll(copy) != tovel_success) return WcpFail(wcp, family.failed("setAll"));
  if (verify && row.VerifyFields() != tovel_success)
    return WcpFail(wcp, WcpCreateRefusal(family, row, "VerifyFields"));
  if (row.createNew() != tovel_success) return WcpFail(wcp, WcpCreateRefusal(family, row, "createNew"));
  return true;
}

// &XUpdate(%h): the copy's key element names the row, which is loaded, then
// replaced by the copy (a missing element empties its column) and written.
template <class Row>
bool WcpUpdateRow(WCPYaccClass& wcp, const WcpRowFamily<Row>& family) {
  const std::string name = wcp.CallVariable(1);
  std::map<std::string, std::string> copy = wcp.CopyAssoc(name);
  const std::string given = copy[family.key];
  if (given.empty()) return WcpFail(wcp, WcpMissingKeyElement(name, family.key));
  copy[family.key] = family.key_from(given);
  Row row;
  if ((row.*family.set_key)(copy[family.key]) != tovel_success)
    return WcpFail(wcp, family.failed("set" + family.key));
  if ((row.*family.retrieve)() != tovel_success)
    return WcpFail(wcp, family.failed("retrieveFrom" + family.key));
  if (row.setAll(copy) != tovel_success) return WcpFail(wcp, family.failed("setAll"));
  if (row.updateDatabase() != tovel_success) return WcpFail(wcp, family.failed("updateDatabase"));
  return true;
}

// &XDelete(key): `missing` when the key is empty, else the row is deleted by it.
template <class Row>
bool WcpDeleteRow(WCPYaccClass& wcp, const WcpRowFamily<Row>& family, const char* missing) {
  const std::string given = wcp.CallArgument(1);
  if (given.empty()) return WcpFail(wcp, missing);
  Row row;
  if ((row.*family.set_key)(family.key_from(given)) != tovel_success)
    return WcpFail(wcp, family.failed("set" + family.key));
  if ((row.*family.remove)() != tovel_success) return WcpFail(wcp, family.failed("deleteFrom" + family.key));
  return true;
}

// %h = &XAttribs(key): the target emptied (and @h with `with_array`) first,
// or only once the key is given with `assoc_after_test`; then %h := getAll
// of the row loaded by the key, also handed to the caller in `row_out`.
template <class Row>
bool WcpAttribsRow(WCPYaccClass& wcp, const WcpRowFamily<Row>& family, const char* missing, bool with_array,
                   bool assoc_after_test, std::map<std::string, std::string>& row_out) {
  if (with_array) wcp.EmptyTargetArray();
  if (!assoc_after_test) wcp.EmptyTargetAssoc(false);
  const std::string given = wcp.TargetArgument(1);
  if (given.empty()) return WcpFail(wcp, missing);
  if (assoc_after_test) wcp.EmptyTargetAssoc(false);
  Row row;
  if ((row.*family.set_key)(family.key_from(given)) != tovel_success)
    return WcpFail(wcp, family.failed("set" + family.key));
  if ((row.*family.retrieve)() != tovel_success)
    return WcpFail(wcp, family.failed("retrieveFrom" + family.key));
  if (row.getAll(row_out) != tovel_success) return WcpFail(wcp, family.failed("getAll"));
  wcp.FillTargetAssoc(row_out);
  return true;
}
