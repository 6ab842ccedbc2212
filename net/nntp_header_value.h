// One field of a stored header block, found by a single scan instead of a
// parse of the whole block into a map: what an overview or header line needs
// of each article of a range. The value is the one tovel_mail_header gives
// for the name after parsing the block (the same line breaks, folding, name
// comparison and cut of the first line), so the lines stay as they were.
#pragma once

#include <string>
#include <string_view>

// The first value of the field named `lower_name` (in lower case) into
// `value`, cleared first and left empty when the block has no such field; a
// folded value keeps CR LF and the leading white space of each continuation.
// The scan stops where that field ends.
void first_header_value(std::string_view block, std::string_view lower_name, std::string& value);
