// The connection receiver in a process of its own, until the server's
// start-up runs it: a fresh database (every table) whose config table holds the given
// settings, the server cache filled from it, the WCP server started, and the
// thread "TCP/IP connection receiving". The machine is 127.0.0.1 alone. With
// a DNSServer setting the DNS cache and servers are set up as at start-up.
//
//   receiver_driver DB_DIRECTORY [Key=Value ...] [nowcp] [nosmtpserver]
//                   [nonntpserver] [no-worker-threads] [login-seconds=N]
//                   [listen-retry-ms=N] [thread-idle-ms=N] [trace] [wcp-trace]
//
// It prints one line "listener SERVICE ADDRESS PORT" per listener and then
// "ready"; then it takes commands on standard input, one per line:
//   hold / release   take or give back the database lock
//   hold-counts / release-counts
//                    take or give back the locks of the SMTP, NNTP and WCP
//                    session counts and of the counts per client address
//   hold-client-counts
//                    take the lock of the counts per client address alone
//                    (release-counts gives it back)
//   open / close     open or close one table object
//   sessions         print "sessions N", N the sessions the receiver counts
//                    (a thread counts its session until it has closed the
//                    connection)
//   stop             request the shutdown
// and confirms each but stop with "ok COMMAND".
// The end of input also stops it. After the shutdown (asked here or by a
// WCP client) it waits for every thread, runs the shutdown's network checks
// and prints "stopped". Every wait is bounded; a driver left waiting ends
// with status 3.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/commandline.h"
#include "app/init.h"
#include "data/cache.h"
#include "data/config.h"
#include "db/cbtable.h"
#include "db/table.h"
#include "db/tablefields.h"
#include "dns/dns_cache.h"
#include "dns/udp_socket.h"
#include "tests/support/driver_host.h"
#include "tests/support/loopback_host.h"
#include "tests/support/scratch_database.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/global.h"
#include "foundation/host.h"
#include "foundation/semaphores.h"
#include "foundation/threads.h"
#include "foundation/vocab.h"
#include "net/connection_receiver.h"
#include "wcp/wcp_server.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kLongestWait = 120s;
constexpr int kTimedOut = 3;

int refuse_threads(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

const char* service_word(tcp_service service) {
  switch (service) {
    case tcp_service::nntp: return "nntp";
    case tcp_service::smtp: return "smtp";
    default: return "wcp";
  }
}

bool set_up_database(const std::string& directory) {
  Semaphores = new tovel_Semaphores;
  Tablefields = new tovel_Tablefields;
  Global = new tovel_Global;
  CommandLine = new tovel_CommandLine;
  return CreateEveryTable(directory);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  use_driver_host();
  if (!set_up_database(argv[1])) return 2;
  Cache = new tovel_Cache;
  bool workers_fail = false;
  for (int i = 2; i < argc; ++i) {
    std::string word = argv[i];
    size_t equals = word.find('=');
    if (word == "nowcp") CommandLine->runWcpServer = 0;
    else if (word == "nosmtpserver") CommandLine->runSmtpServer = 0;
    else if (word == "nonntpserver") CommandLine->runNntpServer = 0;
    else if (word == "no-worker-threads") workers_fail = true;
    else if (word == "trace") SetShouldDisplayDebugMessages(true);
    else if (word == "wcp-trace") tvl_WcpServer::ENABLE_WCP_CONSOLE_TRACE = true;
    else if (word.rfind("login-seconds=", 0) == 0) tvl_WcpServer::login_seconds = String2ULong(word.substr(14));
    else if (word.rfind("listen-retry-ms=", 0) == 0) listen_retry_ms = String2ULong(word.substr(16));
    else if (word.rfind("thread-idle-ms=", 0) == 0) session_thread_idle_ms = String2ULong(word.substr(15));
    else if (equals != std::string::npos) tovel_Config().QuickSet(word.substr(0, equals), word.substr(equals + 1));
  }
  Cache->Init();
  has_loaded_app_configuration = true;
  // With a DNSServer given, the DNS set-up of the start-up, so that the NNTP
  // greeting's reverse lookups ask that server only.
  if (!Cache->ConfigValue(str.config.DNSServer, "").empty()) {
    DnsCache = new tovel_DnsCache;
    if (tovel_Init::Dns_Init() != tovel_success) return 2;
  } else {
    // Without one, no reverse query is made for the addresses listened on.
    UseLoopbackReverseNames();
  }
  tvl_WcpServer::initWcp();

  tovel_Thread receiver(TcpRecv, nullptr, "TCP/IP connection receiving");
  auto deadline = std::chrono::steady_clock::now() + kLongestWait;
  while (Tcp_Connection_Receiver::Listeners().empty() && tovel_Thread::getThreadLaunchNumber() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return kTimedOut;
    std::this_thread::sleep_for(10ms);
  }
  // Each line is written whole: with the trace on, other threads write lines too.
  for (const tcp_listener& listener : Tcp_Connection_Receiver::Listeners())
    std::cout << ("listener " + std::string(service_word(listener.service)) + " " + IPLong2String(listener.address) +
                  " " + std::to_string(listener.port) + "\n");
  // Set only now, so that the listeners above were made with working threads,
  // and before "ready", so that no client the test starts then meets a worker
  // that could still start.
  if (workers_fail) tovel_Thread::create_platform_thread = refuse_threads;
  // Whole as well: the receiver may be writing its "is now running" lines
  // (a status line in three writes) at this very moment.
  std::cout << "ready\n" << std::flush;

  std::optional<semaphore_lock> database_lock;
  std::list<semaphore_lock> count_locks;
  std::unique_ptr<tovel_Table> open_table;
  bool stopping = false;
  bool input_ended = false;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) return kTimedOut;
    if (tovel_Thread::ExitProgramNow.load() == tovel_yes) stopping = true;
    if (stopping && tovel_Thread::getThreadLaunchNumber() == 0) break;
    std::string command;
    if (input_ended) {
      std::this_thread::sleep_for(100ms);
    } else {
      command = next_driver_command();
      input_ended = command == "stop" && !std::cin;
    }
    if (command == "hold") database_lock.emplace(bank_lock(&tovel_Semaphores::TableLock));
    if (command == "release") database_lock.reset();
    if (command == "hold-counts" && count_locks.empty())
      for (auto lock : {&tovel_Semaphores::SmtpSessionCountLock, &tovel_Semaphores::NntpSessionCountLock,
                        &tovel_Semaphores::WcpSessionCountLock, &tovel_Semaphores::ClientSessionCountLock})
        count_locks.emplace_back(bank_lock(lock));
    if (command == "hold-client-counts" && count_locks.empty())
      count_locks.emplace_back(bank_lock(&tovel_Semaphores::ClientSessionCountLock));
    if (command == "release-counts") count_locks.clear();
    if (command == "open") open_table = std::make_unique<tovel_Table>(DatabaseTypeXBase);
    if (command == "close") open_table.reset();
    if (command == "sessions")
      std::cout << ("sessions " + std::to_string(Tcp_Connection_Receiver::GetTCPSessionNumber()) + "\n");
    if (!command.empty() && command != "stop") std::cout << ("ok " + command + "\n") << std::flush;
    if (command == "stop" && !stopping) {
      tovel_Thread::ExitApplicationNow();
      stopping = true;
    }
  }
  database_lock.reset();
  count_locks.clear();
  open_table.reset();
  tovel_Thread::create_platform_thread = pthread_create;
  tvl_WcpServer::exitWcp();
  nb_udp_socket::EmptyUdpSocketPile();
  AssertNetworkObjectsGone();
  tovel_Table::exit_database(DatabaseTypeDefault);
  std::cout << "stopped" << std::endl;
  return 0;
}
