// The one display layer of console output. Text goes to standard output,
// nowhere at all in daemon mode, and also to standard error with the
// errlog option. Whole-file read and write live here too.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/result.h"

void DisplayToCout(const std::string& text);
void DisplayToCerr(const std::string& text);
void DisplayMessage(const std::string& text);
void DisplayStatusMessage(const std::string& text);
void DisplayWordWrappedMessage(const std::string& text, unsigned width);
void DisplayProgressIndicator();
// A line the administrator must see even from a daemon or with noscreen,
// whose console output is otherwise off: it goes to standard error there
// (still open until the daemon detaches its streams), to the console
// otherwise.
void DisplayEvenAsDaemon(const std::string& line);
// Reads one character of standard input; returns at once in daemon mode,
// when standard input is no terminal, at the end of input, and as soon as
// shutdown has been requested.
void WaitForCarriageReturn();
// "\nPress Enter to continue ..." on the console, then WaitForCarriageReturn.
void PressEnterToContinue();

// Writes the whole text (append or truncate); a file that does not exist is
// created 0664. Reports failure when the file does not open or the text could
// not be written and closed whole.
tovel_result WriteStringToFile(bool append, const std::string& file_name, std::string text);
// The same, replacing the contents, for a file the server writes by name: a
// symbolic link at that path is refused (failure) and left as it is.
tovel_result WriteStringToFileNoLink(const std::string& file_name, const std::string& text);
// The largest file ReadFileInToString reads (16 MiB): a script or list the
// server reads whole is far smaller, and a link to an endless device must
// not grow the process without bound.
inline constexpr uint64_t kLargestFileRead = 16u * 1024 * 1024;
// Replaces contents with the whole file. Failure, with contents empty, when
// it does not open, or, with a console line saying why, when it is not a
// regular file or is larger than kLargestFileRead.
tovel_result ReadFileInToString(const std::string& file_name, std::string& contents);
