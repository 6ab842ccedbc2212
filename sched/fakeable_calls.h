// What the scheduler's tasks ask of other subsystems, each behind one pointer
// so that tests put fakes in: the merge, the throughput log, the DNS purges,
// the mail to list owners and the membership report.
#pragma once

#include <cstdint>
#include <string>

#include "db/backend.h"
#include "foundation/maphelpers.h"
#include "foundation/result.h"

class tovel_Lists;
class tovel_Sites;

struct tovel_SchedulerLinks {
  // The once-per-message merge of a text with the list and site rows and a
  // member object that holds only the list name; the text is left as it is
  // when the merge fails.
  tovel_result (*MergeListText)(const tovel_Lists& list, const tovel_Sites& site, std::string& text);
  // One line of the in-memory throughput log, keeping at most max_lines + 1.
  tovel_result (*LogThroughput)(uint32_t max_lines);
  // The compact throughput text that the weekly catalogue carries.
  tovel_result (*LogThroughputGlobal)();
  std::string (*GetThroughputGlobal)();
  void (*ClearThroughputGlobal)();
  // The MX and reverse-name caches, and the resolver threads' failed domains.
  tovel_result (*PurgeDnsCache)();
  tovel_result (*ClearFailedDomains)();
  // One server message of type "owner" to each member of the list who
  // receives administrative mail.
  tovel_result (*SendToListOwners)(const std::string& list, const std::string& reply_to,
                                   const std::string& subject, const std::string& body);
  // The plain membership report of the list for the dates ("%Y%m%d").
  tovel_result (*SubscriptionReport)(const std::string& list, const std::string& from, const std::string& to,
                                     bool addresses, bool chart, std::string& report);
};

extern tovel_SchedulerLinks SchedulerLinks;
// The real links, for a test that puts them back.
tovel_SchedulerLinks DefaultSchedulerLinks();
