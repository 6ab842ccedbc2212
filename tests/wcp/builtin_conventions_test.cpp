// What every table built-in shares: where its arguments stand in the two
// script forms, how its target is emptied and filled, its standard texts and
// how success removes $err.
#include "wcp/builtin_conventions.h"

#include <gtest/gtest.h>

#include "wcp/interpreter.h"

namespace {

// An element carries its source text first and its value second. Each helper leaves the other half
// empty, so an accessor that read the wrong half would give an empty string and fail the
// comparison.
WCPYaccStackElement token(const std::string& text) { return {text, ""}; }
WCPYaccStackElement value(const std::string& v) { return {"", v}; }

// The output and the three variable maps belong to the fixture, while each reduce makes a new
// interpreter over them. What one action leaves in the maps is therefore there for the next one in
// the same test.
class Conventions : public ::testing::Test {
 protected:
  // Runs the action as the reduce of a rule with these elements; returns the value it left.
  template <typename Action>
  std::string reduce(Action action, std::initializer_list<const WCPYaccStackElement*> rhs) {
    // The script is empty: nothing is parsed, and the action meets just the elements the test
    // lists.
    WCPYaccClass run("", output_, scalars_, assocs_, arrays_);
    return run.reduce(action, rhs).value;
  }

  wcp_string_output output_;
  WcpScalars scalars_;
  WcpAssocs assocs_;
  WcpArrays arrays_;
};

}  // namespace

TEST_F(Conventions, CallFormArgumentsStandAtEvenElements) {
  // &Word( a1 , a2 )  and  &Word( %h )
  const auto w = token("&Word"), open = token("("), a1 = value("one"), comma = token(","),
             a2 = value("two"), close = token(")"), h = token("%src");
  std::string seen;
  // Argument k stands at element 2k: "one" is element 2 and "two" element 4, after the word, the
  // parenthesis and the comma.
  reduce([&](WCPYaccClass& wcp) { seen = wcp.CallArgument(1) + "|" + wcp.CallArgument(2); },
         {&w, &open, &a1, &comma, &a2, &close});
  EXPECT_EQ(seen, "one|two");
  reduce([&](WCPYaccClass& wcp) { seen = wcp.CallVariable(1); }, {&w, &open, &h, &close});
  EXPECT_EQ(seen, "src");
}

TEST_F(Conventions, AssignmentFormTargetAtZeroArgumentsAtTwoKPlusTwo) {
  // %t = &Word( a1 , %h )
  const auto t = token("%t"), eq = token("="), w = token("&Word"), open = token("("),
             a1 = value("v"), comma = token(","), h = token("%h"), close = token(")");
  std::string seen;
  // The target and "=" push everything two places on: argument 1 is element 4 and argument 2
  // element 6. Names come back without their "%".
  reduce([&](WCPYaccClass& wcp) {
    seen = wcp.TargetName() + "|" + wcp.TargetArgument(1) + "|" + wcp.TargetVariable(2);
  }, {&t, &eq, &w, &open, &a1, &comma, &h, &close});
  EXPECT_EQ(seen, "t|v|h");
}

TEST_F(Conventions, TargetsAreEmptiedAndFilledWholeAndTheSameNamedArrayOnlyWhenAsked) {
  // An assoc and an array may share the name "t", so the first call must leave the array standing
  // and the second must take it too. A count of 0 shows that the entry itself is gone, not merely
  // empty.
  assocs_["t"] = {{"old", "1"}};
  arrays_["t"] = {{7, "old"}};
  const auto t = token("%t"), eq = token("=");
  reduce([](WCPYaccClass& wcp) { wcp.EmptyTargetAssoc(false); }, {&t, &eq});
  EXPECT_EQ(assocs_.count("t"), 0u);
  EXPECT_EQ(arrays_.count("t"), 1u);
  reduce([](WCPYaccClass& wcp) { wcp.EmptyTargetAssoc(true); }, {&t, &eq});
  EXPECT_EQ(arrays_.count("t"), 0u);

  const auto a = token("@t");
  // Index 9 lies outside the new range 0 to 1, so it would still show in the comparison if filling
  // wrote over the old array without emptying it.
  arrays_["t"] = {{9, "stale"}};
  reduce([](WCPYaccClass& wcp) { wcp.FillTargetArray({"x", "y"}); }, {&a, &eq});
  EXPECT_EQ(arrays_["t"], (std::map<uint32_t, std::string>{{0, "x"}, {1, "y"}}));
  reduce([](WCPYaccClass& wcp) { wcp.FillTargetAssoc({{"k", "v"}}); }, {&t, &eq});
  EXPECT_EQ(assocs_["t"], (std::map<std::string, std::string>{{"k", "v"}}));
}

TEST_F(Conventions, AMissingAssocCopiesAsEmptyAndTheCopyIsApart) {
  assocs_["h"] = {{"Key", "k"}};
  WCPYaccClass run("", output_, scalars_, assocs_, arrays_);
  EXPECT_TRUE(run.CopyAssoc("none").empty());
  // Looking up a missing name must not create it, as operator[] on the map would.
  EXPECT_EQ(assocs_.count("none"), 0u);
  auto copy = run.CopyAssoc("h");
  copy["Key"] = "changed";
  EXPECT_EQ(assocs_["h"]["Key"], "k");
}

TEST_F(Conventions, FailureEmptiesTheValueAndSuccessRemovesErr) {
  EXPECT_EQ(reduce([](WCPYaccClass& wcp) {
    // A value is set first, so that the empty result can come only from SetError.
    wcp.SetCurrentString("FALSE");
    wcp.SetError(WcpOperationFailed("Config", "setAll"));
  }, {}), "");
  EXPECT_EQ(scalars_["err"], "aConfig::setAll() failed");
  // Relies on the "err" the failed action left in the shared scalars; without it the count of 0
  // below would prove nothing.
  EXPECT_EQ(reduce([](WCPYaccClass& wcp) { wcp.Succeed("TRUE"); }, {}), "TRUE");
  EXPECT_EQ(scalars_.count("err"), 0u);
}

// The first form puts an "a" before the class name and the bare form does not. The missing-key
// text adds the "%" itself, so callers pass the plain name.
TEST(ConventionTexts, Exact) {
  EXPECT_EQ(WcpOperationFailed("InMail", "getAllWithStatus"), "aInMail::getAllWithStatus() failed");
  EXPECT_EQ(WcpOperationFailedBare("Country", "setDesc"), "Country::setDesc() failed");
  EXPECT_EQ(WcpMissingKeyElement("cfg", "Key"), "Array: %cfg must contain a 'Key' element.");
}
