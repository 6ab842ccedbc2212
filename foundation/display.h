// The one display layer of console output. Text goes to standard output,
// nowhere at all in daemon mode, and also to standard error with the
// errlog option. Whole-file read and write live here too.
#pragma once

#include <string>

#include "foundation/result.h"

void DisplayToCout(const std::string& text);
void DisplayToCerr(const std::string& text);
void DisplayMessage(const std::string& text);
void DisplayStatusMessage(const std::string& text);
void DisplayWordWrappedMessage(const std::string& text, unsigned width);
void DisplayProgressIndicator();
void WaitForCarriageReturn();

// Writes the whole text (append or truncate); a file that does not exist is
// created 0664. Reports failure when the file does not open or the text could
// not be written and closed whole.
tovel_result WriteStringToFile(bool append, const std::string& file_name, std::string text);
// Replaces contents with the whole file; failure only when it does not open.
tovel_result ReadFileInToString(const std::string& file_name, std::string& contents);
