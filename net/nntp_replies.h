// Reply lines that several NNTP commands share, and the dot-stuffing of data
// blocks.
#pragma once

#include <string>
#include <string_view>

inline constexpr char kNntpEnd[] = ".\r\n";
inline constexpr char kNntpMembersOnly[] =
    "480 This group is only available to members.  Please enter your email address and password into your News "
    "Browser.\r\n";
inline constexpr char kNntpNotInGroup[] = "412 Not in a newsgroup\r\n";

// Appends every line of the text (split at LF, CR LF or CR; nothing after a
// last line end) with CR LF, a leading "." doubled: a data block's lines as
// they go on the wire.
void append_stuffed_lines(std::string& out, std::string_view text);
