// Random numbers, member passwords, separator lines and random selections.
// Every tovel_RandomNumber draws from one process-wide generator, seeded once
// from std::random_device (never from the clock or a thread id), and every
// draw takes RandomNumberLock, so draws from many threads never share a state
// half-updated and never repeat because two threads started at once. A draw is
// 0..2147483647; each object remembers the last value it produced.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/stringlists.h"

class tovel_RandomNumber {
 public:
  tovel_RandomNumber();
  ~tovel_RandomNumber() = default;

  // Makes sure the shared generator is seeded; it is seeded once per process.
  void generate_seed();
  int32_t get_number();
  // 0..bound-1; a bound of 0 writes a Notice line and gives 1.
  int32_t get_number_max(uint32_t bound);
  // Below 10^digits (1..9 digits); 0 digits write a Notice line and give 1.
  int32_t get_number_length(uint32_t digits);
  int32_t thread_safe_get_number_max(uint32_t bound);
  int32_t thread_safe_get_number_length(uint32_t digits);

  // One word of each list (split at the separator, empty pieces dropped)
  // joined by the middle text; an empty list gives an empty word.
  std::string RandomPassword(const std::string& first_words, const std::string& second_words,
                             const std::string& middle, char separator);
  // One item of the list (empty pieces kept) into out; an empty list writes
  // a Notice line and leaves out alone.
  void PickRandomString(const std::string& list, char separator, std::string& out);
  // length characters drawn from the alphabet; "XXX" for an empty alphabet.
  std::string CreateRandomSeparator(const std::string& alphabet, uint32_t length);
  // Keeps a random selection of exactly target strings, in their order; a
  // target above the size or of 0 leaves the list alone.
  void DeqStringTrimRandomToGivenSize(uint32_t target, deqString& list);

 private:
  int32_t number_ = 0;
};

// The process-wide instance, created in start-up and deleted at shutdown.
extern tovel_RandomNumber* TovelRandomNumber;
