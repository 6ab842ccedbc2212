// What the interpreter's own words ask of other subsystems, each behind one
// function: the statistics texts that &StatsAll gathers, the mail throughput
// and the first address of this machine.
#pragma once

#include <string>


// The whole &StatsAll report, in its fixed order; more_stats (option
// morestats) adds the caches, resolvers, sockets, scheduler and open tables.
std::string WcpStatisticsReport(bool more_stats);

// One statistics text per owner, each as the owner gives it.
std::string StatsProcessState();
std::string StatsPlatform();
std::string StatsConnectionReceiver();
std::string StatsThreads();
std::string StatsMailSending();
std::string StatsThreadActivity();
std::string StatsIncoming();
std::string StatsProfile();
std::string StatsDnsCache();
std::string StatsServerCache();
std::string StatsMailDns();
std::string StatsMailSendLoop();
std::string StatsResolverThreads();
std::string StatsResolver();
std::string StatsTcpSockets();
std::string StatsUdpSockets();
std::string StatsScheduler();
std::string StatsMemberIdCache();
std::string StatsListCache();
std::string StatsSiteCache();
std::string StatsDocCache();
std::string StatsOpenTables();

// The outgoing mail's throughput text (&StatsMailSend).
std::string StatsMailThroughput();

// This machine's first IPv4 address other than 127.0.0.1, dotted; 127.0.0.1
// when that is the only one; "" when there is none.
std::string WcpFirstTcpipAddress();
