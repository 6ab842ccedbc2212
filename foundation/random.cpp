/*
 * Draws non-negative integers from one Mersenne Twister and builds the bounded numbers, words,
 * separators and list samples on them. Each number comes from draw(), which seeds on first use and
 * then holds the lock for a single step of the generator. A password or a selection therefore
 * takes several separate draws, and other threads may draw in between.
 */
#include "foundation/random.h"

#include <mutex>
#include <random>

#include "foundation/debug.h"
#include "foundation/semaphores.h"

tovel_RandomNumber* TovelRandomNumber = nullptr;

namespace {

constexpr uint32_t kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                     100000, 1000000, 10000000, 100000000, 1000000000};
// 10^9 is the largest power of ten a uint32_t holds; a request for 12 digits is treated as 9 and
// stays inside the table.
constexpr uint32_t kMostDigits = 9;

std::mt19937& shared_generator() {
  static std::mt19937 generator;
  return generator;
}

// call_once makes other threads wait until the seed is in place, so seeding goes without
// RandomNumberLock; that holds only while each use of the generator comes through here first.
void seed_shared_generator_once() {
  static std::once_flag seeded;
  std::call_once(seeded, [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    shared_generator().seed(seed);
  });
}

// One draw of 0..2^31-1 from the shared generator, under its lock.
int32_t draw() {
  seed_shared_generator_once();
  semaphore_lock guard(bank_lock(&tovel_Semaphores::RandomNumberLock));
  // Dropping one bit keeps the result non-negative: 4294967295 becomes 2147483647.
  return static_cast<int32_t>(shared_generator()() >> 1);
}

}  // namespace

tovel_RandomNumber::tovel_RandomNumber() { generate_seed(); }

void tovel_RandomNumber::generate_seed() { seed_shared_generator_once(); }

int32_t tovel_RandomNumber::get_number() { return number_ = draw(); }

int32_t tovel_RandomNumber::get_number_max(uint32_t bound) {
  if (bound == 0) {
    tovel_notice();
    // number_ keeps its earlier value on this path.
    return 1;
  }
  return number_ = static_cast<int32_t>(static_cast<uint32_t>(draw()) % bound);
}

int32_t tovel_RandomNumber::get_number_length(uint32_t digits) {
  if (digits == 0) {
    tovel_notice();
    return 1;
  }
  return get_number_max(kPowersOfTen[digits > kMostDigits ? kMostDigits : digits]);
}

// Every draw is already taken under the lock, so the thread-safe forms are
// the plain ones.
int32_t tovel_RandomNumber::thread_safe_get_number_max(uint32_t bound) { return get_number_max(bound); }

int32_t tovel_RandomNumber::thread_safe_get_number_length(uint32_t digits) {
  return get_number_length(digits);
}

std::string tovel_RandomNumber::RandomPassword(const std::string& first_words,
                                               const std::string& second_words,
                                               const std::string& middle, char separator) {
  deqString first, second;
  Split(separator, false, first_words, first);
  Split(separator, false, second_words, second);
  const auto pick = [this](const deqString& words) -> std::string {
    if (words.empty()) return "";
    return words[static_cast<size_t>(get_number_max(static_cast<uint32_t>(words.size())))];
  };
  // Drawn in its own statement so that the first list takes the earlier draw; inside one
  // expression the order of the two picks would be unspecified.
  const std::string word1 = pick(first);
  return word1 + middle + pick(second);
}

void tovel_RandomNumber::PickRandomString(const std::string& list, char separator, std::string& out) {
  deqString items;
  Split(separator, true, list, items);
  if (items.empty()) {
    tovel_notice();
    return;
  }
  // Both choices use the same generator; they differ only in which object remembers the number.
  tovel_RandomNumber& shared = TovelRandomNumber ? *TovelRandomNumber : *this;
  out = items[static_cast<size_t>(shared.thread_safe_get_number_max(static_cast<uint32_t>(items.size())))];
}

std::string tovel_RandomNumber::CreateRandomSeparator(const std::string& alphabet, uint32_t length) {
  if (alphabet.empty()) {
    tovel_notice();
    return "XXX";
  }
  std::string separator;
  separator.reserve(length);
  while (separator.size() < length)
    separator += alphabet[static_cast<size_t>(get_number_max(static_cast<uint32_t>(alphabet.size())))];
  return separator;
}

void tovel_RandomNumber::DeqStringTrimRandomToGivenSize(uint32_t target, deqString& list) {
  const uint32_t size = static_cast<uint32_t>(list.size());
  if (target > size) {
    TOVEL_TRACE("Warning: requested to trim container of " + std::to_string(size) +
                " members to a larger size of " + std::to_string(target) + ", which is illogical");
    return;
  }
  if (target == 0) {
    tovel_notice();
    return;
  }
  // Selection sampling: each string is taken with the chance still needed
  // over still left, which gives exactly target strings, each selection of
  // that size equally likely, in their order.
  deqString kept;
  uint32_t needed = target;
  for (uint32_t i = 0; i < size && needed > 0; ++i) {
    // With 3 strings and a target of 2, the first is kept on a draw of 0 or 1 out of 0..2. If it
    // is skipped, 2 are needed from 2 left, every draw passes, and the target is still met.
    if (static_cast<uint32_t>(get_number_max(size - i)) < needed) {
      kept.push_back(std::move(list[i]));
      --needed;
    }
  }
  // The kept strings were moved out of list, so the swap also discards the emptied remains.
  list.swap(kept);
}
