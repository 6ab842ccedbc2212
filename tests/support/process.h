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

// A host whose name resolves to 127.0.0.1 gets the host-name advice first,
// on every run of tovel; it is a warning, and this gives the output without it.
std::string WithoutHostAdvice(const std::string& out);
