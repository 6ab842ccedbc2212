// Outsiders' text loses the password tags and the HTML merge markers, in any
// letter case, also where removing one tag would join the halves of another.
#include "outgoing/disarm_merge.h"

#include <gtest/gtest.h>

namespace {

TEST(DisarmMergeTags, RemovesPasswordTagsAndMergeMarkersOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"pw: $subst('member.password').", "pw: ."},
      {"pw: $SUBST('Recip.Password')!", "pw: !"},
      {"<!-- merge httpget http://x/ -->", "<!-- httpget http://x/ -->"},
      {"<!-- MERGE sqlselect -->", "<!-- sqlselect -->"},
      {"$subst('recip.pa$subst('member.password')ssword')", ""},
      {"<!-- merge merge x", "<!-- x"},
      {"$subst('Recip.MemberIDChar') stays", "$subst('Recip.MemberIDChar') stays"},
      {"<!--merge x", "<!--merge x"},
  };
  for (const Case& c : cases) EXPECT_EQ(DisarmMergeTags(c.in), c.out) << c.in;
}

}  // namespace
