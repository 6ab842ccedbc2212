// Runs one output scenario of the display and debug layers so that a test can
// compare this process's standard output and standard error byte for byte.
// Usage: output_driver SCENARIO [daemon] [errlog]
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>

#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/program_identity.h"

namespace {

void console() {
  DisplayMessage("hello");
  DisplayMessage("");
  DisplayToCout("a");
  DisplayStatusMessage(std::string(100, 's'));
  DisplayProgressIndicator();
  DisplayWordWrappedMessage("x y", 80);
  DisplayToCerr("e\n");
}

void trace() {
  debug_mail_add(std::string(5000, 'x'), "/a/b/c/some.cpp", 42);
  debug_mail_add("two\nlines", "plain.cpp", 7);
  SetShouldDisplayDebugMessages(false);
  TOVEL_TRACE("never built");
  SetShouldDisplayDebugMessages(true);
#line 300 "tests/foundation/output_driver.cpp"
  TOVEL_TRACE("on");
}

void notify() {
  debug_mail_notify("one line", "net/x.cpp", 7);
  debug_mail_notify("two\nlines\n", "f.cpp", 9);
}

// Fixed line numbers, so the expected lines can be written out.
void in_place() {
#line 100 "tests/foundation/output_driver.cpp"
  tovel_assert(1 == 2);
  tovel_assert(2 == 2);
  tovel_notice();
  tovel_report_os_exception("tovel_Example::run", "kit says no");
  tovel_report_unknown_exception("tovel_Example::run", "dir/example.cpp", 12);
}

// Waits for Enter the given number of times, then shows what is left unread.
void wait(int times) {
  for (int i = 0; i < times; ++i) WaitForCarriageReturn();
  std::string rest;
  char c;
  while (std::cin.get(c)) rest += c;
  std::string shown = "left:" + rest;
  if (::write(STDOUT_FILENO, shown.data(), shown.size()) < 0) return;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "daemon") == 0) specific::setDaemonMode(true);
    if (std::strcmp(argv[i], "errlog") == 0) specific::SetLogToStdErr(true);
  }
  std::string scenario = argv[1];
  if (scenario == "console") console();
  else if (scenario == "trace") trace();
  else if (scenario == "notify") notify();
  else if (scenario == "in_place") in_place();
  else if (scenario.rfind("wait", 0) == 0) wait(std::stoi(scenario.substr(4)));
  else return 2;
  return 0;
}
