// The List and Summary shapes of the table built-ins. List: @a = &XBy(value)
// empties @a, requires the value, sets it on a row object and fetches.
// Summary: %h = &XSummary(..., n) keeps the
// last (highest) n of the identifiers its fetch delivered in ascending order
// and describes each with the family's one-line format. n is read with
// String2ULong, so one that does not begin with a digit counts as 0 and gives
// an empty assoc. Identifiers whose row has gone are left out of %h.
#pragma once

#include <string>

#include "db/backend.h"
#include "foundation/conversions.h"
#include "wcp/builtin_rows.h"

// Drops identifiers from the front until at most n remain.
inline void WcpKeepLast(tovel_StringList& ids, uint32_t n) {
  while (ids.size() > n) ids.pop_front();
}

// Describes the kept identifiers into the target assoc; `failed` is the
// family's getDescripts text.
template <class Row>
bool WcpDescribeSummary(WCPYaccClass& wcp, Row& row, tovel_StringList& ids, const std::string& n,
                        const std::string& failed) {
  WcpKeepLast(ids, String2ULong(n));
  tovel_StringMap described;
  if (row.getDescripts(ids, described) != tovel_success) return WcpFail(wcp, failed);
  wcp.FillTargetAssoc(described);
  return true;
}

// @a = &XBy(value): `missing` for an empty value; then set and fetch, each
// failing with the family's text for its operation.
template <class Row>
void WcpListBy(WCPYaccClass& wcp, const WcpRowFamily<Row>& family, const char* missing,
               tovel_result (Row::*set)(const std::string&), const char* set_name,
               tovel_result (Row::*fetch)(tovel_StringList&), const char* fetch_name) {
  wcp.EmptyTargetArray();
  const std::string value = wcp.TargetArgument(1);
  if (value.empty()) return wcp.SetError(missing);
  Row row;
  if ((row.*set)(value) != tovel_success) return wcp.SetError(family.failed(set_name));
  tovel_StringList ids;
  if ((row.*fetch)(ids) != tovel_success) return wcp.SetError(family.failed(fetch_name));
  wcp.FillTargetArray(ids);
  wcp.Succeed();
}
