/*
 * Adds an adjustable nanosecond offset to the readings of the system clock and the steady clock.
 * The offset is loaded anew at each reading, so a move takes effect with the next call and needs
 * no notice to the readers.
 */
#include "foundation/clock.h"

#include <atomic>
#include <cstdint>

namespace {

// Nanoseconds added to each system clock's reading.
std::atomic<int64_t> wall_offset{0};
std::atomic<int64_t> elapsed_offset{0};

}  // namespace

tovel_Clock::wall_point tovel_Clock::wall() {
  return std::chrono::system_clock::now() +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(wall_offset.load()));
}

tovel_Clock::elapsed_point tovel_Clock::elapsed() {
  return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::nanoseconds(elapsed_offset.load()));
}

std::time_t tovel_Clock::seconds() { return std::chrono::system_clock::to_time_t(wall()); }

void tovel_Clock::advance(std::chrono::nanoseconds by) {
  wall_offset.fetch_add(by.count());
  elapsed_offset.fetch_add(by.count());
}

// The offset is the distance from the system clock's present reading, so the calendar runs on from
// the given moment instead of standing still, and an earlier offset is replaced, not added to.
void tovel_Clock::set_wall(wall_point moment) {
  wall_offset.store(std::chrono::duration_cast<std::chrono::nanoseconds>(moment - std::chrono::system_clock::now())
                        .count());
}

void tovel_Clock::reset() {
  wall_offset.store(0);
  elapsed_offset.store(0);
}
