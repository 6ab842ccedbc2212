// The interpreter's own words: output statements, display and serialisation
// of arrays and assocs, the process-wide cookies and the server words.
#include <array>

#include "foundation/conversions.h"
#include "foundation/run_switches.h"
#include "db/id.h"
#include "foundation/display.h"
#include "foundation/platform.h"
#include "foundation/semaphores.h"
#include "foundation/program_identity.h"
#include "foundation/threads.h"
#include "wcp/interpreter.h"
#include "wcp/subsystem_facade.h"

namespace {

// Shared by every session and run; each access holds WcpCookieLock.
std::map<std::string, std::string> WCPCookies;

// &SetPriority's numbers 1 (lowest) to 5 (highest) as the platform's levels,
// where 0 is the highest and 4 the lowest.
constexpr std::array<uint32_t, 5> kPriorityLevels = {4, 3, 2, 1, 0};

// Assoc2String pre-sizes from this many entries.
constexpr size_t kSizingSample = 10;

}  // namespace

// Element 2 is the value between the parentheses; PrintNoParen has no parenthesis before its value
// and so reads element 1. An empty value sends nothing.
void WCPYaccClass::CmdPrint() {
  std::string value = GetString(2);
  if (!value.empty()) SendWcpMessage(value);
}

void WCPYaccClass::PrintNoParen() {
  std::string value = GetString(1);
  if (!value.empty()) SendWcpMessage(value);
}

// The value goes to DisplayMessage and not to output_, so it is no part of the program's output;
// an empty value is passed on too.
void WCPYaccClass::CmdDebugPrint() { DisplayMessage(GetString(2)); }

// Both assertions compare text, so "1" and "01" differ. With "a" and "b", CmdAssert has false ==
// true, which is false, and reports; CmdNegAssert has false == false and returns silently. Nothing
// is thrown, so the run goes on after a report.
void WCPYaccClass::assert_values(bool expect_equal, const char* relation) {
  std::string first = GetString(2);
  std::string second = GetString(4);
  if ((first == second) == expect_equal) return;
  SendWcpMessage("500 Assertion failed at line " + ULong2String(line_counter_) + ": \"" + first +
                 "\" " + relation + " \"" + second + "\"\r\n");
}

void WCPYaccClass::CmdAssert() { assert_values(true, "eq"); }

void WCPYaccClass::CmdNegAssert() { assert_values(false, "ne"); }

// The lookup uses find, so displaying an unknown array prints nothing and does not create it.
void WCPYaccClass::DisplayArray() {
  auto array = arrays_.find(GetVariableName(2));
  if (array == arrays_.end()) return;
  for (const auto& [index, value] : array->second)
    SendWcpMessage(ULong2String(index) + ": " + value + "\n");
}

void WCPYaccClass::DisplayAssoc() {
  auto assoc = assocs_.find(GetVariableName(2));
  if (assoc != assocs_.end())
    for (const auto& [key, value] : assoc->second) SendWcpMessage(key + ": " + value + "\n");
  // $err is erased even when the assoc does not exist; DisplayArray leaves $err alone.
  NoError();
}

// Indexes are not written: values "a" and "b" at 0 and 5 give "~~Va~~Vb~~E\n", just as they would
// at 0 and 1. A missing array gives the end mark alone.
void WCPYaccClass::Array2String() {
  auto array = arrays_.find(GetVariableName(2));
  if (array != arrays_.end())
    for (const auto& [index, value] : array->second) current_ += "~~V" + value;
  current_ += "~~E\n";
}

void WCPYaccClass::Assoc2String() {
  // An unknown name is created here as an empty assoc, which then yields only the end mark.
  const auto& assoc = assocs_[GetVariableName(2)];
  if (assoc.size() > kSizingSample) {
    size_t sample = 0;
    auto entry = assoc.begin();
    for (size_t n = 0; n < kSizingSample; ++n, ++entry) sample += entry->first.size() + entry->second.size();
    size_t estimate = sample / kSizingSample + 1;
    // The 10 extra per entry cover the six marker characters, the last 10 the end mark. With 20
    // entries whose first ten hold 125 characters, the estimate is 13 and 20 * 23 + 10 = 470 are
    // reserved. Longer entries only make the string grow again.
    current_.reserve(assoc.size() * (estimate + 10) + 10);
  }
  for (const auto& [key, value] : assoc) {
    current_ += "~~K";
    current_ += key;
    current_ += "~~V";
    current_ += value;
  }
  current_ += "~~E\n";
  NoError();
}

void WCPYaccClass::CmdCookiePut() {
  semaphore_lock guard(Semaphores->WcpCookieLock);
  WCPCookies[GetString(2)] = GetString(4);
}

void WCPYaccClass::CmdCookieGet() {
  semaphore_lock guard(Semaphores->WcpCookieLock);
  // Reading an unknown cookie inserts it with an empty value, so this access changes the map as
  // well and needs the lock just as a put does.
  current_ = WCPCookies[GetString(2)];
}

void WCPYaccClass::CmdCookieClear() {
  std::string name = GetString(2);
  semaphore_lock guard(Semaphores->WcpCookieLock);
  // The name "*" stands for all cookies, so a cookie called "*" cannot be erased alone.
  if (name == "*")
    WCPCookies.clear();
  else
    WCPCookies.erase(name);
}

void WCPYaccClass::CmdSetPriority() {
  std::string argument = GetString(2);
  uint32_t number = String2ULong(argument);
  // Zero must be refused before the table is read, because number - 1 would wrap round to a huge
  // index. Number 1 reads entry 0, level 4; number 5 reads entry 4, level 0.
  if (number < 1 || number > kPriorityLevels.size()) {
    SetError("Sorry, no priority known as: " + argument + ". Must be 1 to 5.");
    return;
  }
  // A level the platform refuses is its error, reported as reduce reports one.
  if (set_thread_priority(kPriorityLevels[number - 1]) != tovel_success)
    report_toolkit_exception("set_thread_priority() failed");
}

void WCPYaccClass::CmdSetConcurrency() {
  // Only a failure touches $err; success leaves an earlier message in place.
  if (SetOSConcurrency(String2ULong(GetString(2))) != tovel_success) SetError("SetOSConcurrency() failed");
}

void WCPYaccClass::CmdIdReset() {
  tovel_ID::resetIDs();
  current_ = True;
}

void WCPYaccClass::CmdGetVersion() { current_ = specific::ProgramVersion(); }

void WCPYaccClass::CmdFirstTcpip() { current_ = WcpFirstTcpipAddress(); }

void WCPYaccClass::CmdStatsMailSend() { current_ = StatsMailThroughput(); }

void WCPYaccClass::CmdStatsAll() { current_ = WcpStatisticsReport(RunSwitches->moreStats != 0); }
