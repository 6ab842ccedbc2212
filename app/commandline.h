// The command line of tovel: option words are taken out first, wherever they
// stand and in any letter case, each applied at once with its message; the
// first remaining word after the program name is the command. The switches
// below are set only by the option pass, before any command runs, and are read
// without a lock afterwards by the subsystems they steer.
#pragma once

#include <string>

#include "foundation/result.h"
#include "foundation/stringlists.h"

class tovel_CommandLine {
 public:
  unsigned char moreStats = 0;
  unsigned char runWcpServer = 1;
  unsigned char runIncoming = 1;
  unsigned char runIndexer = 1;
  unsigned char runSmtpServer = 1;
  unsigned char runNntpServer = 1;
  unsigned char runScheduler = 1;
  unsigned char mailTest = 0;
  unsigned char noPid = 0;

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
};

extern tovel_CommandLine* CommandLine;

// The build date as "Jan  5 2001" and time as "18:01:52".
std::string BuildDateText();
std::string BuildTimeText();
// The line of the version command: version, build date and time.
std::string VersionLine();
