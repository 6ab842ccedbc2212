// Extension programs: the command line built from the configured text, the
// inmail id and ExtDir, run through the shell under the process-wide bound.
#include "incoming/extension.h"

#include <map>

#include "data/cache.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/platform.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"

std::atomic<int64_t> extension_run_limit_ms{kExtensionRunLimit.count()};
std::atomic<int64_t> extension_kill_grace_ms{kExtensionKillGrace.count()};

namespace {

const std::string kIdPlaceholder = "$MESSAGEID";

// A word the shell reads as itself is written as it is, so that a placeholder
// the administrator put inside double quotes still gets the bare id; anything
// else is single-quoted.
std::string word_for_shell(const std::string& word) {
  if (word.empty()) return QuoteForShell(word);
  for (char c : word) {
    const bool inert = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
                       c == '_' || c == '-' || c == '+' || c == ',' || c == ':' || c == '@' || c == '%' ||
                       c == '/' || c == '=';
    if (!inert) return QuoteForShell(word);
  }
  return word;
}

std::string config_value(const std::string& key) {
  return Cache != nullptr ? Cache->ConfigValue(key, "") : std::string();
}

}  // namespace

std::string ExtensionCommandLine(const std::string& program, const std::string& inmail_id,
                                 const std::string& ext_dir) {
  std::string command_line = program;
  const size_t placeholder = CaseInsensitiveFind(command_line, kIdPlaceholder, 0);
  if (placeholder != std::string::npos)
    command_line.replace(placeholder, kIdPlaceholder.size(), word_for_shell(inmail_id));
  else
    command_line += " " + word_for_shell(inmail_id);
  return ext_dir + command_line;
}

tovel_result RunInMailExtension(const std::string& program, const std::string& inmail_id, int& exit_status) {
  if (String2Bool(config_value(str.config.NoExt))) return tovel_success;
  const std::string command_line = ExtensionCommandLine(program, inmail_id, config_value(str.config.ExtDir));
  TOVEL_TRACE("Running extension: " + command_line);
  const spawn_bound bound{std::chrono::milliseconds(extension_run_limit_ms.load()),
                          std::chrono::milliseconds(extension_kill_grace_ms.load())};
  int status = 0;
  bool stopped = false;
  const bool ran = SpawnProgram(command_line, {}, {}, status, bound, stopped);
  if (status >= 0) exit_status = status;
  if (stopped) {
    const int64_t ms = bound.run.count();
    const std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms";
    TOVEL_NOTIFY("Extension stopped after " + limit + ", the longest a program may run: " + command_line);
  }
  if (!ran) TOVEL_TRACE("Unable to run extension: " + command_line);
  return ran ? tovel_success : tovel_failure;
}
