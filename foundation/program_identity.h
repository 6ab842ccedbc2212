// Who the program is and how it was asked to run: the version banner, the
// schema version it expects, daemon mode, the standard-error copy of console
// output and the mail test switch. The flags are set on the main thread while
// the command line is read, before any other thread exists.
#pragma once

#include <string>

class specific {
 public:
  static std::string ProgramVersion();
  static std::string ProgramDBSchemaVersion();
  // A configuration value through the server cache; the default while there
  // is no cache or the key has no value.
  static std::string getConfigValue(const std::string& key, const std::string& fallback);
  // Configuration Bind (the local addresses, one per line); "" by default.
  static std::string getBindAddresses();
  // The command line's mail-test switch: delivery is simulated when set.
  static bool ShouldRunEmailTestMode();
  static void SetEmailTestMode(bool on);
  static bool getDaemonMode();
  static void setDaemonMode(bool on);
  static bool LogToStdErr();
  static void SetLogToStdErr(bool on);
  // Runs the server (the start-up sequence) and returns when it has shut
  // down; false when a start-up check failed.
  static bool Application_Start();
};

// The build date as "Jan  5 2001" and time as "18:01:52".
std::string BuildDateText();
std::string BuildTimeText();
