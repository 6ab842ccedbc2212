// The field forms of the membership report's CSV files. Neither fails.
// CSVCleanup doubles the double-quote characters of a value that holds a
// comma or one, and encloses it in double quotes only when it holds a comma.
// DateToCSV turns a stored "CCYYMMDD" into "MM/DD/CCYY" without checking the
// digits; an unset date (a leading blank) and a text shorter than a stored
// date give the empty text.
#pragma once

#include <string>

std::string CSVCleanup(const std::string& value);
std::string DateToCSV(const std::string& date);
