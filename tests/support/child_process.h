// Runs work in a forked child whose standard output and error go to
// /dev/null, and answers the child's wait status. The child ends with
// _exit(0) when work returns, so that nothing of the parent's test framework
// runs twice; tests use it for work that a kill is meant to cut short.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <iostream>

inline int RunInQuietChild(const std::function<void()>& work) {
  std::cout.flush();
  std::cerr.flush();
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    work();
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return status;
}
