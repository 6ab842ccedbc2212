/*
 * Answers lookups by name from copies of table rows held in memory, with a change count per name
 * that keeps stale copies out. A caller that misses keeps the count lookup gave it, reads the
 * table without this lock, and hands row and count to save. Writers call erase, which moves the
 * count.
 */
#include "data/name_cache.h"

#include <utility>

#include "foundation/conversions.h"

tovel_NameCache::tovel_NameCache(os_critical_section tovel_Semaphores::*lock, const char* what)
    : lock_(lock), what_(what) {}

os_critical_section& tovel_NameCache::section() const { return bank_lock(lock_); }

bool tovel_NameCache::lookup(const std::string& name, tovel_StringMap& row, uint64_t& changes_at_miss) {
  semaphore_lock guard(section());
  auto entry = entries_.find(name);
  if (entry == entries_.end()) {
    ++misses_;
    changes_at_miss = changes_[name];
    return false;
  }
  ++hits_;
  row = entry->second;
  return true;
}

uint64_t tovel_NameCache::changes(const std::string& name) {
  semaphore_lock guard(section());
  return changes_[name];
}

void tovel_NameCache::save(const std::string& name, tovel_StringMap row, uint64_t changes_before) {
  semaphore_lock guard(section());
  // If a miss saw 3 and an erase made it 4 meanwhile, the save carrying 3 is dropped.
  if (changes_[name] != changes_before) return;
  entries_[name] = std::move(row);
}

void tovel_NameCache::erase(const std::string& name) {
  semaphore_lock guard(section());
  entries_.erase(name);
  // Moves even when no entry was stored, since a reader that missed may still be about to save.
  ++changes_[name];
}

std::string tovel_NameCache::report() {
  semaphore_lock guard(section());
  const uint64_t total = uint64_t{hits_} + misses_;
  const std::string what = what_;
  std::string text = what + " info total lookups: " + std::to_string(total) + "\n";
  text += what + " info cached lookups: " + ULong2String(hits_) + "\n";
  // 3 hits and 1 miss give 300 / 4 = 75%; a miss also means that total is not zero.
  if (misses_ != 0) text += what + " info cache speed up: " + std::to_string(uint64_t{hits_} * 100 / total) + "%\n";
  text += what + " info cache size: " + std::to_string(entries_.size()) + " items\n";
  return text;
}

void tovel_NameCache::reset() {
  semaphore_lock guard(section());
  entries_.clear();
  changes_.clear();
  hits_ = 0;
  misses_ = 0;
}
