// The process's memory allocator held to what the server uses. glibc gives
// threads that allocate at the same time arenas of their own (up to eight per
// processor) and keeps what is freed in each for later; a server that starts
// a thread per connection, message and job comes to hold dozens of arenas,
// each as large as its busiest moment left it, with the live objects spread
// thin over all of them. So the server asks for few arenas, and the free
// pages they hold go back to the system from time to time. Each thread also
// keeps a cache of its own of the blocks it freed (up to seven of each size
// to 1 KB, some 240 KB a thread), which no return of free pages empties: the
// server's loops live as long as the process and their caches fill, size
// after size, for hours. The server runs without them.
#pragma once

#include <cstdint>
#include <string>

// Arenas the server asks for when the environment names no number itself.
inline constexpr int kAllocatorArenas = 2;
// Seconds at least between two returns of free pages.
inline constexpr uint32_t kGiveBackSeconds = 10;

// At start-up, before the service threads: at most kAllocatorArenas arenas,
// unless MALLOC_ARENA_MAX or the glibc.malloc.arena_max tunable in
// GLIBC_TUNABLES says otherwise (the administrator's choice is kept). True
// when the limit was set here.
bool LimitAllocatorArenas();
// Whether the environment's values choose the number of arenas themselves.
bool ArenasChosenByEnvironment(const char* arena_max, const char* tunables);

// Gives the allocator's free pages back to the system, unless that was done
// less than kGiveBackSeconds ago (by any thread); true when it was done now.
// Threads call it as their job ends, holding no lock.
bool GiveBackFreeMemory();

// The glibc tunable that leaves the threads' caches of freed blocks off.
inline constexpr const char kNoThreadCaches[] = "glibc.malloc.tcache_count=0";
// Whether the environment's tunables (GLIBC_TUNABLES) choose the thread
// caches themselves (any glibc.malloc.tcache_ tunable).
bool ThreadCachesChosenByEnvironment(const char* tunables);
// The tunables text with kNoThreadCaches added to what it holds.
std::string TunablesWithoutThreadCaches(const char* tunables);
// The server's first step, before anything else: glibc reads its tunables
// only as a program starts, so the program is run again in the same process
// (same arguments) with kNoThreadCaches in GLIBC_TUNABLES, unless the
// environment chooses the caches itself (the administrator's choice is kept).
// Returns only when the program was not run again: chosen by the
// environment, or the program file cannot be run again (the process then
// goes on with the caches, its environment as it was).
void RestartWithoutThreadCaches(char** argv);
