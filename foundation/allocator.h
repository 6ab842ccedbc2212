// The process's memory allocator held to what the server uses. glibc gives
// threads that allocate at the same time arenas of their own (up to eight per
// processor) and keeps what is freed in each for later; a server that starts
// a thread per connection, message and job comes to hold dozens of arenas,
// each as large as its busiest moment left it, with the live objects spread
// thin over all of them. So the server asks for few arenas, and the free
// pages they hold go back to the system from time to time.
#pragma once

#include <cstdint>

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
