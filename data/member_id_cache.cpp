// The member-id cache: MemberID -> address for the whole process, so that
// delivery turns a member number into an address with a map lookup. One
// lock of the bank guards the map and its two counters; it is never held
// across a storage call, and no other lock is taken inside it.
#include <algorithm>
#include <map>

#include "data/members.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/semaphores.h"
#include "foundation/vocab.h"

namespace {

// What one entry costs besides its address, as the report counts it.
constexpr uint64_t kEntryOverhead = 116;
// Below this many lookups the speed-up says nothing.
constexpr uint64_t kLookupsForSpeedUp = 100;

struct MemberIdCacheState {
  std::map<uint32_t, std::string> entries;
  uint32_t hits = 0;
  uint32_t misses = 0;
};

MemberIdCacheState& state() {
  static MemberIdCacheState cache;
  return cache;
}

os_critical_section& cache_lock() { return bank_lock(&tovel_Semaphores::MemberIdCacheLock); }

bool cache_on() { return tovel_Members::UseMemberIdCache.load(std::memory_order_relaxed); }

}  // namespace

std::atomic<bool> tovel_Members::UseMemberIdCache{true};

tovel_result tovel_Members::CachedMemberIdLookup(const std::string& member, std::string& address) {
  semaphore_lock guard(cache_lock());
  auto found = state().entries.find(String2ULong(member));
  if (found == state().entries.end()) {
    ++state().misses;
    return tovel_no;
  }
  address = found->second;
  ++state().hits;
  return tovel_yes;
}

void tovel_Members::CachedMemberIdSave(const std::string& member, const std::string& address) {
  if (!cache_on()) return;
  semaphore_lock guard(cache_lock());
  state().entries[String2ULong(member)] = address;
}

void tovel_Members::CachedMemberIdErase(const std::string& member) {
  // Erased whatever the switch says: an entry kept while the cache is off
  // would hand out an old address once it is on again.
  semaphore_lock guard(cache_lock());
  state().entries.erase(String2ULong(member));
}

void tovel_Members::CachedMemberBulkAdd(const tovel_StringMap& members_to_addresses) {
  if (!cache_on()) return;
  semaphore_lock guard(cache_lock());
  for (const auto& [member, address] : members_to_addresses) state().entries[String2ULong(member)] = address;
}

void tovel_Members::CachedMemberBulkAddReversed(const tovel_StringMap& addresses_to_members) {
  if (!cache_on()) return;
  semaphore_lock guard(cache_lock());
  for (const auto& [address, member] : addresses_to_members) state().entries[String2ULong(member)] = address;
}

std::string tovel_Members::getStats() {
  semaphore_lock guard(cache_lock());
  const MemberIdCacheState& cache = state();
  const uint64_t lookups = uint64_t{cache.hits} + cache.misses;
  std::string text = "Member ID total lookups: " + std::to_string(lookups) + "\n";
  text += "Member ID cached lookups: " + ULong2String(cache.hits) + "\n";
  // The share of lookups the map answered, as a percentage.
  if (lookups >= kLookupsForSpeedUp)
    text += "Member ID cache speed up: " + std::to_string(uint64_t{cache.hits} * 100 / lookups) + "%\n";
  uint64_t bytes = 0;
  for (const auto& entry : cache.entries) bytes += entry.second.capacity() + kEntryOverhead;
  const uint32_t shown = static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
  text += "Member ID cache elements: " + std::to_string(cache.entries.size()) + " items using a total of " +
          FriendlyKDisplay(shown) + "\n";
  return text;
}

void tovel_Members::EmptyCacheForNewDatabase() {
  semaphore_lock guard(cache_lock());
  state() = MemberIdCacheState{};
}

tovel_result tovel_Members::retrieveEmailFromMemberID() {
  if (getMemberID().empty()) return tovel_failure;
  std::string address = getEmailAddr();
  if (cache_on() && CachedMemberIdLookup(getMemberID(), address) == tovel_yes) {
    row_.assign(kEmailAddr, address, false);
    return tovel_success;
  }
  tovel_Table& table = row_.scan();
  tovel_Table_Reader reader(table);
  if (table.findOneByValue(row_.fields(), str.members.MemberID, getMemberID(), reader) != tovel_success)
    return tovel_failure;
  tovel_result retval = table.fetchNamedField(str.members.EmailAddr, address, reader);
  if (retval != tovel_success) tovel_assertion_failed("retval == tovel_success", __FILE__, __LINE__);
  row_.assign(kEmailAddr, address, false);
  CachedMemberIdSave(getMemberID(), getEmailAddr());
  return tovel_success;
}
