// The function boundary of helpers that may meet exhausted memory or a
// platform error: the body runs, and an exception out of it is reported on
// standard error the way every boundary reports one (a platform error with
// its text, anything else with the source file and line). The caller then
// carries on with whatever the body had built. Returns false after a report.
#pragma once

#include <system_error>

#include "foundation/debug.h"

template <typename Body>
bool run_guarded(const char* function, const char* file, int line, Body&& body) {
  try {
    body();
    return true;
  } catch (const std::system_error& error) {
    tovel_report_os_exception(function, error.what());
  } catch (...) {
    tovel_report_unknown_exception(function, file, line);
  }
  return false;
}

// Variadic so that a lambda body holding commas passes whole.
#define TOVEL_GUARDED(function, ...) run_guarded((function), __FILE__, __LINE__, __VA_ARGS__)
