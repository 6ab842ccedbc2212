// tovel_Cache, the one server cache behind the pointer Cache: configuration
// values, the list-to-site map, the command addresses and command words, the
// lists' delivery-report settings, and the limits and daily counters of the
// mail flow. Every part has its own lock of the bank, taken inside its
// accessor, so a reader sees a part either before or after a refresh, never
// half of one. Init fills everything (start-up, and each configuration
// reload); it never fails. ConfigValue(key, default) is how every subsystem
// reads a setting: keys compare exactly, a key without a row gives the
// default, an empty stored value gives "". Locks held together are taken in
// the orders CommandAddressesLock, ListSiteLookupLock, then ConfigCacheLock or
// TableLock; and LoopBreakLock, InMailReceivedLock, LoopExceptionsLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/containers.h"
#include "foundation/maphelpers.h"
#include "foundation/result.h"

// What the retry schedule makes of a RetryTiming text: the delays it uses, in
// their order, and the comma-separated entries it leaves out (a delay is more
// than kShortestRetryDelay and at most kLongestRetryDelay minutes). A text
// that does not begin with a non-zero number is not read at all:
// default_schedule is set and the default delays stand in for it.
struct retry_schedule_reading {
  std::vector<uint32_t> delays;
  std::vector<std::string> unused;
  bool default_schedule = false;
};
constexpr uint32_t kShortestRetryDelay = 5;
constexpr uint32_t kLongestRetryDelay = 1440;
retry_schedule_reading ReadRetrySchedule(const std::string& text);
// Why a RetryTiming text would not be the schedule in force: a message that
// names the entries left out and the range of a delay; "" when every entry is
// used, and for the empty text, which stands for the default schedule.
std::string RetryScheduleRefusal(const std::string& text);

class tovel_Cache {
 public:
  tovel_Cache() = default;
  tovel_Cache(const tovel_Cache&) = delete;
  tovel_Cache& operator=(const tovel_Cache&) = delete;

  // Set-up, configuration values and statistics.
  tovel_result Init();
  tovel_result refreshConfig();
  std::string ConfigValue(const std::string& key, const std::string& fallback);
  tovel_result refreshListDependencies();
  // Lowers the cached Mailspeed when the open-file limit leaves too little room.
  void CheckDescLimit();
  std::string getStats();

  // Command addresses and list lookups (filled with the lists).
  // list name (lowered) -> its site, for every list whose topic has a site;
  // failure (an empty map) without sites.
  tovel_result refreshListSiteLookup();
  // The site of a list, the name taken exactly as given (stored names are
  // lower case); failure empties `site`.
  tovel_result ListSiteLookup(const std::string& list, std::string& site);
  // Whether a list of that name exists, letter case ignored.
  tovel_result isValidListName(const std::string& name);
  // Rebuilds every local part the server answers; always success.
  tovel_result refreshCommandAddresses();
  // Classifies an address (whole or a bare local part): its list, address
  // type and the priority of the queued message. Failure empties list and
  // type and leaves the priority "5".
  tovel_result CommandAddressLookup(const std::string& address, std::string& list, std::string& type,
                                    std::string& priority);

  // Command words: every accepted word of the e-mail command language.
  tovel_result refreshCommandWords();
  // The word's command and language; failure (both emptied) for an unknown word.
  tovel_result CommandWordLookup(const std::string& word, std::string& command, std::string& language);

  // Mail-flow limits and counters.
  tovel_result refreshRetryTiming();
  // Minutes before the retry after n attempts; 0 when no retry is left.
  uint32_t getRetryTiming(uint32_t n);
  tovel_result RefreshLoopBreak();
  tovel_result RefreshLoopExceptions();
  // Counts one mail of the pair; only ever sets a flag to true.
  void AddOneToInMailReceived(const std::string& from, const std::string& to, bool& reachedLimit,
                              bool& overLimit);
  bool HasLoopException(const std::string& from, const std::string& to);
  void ClearInMailReceived();
  // True for the first error mail of the address since the daily clearing.
  bool AddToErrorMailReceivedToday(const std::string& address);
  // Takes back the record of an error mail that was refused, so that the
  // copy its sender delivers again counts as the first.
  void ForgetErrorMailReceivedToday(const std::string& address);
  void ClearErrorMailReceivedToday();
  tovel_result RefreshListTransact();
  std::string GetListTransact(const std::string& list);
  // The lists' member limits (MaxMembers), rebuilt with the list
  // dependencies; a list without a limit gives 0.
  tovel_result RefreshMaxUsersPerList();
  uint32_t MaxMembersOfList(const std::string& list);
  tovel_result refreshMaxMessageSize();
  uint32_t getMaxMessageSize() const { return MaxMessageSize.load(std::memory_order_relaxed); }
  uint32_t getLoopBreakLimit() const { return LoopBreakLimit.load(std::memory_order_relaxed); }
  // SMTP sessions at once from one client address (MaxSmtpPerClient; 0: no
  // limit), by default half the 200 the SMTP server admits in all, so that
  // one client cannot hold every session; and whether clients on
  // 127.0.0.0/8 (the machine's own programs) are held to it too
  // (MaxSmtpPerClientLoopback "T"; they are not by default).
  static constexpr uint32_t kDefaultMaxSmtpPerClient = 100;
  tovel_result refreshSmtpClientLimit();
  uint32_t getMaxSmtpPerClient() const { return MaxSmtpPerClient.load(std::memory_order_relaxed); }
  bool getSmtpClientLimitCoversLoopback() const {
    return SmtpClientLimitCoversLoopback.load(std::memory_order_relaxed);
  }

  // The parts, in the order of the cache's definition, each with its lock.
  mapStringString ListSiteLookupMap;                  // ListSiteLookupLock
  mapStringString ConfigMap;                          // ConfigCacheLock
  mapStringString ListTransactMap;                    // ListTransactLock
  std::map<std::string, uint32_t> MaxUsersPerList;    // ListTransactLock, refreshed with the map above
  // Keyed on the exact (sender, recipient) pair, so that no two pairs share a
  // count (a hash of the joined texts would let outsiders collide them).
  mapPairStringULong InMailReceived;                  // InMailReceivedLock
  setString ErrorMailReceivedToday;                   // InMailReceivedLock; exact addresses
  std::atomic<uint32_t> LoopBreakLimit{50};           // written under LoopBreakLock, read without
  setString LoopExceptions;                           // LoopExceptionsLock
  mapStringPairString CommandAddresses;               // CommandAddressesLock
  mapStringPairString CommandWords;                   // CommandWordsLock
  std::vector<uint32_t> RetryTimings;                 // RetryTimingLock
  std::atomic<uint32_t> MaxMessageSize{10485760};     // one word, no lock
  std::atomic<uint32_t> MaxSmtpPerClient{kDefaultMaxSmtpPerClient};  // one word, no lock
  std::atomic<bool> SmtpClientLimitCoversLoopback{false};            // one word, no lock
};

extern tovel_Cache* Cache;
