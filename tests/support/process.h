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
