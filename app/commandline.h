// The command line of tovel: option words are taken out first, wherever they
// stand and in any letter case, each applied at once with its message; the
// first remaining word after the program name is the command. The switches
// below are set only by the option pass, before any command runs, and are read
// without a lock afterwards by the subsystems they steer.
#pragma once

#include <string>

#include "foundation/program_identity.h"
#include "foundation/result.h"
#include "foundation/run_switches.h"
#include "foundation/stringlists.h"

class tovel_CommandLine : public tovel_RunSwitches {
 public:
  // The newest command line is the one whose switches the subsystems read.
  tovel_CommandLine() { RunSwitches = this; }
  ~tovel_CommandLine() {
    if (RunSwitches == this) RunSwitches = nullptr;
  }
  tovel_CommandLine(const tovel_CommandLine&) = delete;
  tovel_CommandLine& operator=(const tovel_CommandLine&) = delete;

  // Runs the option pass and the command; the command's own result.
  tovel_result RunCommandLine(const deqString& arguments);

  void DisplayShortCommandLineOptions();
  std::string getShortCommandLineOptions();
  void DisplayCommandLineOptions();
  tovel_result DbUpgradeLogic(const deqString& words);

 private:
  // Applies the option if the lower-case word is one; true when it was.
  bool ApplyOption(const std::string& lower_word);
  tovel_result RunCommand(const deqString& words, const deqString& typed);
  tovel_result RunClaimedCommand(const std::string& command, const deqString& words, const deqString& typed);
};

extern tovel_CommandLine* CommandLine;

// The line of the version command: version, build date and time.
std::string VersionLine();
