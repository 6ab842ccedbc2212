// The query operations of the xBase backend. Those that need the engine's
// index tags and conditions answer "not available yet" until they exist.
#include <iostream>

#include "db/cbtable.h"
#include "foundation/debug.h"
#include "xbase/xbase.h"

// Refuses every query it defines: each table method here passes its own name to one helper, which
// prints that name to the standard error stream and returns tovel_failure. The methods leave their
// parameters unnamed because they read none of them, so no lock is taken, no row is read and no
// output argument changes. A caller must go by the returned result and not by what its lists or
// strings hold.
tovel_result storage_not_available_yet(const char* operation) {
  // The name is streamed as a C string, so it must be non-null and terminated; the methods below
  // pass string literals.
  std::cerr << "Storage operation not available yet: " << operation << std::endl;
  return tovel_failure;
}

// The result list is not cleared, so after the failure it still holds whatever the caller had in
// it.
tovel_result tovel_CodeBase_Table::fetchAllOneComparisonWithOneConstraint(const Fields&, const S&, const S&, const S&, const S&, const S&, const S&, tovel_StringList&) {
  return storage_not_available_yet("fetchAllOneComparisonWithOneConstraint");
}

tovel_result tovel_CodeBase_Table::fetchAllTwoComparisonWithOneConstraint(const Fields&, const S&, const S&, const S&, const S&, const S&, const S&, const S&, const S&, const S&, tovel_StringList&) {
  return storage_not_available_yet("fetchAllTwoComparisonWithOneConstraint");
}

tovel_result tovel_CodeBase_Table::fetchAllTwoComparisonWithOneConstraintMultiple(const Fields&, const S&, const S&, const S&, const S&, const S&, const S&, const tovel_StringMap&, const S&, tovel_StringList&) {
  return storage_not_available_yet("fetchAllTwoComparisonWithOneConstraintMultiple");
}

tovel_result tovel_CodeBase_Table::fetchAllTwoComparisonWithNoConstraint(const Fields&, const S&, const S&, const S&, const S&, const S&, const S&, const S&, tovel_StringList&) {
  return storage_not_available_yet("fetchAllTwoComparisonWithNoConstraint");
}

// The bool reference and the four lists are outputs left as they were, so a caller paging through
// rows must not read the flag after a failure.
tovel_result tovel_CodeBase_Table::fetchSomeAroundRelative(const Fields&, const S&, const S&, const S&, const S&, const S&, const S&, const S&, const uint32_t&, const uint32_t&, const bool&, tovel_StringList&, bool&, tovel_StringList&, tovel_StringList&, tovel_StringList&, const S&, const S&, const S&, const S&) {
  return storage_not_available_yet("fetchSomeAroundRelative");
}

tovel_result tovel_CodeBase_Table::determineStartEndWithOneKey(const Fields&, const S&, const S&, const S&, const S&, S&, S&) {
  return storage_not_available_yet("determineStartEndWithOneKey");
}

// The uint32_t count keeps the caller's value and is not set to zero.
tovel_result tovel_CodeBase_Table::determineCountStartEndWithOneKey(const Fields&, const S&, const S&, const S&, const S&, S&, S&, uint32_t&) {
  return storage_not_available_yet("determineCountStartEndWithOneKey");
}

tovel_result tovel_CodeBase_Table::findNextWithOneKey(const Fields&, const S&, const S&, const S&, const S&, S&) {
  return storage_not_available_yet("findNextWithOneKey");
}

tovel_result tovel_CodeBase_Table::findPreviousWithOneKey(const Fields&, const S&, const S&, const S&, const S&, S&, const S&) {
  return storage_not_available_yet("findPreviousWithOneKey");
}

tovel_result tovel_CodeBase_Table::fetchSomeWithOneKey(const Fields&, uint32_t, const S&, const S&, const S&, const S&, const S&, tovel_StringList&) {
  return storage_not_available_yet("fetchSomeWithOneKey");
}

tovel_result tovel_CodeBase_Table::fetchSomeWithTwoKey(const Fields&, uint32_t, const S&, const S&, const S&, const S&, const S&, const S&, const S&, const S&, tovel_StringList&) {
  return storage_not_available_yet("fetchSomeWithTwoKey");
}

