// Text that outsiders wrote (received mail, bounces, postings quoted in
// digests, forwarded mail) must never drive a merge: a sender could make the
// server fetch any address through an HTML merge tag, or have members'
// passwords put into the copies. DisarmMergeTags removes the password tags
// "$subst('member.password')" and "$subst('recip.password')" in any letter
// case and turns every "<!-- merge " (any case) into a plain "<!-- " comment.
// Other tags stay. Never fails; a pure function.
#pragma once

#include <string>

std::string DisarmMergeTags(const std::string& text);
