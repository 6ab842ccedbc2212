// Reply lines that several NNTP commands share.
#pragma once

inline constexpr char kNntpEnd[] = ".\r\n";
inline constexpr char kNntpMembersOnly[] =
    "480 This group is only available to members.  Please enter your email address and password into your News "
    "Browser.\r\n";
inline constexpr char kNntpNotInGroup[] = "412 Not in a newsgroup\r\n";
