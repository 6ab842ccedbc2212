// The mail-flow limits and counters of the server cache: the retry schedule,
// loop detection with its daily counters and exceptions, the daily set of
// error-mail senders, the lists' delivery-report settings and the largest
// accepted message.
#include "data/cache.h"

#include "data/lists.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/semaphores.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "foundation/threads.h"
#include "foundation/vocab.h"

namespace {

const char kDefaultRetryTiming[] = "30,120,240,480,960";
constexpr uint32_t kDefaultLoopBreak = 50;
// Message-size settings of this many bytes or fewer are ignored.
constexpr uint32_t kSmallestMessageSizeSetting = 1000;

os_critical_section& lock(os_critical_section tovel_Semaphores::*member) { return bank_lock(member); }

}  // namespace

// Never fails: each piece lands in one of the two vectors in its original order. "30,5,2000" gives
// the delay 30 and leaves out 5 and 2000. Only the start of the text decides on the default, so
// "0,30" is replaced as a whole, while "3" is read, is out of range and leaves no delays at all.
retry_schedule_reading ReadRetrySchedule(const std::string& text) {
  retry_schedule_reading reading;
  reading.default_schedule = String2ULong(text) == 0;
  deqString pieces;
  Split(',', false, reading.default_schedule ? std::string(kDefaultRetryTiming) : text, pieces);
  for (const std::string& piece : pieces) {
    const uint32_t minutes = String2ULong(piece);
    // The lower bound is exclusive and the upper one inclusive: 5 is left out, 6 and 1440 are
    // used.
    if (minutes > kShortestRetryDelay && minutes <= kLongestRetryDelay)
      reading.delays.push_back(minutes);
    else
      reading.unused.push_back(piece);
  }
  return reading;
}

namespace {

// The schedule's written form: whole numbers of minutes between single
// commas. The reading takes a piece's leading digits, so "30;120" would run
// as 30 and "30.5" as 30: such a text is refused by its form, never stored
// under a success message for a schedule other than the one typed.
std::string retry_schedule_form_refusal(const std::string& text) {
  const std::string form = "The delays are whole numbers of minutes between single commas, such as 30,120,240.";
  deqString pieces;
  Split(',', true, text, pieces);
  std::string named;
  // The split keeps the empty pieces but the last.
  bool empty_entry = !text.empty() && text.back() == ',';
  // Goes through all the pieces so that the message can name each bad one. For "30,,x" it notes
  // the empty entry and collects 'x'.
  for (const std::string& piece : pieces) {
    if (piece.empty()) empty_entry = true;
    else if (!isULong(piece)) named += (named.empty() ? "'" : ", '") + piece + "'";
  }
  const std::string rule = "The retry timing rule '" + text + "' ";
  // Only one complaint is returned, and bad entries come before empty ones: "30,,x" is refused for
  // 'x' alone.
  if (!named.empty()) return rule + "has entries that are not whole numbers of minutes: " + named + ". " + form;
  if (empty_entry) return rule + "has an empty entry (a comma at its start or end, or two in a row). " + form;
  return "";
}

}  // namespace

// The checks go from the written form to the meaning. The form must come first, since
// ReadRetrySchedule would read "30.5" as 30 and find nothing to complain of.
std::string RetryScheduleRefusal(const std::string& text) {
  const std::string range = "Each retry delay must be a number of minutes from " +
                            ULong2String(kShortestRetryDelay + 1) + " to " + ULong2String(kLongestRetryDelay) +
                            " (one day).";
  if (text.empty()) return "";
  const std::string form = retry_schedule_form_refusal(text);
  if (!form.empty()) return form;
  const retry_schedule_reading reading = ReadRetrySchedule(text);
  // Tested before the unused entries because these would then come from the default schedule and
  // not from the text. "0,30" ends here.
  if (reading.default_schedule)
    return "The retry timing rule '" + text + "' would not be used at all: it does not begin with a delay, so the " +
           "default schedule " + kDefaultRetryTiming + " would stand in for it. " + range;
  if (reading.unused.empty()) return "";
  std::string named;
  // Lists the entries as they were typed: for "30,5,2000" the message names 5,2000.
  for (const std::string& entry : reading.unused) named += (named.empty() ? "" : ",") + entry;
  return "The retry timing rule '" + text + "' has entries that would not be used: " + named + ". " + range;
}

tovel_result tovel_Cache::refreshRetryTiming() {
  semaphore_lock guard(lock(&tovel_Semaphores::RetryTimingLock));
  // Entries out of range are dropped here without a word; RetryScheduleRefusal is what reports
  // them. The fallback serves a missing key, while an empty stored text gets the same schedule
  // through default_schedule. ConfigCacheLock is taken inside RetryTimingLock here.
  RetryTimings = ReadRetrySchedule(ConfigValue(str.config.RetryTiming, kDefaultRetryTiming)).delays;
  return tovel_success;
}

uint32_t tovel_Cache::getRetryTiming(uint32_t n) {
  semaphore_lock guard(lock(&tovel_Semaphores::RetryTimingLock));
  // Zero attempts are expected only while the program is shutting down; at other times the call is
  // reported as a failed assertion. The answer is one minute and does not come from the schedule.
  if (n == 0) {
    if (tovel_Thread::ExitProgramNow.load() != tovel_yes)
      tovel_assertion_failed("tovel_Thread::ExitProgramNow == tovel_yes", __FILE__, __LINE__);
    return 1;
  }
  // Attempts count from 1 and the vector from 0. With 30,120,240,480,960 in force, n = 1 gives 30,
  // n = 5 gives 960 and n = 6 gives 0. An empty schedule gives 0 from the first attempt on.
  return n <= RetryTimings.size() ? RetryTimings[n - 1] : 0;
}

tovel_result tovel_Cache::RefreshLoopBreak() {
  semaphore_lock guard(lock(&tovel_Semaphores::LoopBreakLock));
  uint32_t limit = String2ULong(ConfigValue(str.config.LoopBreak, "50"));
  // A LoopBreak of 0, or a text that reads as 0, cannot switch loop detection off; it gives 50.
  if (limit == 0) limit = kDefaultLoopBreak;
  // The counts start afresh with a new limit, because AddOneToInMailReceived reports reachedLimit
  // only when a count equals the limit. A pair at 40 when the limit drops from 50 to 20 would go
  // on to 41 and report overLimit without having reported reachedLimit.
  if (limit != LoopBreakLimit.load()) ClearInMailReceived();
  LoopBreakLimit.store(limit);
  return tovel_success;
}

tovel_result tovel_Cache::RefreshLoopExceptions() {
  semaphore_lock guard(lock(&tovel_Semaphores::LoopExceptionsLock));
  LoopExceptions.clear();
  deqString lines;
  // Lowered as a whole because HasLoopException lowers both addresses before it compares them.
  SplitCRLF(false, ToLowerCase(ConfigValue(str.config.LoopExcept, "")), lines, false);
  for (const std::string& line : lines) LoopExceptions.insert(line);
  return tovel_success;
}

void tovel_Cache::AddOneToInMailReceived(const std::string& from, const std::string& to, bool& reachedLimit,
                                         bool& overLimit) {
  semaphore_lock guard(lock(&tovel_Semaphores::InMailReceivedLock));
  auto [entry, first] = InMailReceived.try_emplace({from, to}, 1);
  // The first mail of a pair is entered with the count 1 and is not compared with the limit.
  if (first) return;
  const uint32_t count = ++entry->second;
  const uint32_t limit = LoopBreakLimit.load(std::memory_order_relaxed);
  // With a limit of 50, mails 1 to 49 set no flag, the 50th sets reachedLimit and later ones set
  // overLimit.
  if (count < limit) return;
  // Checked only from the limit on, which spares most mail the second lock. An excepted pair is
  // still counted, so if its exception is removed its next mail may be over the limit at once.
  if (HasLoopException(from, to)) return;
  if (count == limit) reachedLimit = true;
  else overLimit = true;
}

bool tovel_Cache::HasLoopException(const std::string& from, const std::string& to) {
  semaphore_lock guard(lock(&tovel_Semaphores::LoopExceptionsLock));
  const std::string sender = ToLowerCase(from);
  const std::string recipient = ToLowerCase(to);
  // An exception may name the sender, the recipient, or one pair written as sender, dash,
  // recipient; the last form leaves other mail of the two addresses counted as usual.
  return LoopExceptions.count(sender) > 0 || LoopExceptions.count(recipient) > 0 ||
         LoopExceptions.count(sender + "-" + recipient) > 0;
}

void tovel_Cache::ClearInMailReceived() {
  semaphore_lock guard(lock(&tovel_Semaphores::InMailReceivedLock));
  InMailReceived.clear();
}

bool tovel_Cache::AddToErrorMailReceivedToday(const std::string& address) {
  semaphore_lock guard(lock(&tovel_Semaphores::InMailReceivedLock));
  // insert tells in one step whether the address was new, so of two sessions that add the same
  // address only one gets true.
  return ErrorMailReceivedToday.insert(address).second;
}

void tovel_Cache::ForgetErrorMailReceivedToday(const std::string& address) {
  semaphore_lock guard(lock(&tovel_Semaphores::InMailReceivedLock));
  // Erasing an address that is not in the set does nothing, so this may be called without checking
  // first.
  ErrorMailReceivedToday.erase(address);
}

void tovel_Cache::ClearErrorMailReceivedToday() {
  semaphore_lock guard(lock(&tovel_Semaphores::InMailReceivedLock));
  ErrorMailReceivedToday.clear();
}

tovel_result tovel_Cache::RefreshListTransact() {
  semaphore_lock guard(lock(&tovel_Semaphores::ListTransactLock));
  ListTransactMap.clear();
  // No list has a setting (or there are no lists): the map stays empty.
  tovel_Lists().getAllListnameTransact(ListTransactMap);
  return tovel_success;
}

std::string tovel_Cache::GetListTransact(const std::string& list) {
  semaphore_lock guard(lock(&tovel_Semaphores::ListTransactLock));
  // The name is looked up exactly as given, unlike in MaxMembersOfList, which lowers it. A list
  // without an entry gives the empty text.
  auto entry = ListTransactMap.find(list);
  return entry == ListTransactMap.end() ? std::string() : entry->second;
}

tovel_result tovel_Cache::RefreshMaxUsersPerList() {
  // This map shares its lock with ListTransactMap, but the two are refreshed in separate steps, so
  // a reader may find one renewed and the other not yet.
  semaphore_lock guard(lock(&tovel_Semaphores::ListTransactLock));
  MaxUsersPerList.clear();
  // Lists without a limit are left out, so the map may stay empty.
  tovel_Lists().getAllMaxUsersPerList(MaxUsersPerList);
  return tovel_success;
}

uint32_t tovel_Cache::MaxMembersOfList(const std::string& list) {
  semaphore_lock guard(lock(&tovel_Semaphores::ListTransactLock));
  auto entry = MaxUsersPerList.find(ToLowerCase(list));
  return entry == MaxUsersPerList.end() ? 0 : entry->second;
}

tovel_result tovel_Cache::refreshMaxMessageSize() {
  const uint32_t size = String2ULong(ConfigValue(str.config.MessSize, "10485760"));
  // A setting that is too small leaves the size in force as it is and does not bring back the
  // default: "1000" is ignored, "1001" is stored. A text that reads as 0 is ignored in the same
  // way.
  if (size > kSmallestMessageSizeSetting) MaxMessageSize.store(size);
  return tovel_success;
}

tovel_result tovel_Cache::refreshSmtpClientLimit() {
  // A 0 is stored as it is and means no limit; unlike RefreshLoopBreak, nothing replaces it with
  // the default. The two values are stored one after the other without a lock, so a reader may
  // briefly see the new limit with the old loopback flag.
  MaxSmtpPerClient.store(
      String2ULong(ConfigValue(str.config.MaxSmtpPerClient, ULong2String(kDefaultMaxSmtpPerClient))));
  SmtpClientLimitCoversLoopback.store(String2Bool(ConfigValue(str.config.MaxSmtpPerClientLoopback, "F")));
  return tovel_success;
}
