/*
 * Gathers statistics from many subsystems into one text and hides each of them behind a plain
 * function. WcpStatisticsReport writes the version line, the process state and the platform text,
 * then walks one or both tables of function pointers, whose order is the order of the report. The
 * small functions below forward to their owners and keep no state here; some are also called
 * singly, as the session's debug command does. Global must be set before the process state is
 * asked for, while the two caches may still be null.
 */
#include "wcp/subsystem_facade.h"

#include <array>

#include "data/cache.h"
#include "data/docs.h"
#include "data/lists.h"
#include "data/members.h"
#include "data/sites.h"
#include "db/table.h"
#include "dns/dns_cache.h"
#include "dns/mail_dns.h"
#include "dns/resolver.h"
#include "dns/resolver_threads.h"
#include "dns/udp_socket.h"
#include "foundation/debug.h"
#include "foundation/global.h"
#include "foundation/host.h"
#include "foundation/platform.h"
#include "foundation/program_identity.h"
#include "foundation/threads.h"
#include "incoming/one_incoming.h"
#include "net/connection_receiver.h"
#include "outgoing/send_job.h"
#include "outgoing/smtp_session.h"
#include "foundation/nb_socket.h"
#include "sched/scheduler.h"

namespace {

using stats_text = std::string (*)();

// Each followed by "\n" in the report.
constexpr std::array<stats_text, 6> kEveryReport = {
    StatsConnectionReceiver, StatsThreads, StatsMailSending,
    StatsThreadActivity,     StatsIncoming, StatsProfile};

// Added only when more_stats is set. The size must match the number of entries: one too many does
// not compile, but one too few leaves a null pointer at the end that the report loop would call.
constexpr std::array<stats_text, 13> kMoreStats = {
    StatsDnsCache,    StatsServerCache,   StatsMailDns,       StatsMailSendLoop, StatsResolverThreads,
    StatsResolver,    StatsTcpSockets,    StatsUdpSockets,    StatsScheduler,    StatsMemberIdCache,
    StatsListCache,   StatsSiteCache,     StatsDocCache};

}  // namespace

std::string WcpStatisticsReport(bool more_stats) {
  std::string report = specific::ProgramVersion() + " - " + BuildDateText() + "\n";
  // Process state and platform text are appended just as they come, without the line break that
  // the table entries get, so any break after them has to be in the texts themselves.
  report += StatsProcessState();
  report += StatsPlatform();
  for (stats_text text : kEveryReport) report += text() + "\n";
  if (!more_stats) return report;
  for (stats_text text : kMoreStats) report += text() + "\n";
  // The open tables stand outside the table of functions because they get a heading of their own.
  report += "Open tables: \n" + StatsOpenTables() + "\n";
  return report;
}

std::string StatsProcessState() { return Global->getStats(); }
std::string StatsPlatform() { return GetPlatformStats(); }
std::string StatsConnectionReceiver() { return Tcp_Connection_Receiver::getStats(); }
std::string StatsThreads() { return tovel_Thread::getStats(); }
std::string StatsMailSending() { return tovel_MailSend::getMailSendingStats(); }
std::string StatsThreadActivity() { return DisplayThreadActivity(); }
std::string StatsIncoming() { return tovel_OneIncoming::GetIncomingStats(); }
std::string StatsProfile() { return tovel_Profile_Object::display_profile_all(); }
// Before start-up makes a cache (or after shutdown ends it) nothing is
// cached: the report is that of an empty one.
std::string StatsDnsCache() { return DnsCache != nullptr ? DnsCache->getStats() : tovel_DnsCache().getStats(); }
std::string StatsServerCache() { return Cache != nullptr ? Cache->getStats() : tovel_Cache().getStats(); }
std::string StatsMailDns() { return tovel_MailDns::getStats(); }
std::string StatsMailSendLoop() { return tovel_EmailMessageNB::getStats(); }
std::string StatsResolverThreads() { return tovel_nb_DNS_Resolver_thread::getStats(); }
std::string StatsResolver() { return tovel_Resolver::getStats(); }
std::string StatsTcpSockets() { return nb_socket::getStats(); }
std::string StatsUdpSockets() { return nb_udp_socket::getStats(); }
std::string StatsScheduler() { return tovel_Scheduler::getStats(); }
std::string StatsMemberIdCache() { return tovel_Members::getStats(); }
std::string StatsListCache() { return tovel_Lists::getStats(); }
std::string StatsSiteCache() { return tovel_Sites::getStats(); }
std::string StatsDocCache() { return tovel_Docs::getStats(); }
std::string StatsOpenTables() { return tovel_Table::DisplayOpenTables(); }

// Kept apart from StatsMailSending, although the same class supplies both: this text answers its
// own word and is not part of the full report.
std::string StatsMailThroughput() { return tovel_MailSend::GetThroughput(); }

std::string WcpFirstTcpipAddress() { return getFirstTCPIPAddress(); }
