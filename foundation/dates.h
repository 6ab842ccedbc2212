// Date and time stamps, the time zone text, date repair, the lazy clock,
// durations and the process timer.
#pragma once

#include <string>

// The local date and time as "%x %T" ("%x" is "%m/%d/%y").
std::string DateTimeString();
// The local time as "%m%d %H:%M:%S".
std::string DateNoYearTimeStamp();
