// Runs a program as a child process with the given standard input file and
// captures its standard output, standard error and exit status. Bounded: a
// child that runs past the time limit is killed and reported with status -1.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when killed or not started
};

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& stdin_path = "/dev/null",
                         int time_limit_seconds = 30, const std::string& working_directory = "");

// A pseudo-terminal: the near end (what is written there is typed at the
// terminal) and the far end, a terminal in line mode for a child's standard
// input. Both close-on-exec; false when the system gives none.
bool OpenTerminal(int& near_end, int& far_end);

// RunProcess with standard input a terminal at which the text has been typed
// (in line mode: a line reaches the program at its line end, and "\x04" at
// the start of a line is the end of input).
ProcessResult RunAtTerminal(const std::vector<std::string>& argv, const std::string& typed,
                            int time_limit_seconds = 30);

// ASAN_OPTIONS for a sanitizer build run under faketime. The allocator's
// periodic release to the system reads the clock while the runtime starts,
// before libfaketime has set itself up, and that start then hangs.
inline constexpr const char* kFaketimeAsanOptions =
    "ASAN_OPTIONS=verify_asan_link_order=0:allocator_release_to_os_interval_ms=-1";

// Runs this test program again under faketime, from the moment given
// ("CCYY-MM-DD HH:MM:SS", read in the zone the environment words name, else
// in TZ), with the NAME=value words added to its environment and only the
// cases of the filter. The child's output comes back in the result rather
// than in a file, so that cases running at once share nothing.
ProcessResult RunSelfUnderFaketime(const std::string& moment, const std::vector<std::string>& environment,
                                   const std::string& filter);
