// The runner of administrators' programs for one incoming message: list
// programs before and after postings, subscriptions and unsubscriptions, the
// server's programs around command mail, and those of action phrases and
// auto-responders. The configured text is the administrator's and runs as
// written through /bin/sh -c; the inmail id the server adds is quoted for the
// shell. One program of the process runs at a time (SpawnProgramLock), so a
// program that hangs would hold up every posting: a run is bounded, and one
// stopped at the bound (TERM to its process group, KILL after the grace)
// reports failure and a notification.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "foundation/result.h"

// How long one program may run, and how long it has to end after TERM.
inline constexpr std::chrono::milliseconds kExtensionRunLimit = std::chrono::seconds(300);
inline constexpr std::chrono::milliseconds kExtensionKillGrace = std::chrono::seconds(5);
// The bounds in force, in milliseconds: the constants above; tests shorten them.
extern std::atomic<int64_t> extension_run_limit_ms;
extern std::atomic<int64_t> extension_kill_grace_ms;

// Success when the program ran to its end, and when extensions are switched
// off (NoExt "T"); exit_status receives the shell's wait status whenever a
// program was started and is left alone otherwise. Failure when the shell
// could not be started or the program was stopped at the bound.
tovel_result RunInMailExtension(const std::string& program, const std::string& inmail_id, int& exit_status);

// The shell text for a program and an id: the first "$MESSAGEID", in any
// letter case, becomes the quoted id, else a blank and the quoted id follow;
// ExtDir goes in front as it is written, with no separator added.
std::string ExtensionCommandLine(const std::string& program, const std::string& inmail_id,
                                 const std::string& ext_dir);
