/*
 * Checks the self-test of the mail filters through the text it writes to standard error:
 * run_self_test captures that text, and failed_conditions cuts the quoted conditions out of it for
 * comparison. The disable flags and the compiled state of the filters belong to the whole process,
 * so the order of the tests matters: the first needs filters not yet compiled, while the later two
 * call InitRegexp themselves. A test that switches the filters off switches them on again before
 * it ends.
 */
#include "app/selftest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/mailfilters.h"

namespace {

void switch_filters_off(bool off) {
  tovel_Regex::SetDisableRegexBadFirstLines(off);
  tovel_Regex::SetDisableRegexBadFrom(off);
  tovel_Regex::SetDisableRegexBadSubject(off);
}

// The quoted conditions of the assertion lines, in order.
std::vector<std::string> failed_conditions(const std::string& err) {
  std::vector<std::string> conditions;
  const std::string mark = "\nAssertion: \"";
  for (size_t p = err.find(mark); p != std::string::npos; p = err.find(mark, p + 1)) {
    const size_t begin = p + mark.size();
    // The conditions contain quotes themselves, so the end is the quote followed by the file name,
    // not just the next quote.
    const size_t end = err.find("\" selftest.cpp ", begin);
    // A line without that ending yields "?", so a changed format fails the comparison instead of
    // dropping out of it.
    conditions.push_back(end == std::string::npos ? "?" : err.substr(begin, end - begin));
  }
  return conditions;
}

std::string run_self_test() {
  testing::internal::CaptureStderr();
  EXPECT_EQ(test_regexp(), tovel_success);
  return testing::internal::GetCapturedStderr();
}

// Runs first, while the filters of this process are not compiled yet: a broken
// filter set shows as one assertion line per condition, in table order, and
// the self-test still succeeds; switched-off filters are not tested at all.
TEST(SelfTest, ReportsEachFailedConditionAndGoesOn) {
  // A match of 14 shows that the filters were compiled earlier in this process, and then the
  // failures expected below could not appear.
  if (tovel_Regex().BadSubjectMatch("delivery error") == 14) GTEST_SKIP() << "filters already compiled";
  const std::vector<std::string> purge_id = {
      "ps == \"[list-owner@example.com]\"", "replaced == 1",
      "Body == \"this is a list-owner@example.com test\""};
  switch_filters_off(true);
  EXPECT_EQ(failed_conditions(run_self_test()), purge_id);
  switch_filters_off(false);
  // With the flags off, the right half of each "||" condition is false, so the failed match on the
  // left shows.
  EXPECT_EQ(failed_conditions(run_self_test()),
            (std::vector<std::string>{
                purge_id[0], purge_id[1], purge_id[2],
                "(bfl == 11) || (tovel_Regex::GetDisableRegexBadFirstLines() == true)",
                "(sbfl == \"UNSUBSCRIBE\") || (tovel_Regex::GetDisableRegexBadFirstLines() == true)",
                "(bfm == 9) || (tovel_Regex::GetDisableRegexBadFrom() == true)",
                "(sbfs == \"MAJORDOMO\") || (tovel_Regex::GetDisableRegexBadFrom() == true)",
                "(bsm == 14) || (tovel_Regex::GetDisableRegexBadSubject() == true)",
                "(sbss == \"DELIVERY ERROR\") || (tovel_Regex::GetDisableRegexBadSubject() == true)",
            }));
}

TEST(SelfTest, PassesWithoutAnAssertionLine) {
  tovel_Regex::InitRegexp();
  switch_filters_off(false);
  const std::string err = run_self_test();
  EXPECT_EQ(err.find("Assertion:"), std::string::npos) << err;
  EXPECT_EQ(err, "");
}

TEST(SelfTest, SkipsSwitchedOffFilters) {
  tovel_Regex::InitRegexp();
  switch_filters_off(true);
  EXPECT_EQ(run_self_test(), "");
  switch_filters_off(false);
}

}  // namespace
