// The connection receiver with only its NNTP listeners, in a process of its
// own, over a fresh database seeded with the news readers' fixture of
// tests/net/nntp_fixture.h, the word indexer having indexed every posting
// before "ready".
//
//   nntp_driver DB_DIRECTORY [Key=Value ...] [trace] [read-seconds=N] [postings=N]
//
// postings=N archives N more postings of tests/support/generated_postings.h
// in "news" (one in 50 in "open") after the fixture's.
// DNSServer should be among the settings: start-up's DNS set-up needs one.
//
// It prints "listener nntp ADDRESS PORT" per listener, "article NAME NUMBER"
// per archived posting, then "ready"; the line "stop" (or the end of input)
// on standard input shuts it down, after which it prints "stopped". The line
// "writes" prints "writes N": the send calls the process has made so far (the
// program's own send counts them); "archive LIST" archives one more posting
// in LIST and prints "archived NUMBER". Every wait is
// bounded; a driver left waiting ends with status 3.
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "app/commandline.h"
#include "app/init.h"
#include "data/cache.h"
#include "data/config.h"
#include "data/lists.h"
#include "data/members.h"
#include "data/messages.h"
#include "data/people.h"
#include "data/sites.h"
#include "data/topics.h"
#include "db/table.h"
#include "dns/dns_cache.h"
#include "dns/udp_socket.h"
#include "db/tablefields.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/global.h"
#include "foundation/host.h"
#include "foundation/semaphores.h"
#include "foundation/threads.h"
#include "net/connection_receiver.h"
#include "net/nntp_server.h"
#include "foundation/mail_header.h"
#include "tests/net/nntp_fixture.h"
#include "tests/support/generated_postings.h"
#include "tests/support/driver_host.h"
#include "tests/support/scratch_database.h"

// Every call of send in the program comes here first (the program's own
// send is found before the C library's), so that a dialogue can tell in how
// many writes a reply left; the C library's send does the work.
std::atomic<unsigned long> send_calls{0};
extern "C" ssize_t send(int descriptor, const void* bytes, size_t length, int flags) {
  using send_type = ssize_t (*)(int, const void*, size_t, int);
  static const send_type system_send = reinterpret_cast<send_type>(dlsym(RTLD_NEXT, "send"));
  send_calls.fetch_add(1);
  return system_send(descriptor, bytes, length, flags);
}

namespace {

using namespace std::chrono_literals;
constexpr auto kLongestWait = 240s;
constexpr int kTimedOut = 3;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  use_driver_host();
  Semaphores = new tovel_Semaphores;
  Tablefields = new tovel_Tablefields;
  Global = new tovel_Global;
  CommandLine = new tovel_CommandLine;
  CommandLine->runWcpServer = 0;
  CommandLine->runSmtpServer = 0;
  if (!CreateEveryTable(argv[1])) return 2;
  Cache = new tovel_Cache;
  int postings = 0;
  for (int i = 2; i < argc; ++i) {
    std::string word = argv[i];
    size_t equals = word.find('=');
    if (word == "trace") SetShouldDisplayDebugMessages(true);
    else if (word.rfind("postings=", 0) == 0)
      postings = int(String2ULong(word.substr(9)));
    else if (word.rfind("read-seconds=", 0) == 0)
      tovel_NNTPServer::read_timeout_seconds = String2ULong(word.substr(13));
    else if (equals != std::string::npos)
      tovel_Config().QuickSet(word.substr(0, equals), word.substr(equals + 1));
  }
  if (!seed_lists() || !seed_people() || !seed_archive(&std::cout)) return 2;
  Words words;
  for (int i = 0; i < postings; ++i) {
    tovel_Messages message;
    message.setAll(generated_posting(words, i, "news", "open"));
    if (!seeded(message.createNew(), "generated posting")) return 2;
  }
  if (IndexArchiveHere() != tovel_success) return 2;
  Cache->Init();
  has_loaded_app_configuration = true;
  // As the start-up does: the DNS cache and the configured servers, so that
  // the sessions' reverse lookups ask only the DNSServer given.
  DnsCache = new tovel_DnsCache;
  if (tovel_Init::Dns_Init() != tovel_success) return 2;

  tovel_Thread receiver(TcpRecv, nullptr, "TCP/IP connection receiving");
  auto deadline = std::chrono::steady_clock::now() + kLongestWait;
  while (Tcp_Connection_Receiver::Listeners().empty() && tovel_Thread::getThreadLaunchNumber() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return kTimedOut;
    std::this_thread::sleep_for(10ms);
  }
  for (const tcp_listener& listener : Tcp_Connection_Receiver::Listeners())
    std::cout << "listener nntp " << IPLong2String(listener.address) << " " << listener.port << "\n";
  std::cout << "ready" << std::endl;

  bool stopping = false;
  while (!stopping || tovel_Thread::getThreadLaunchNumber() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return kTimedOut;
    if (stopping) {
      std::this_thread::sleep_for(100ms);
    } else {
      const std::string command = next_driver_command();
      if (command == "writes") {
        std::cout << "writes " << send_calls.load() << std::endl;
      } else if (command.rfind("archive ", 0) == 0) {
        tovel_Messages message;
        message.setAll({{"List", command.substr(8)}, {"HdrAll", "From: Late <late@example.com>\nSubject: late news"},
                        {"Body", "came after the others\n"}, {"HdrSubject", "late news"},
                        {"HdrFrom", "Late <late@example.com>"}});
        if (!seeded(message.createNew(), "late posting")) return 2;
        std::cout << "archived " << message.getMessageID() << std::endl;
      } else if (command == "stop") {
        tovel_Thread::ExitApplicationNow();
        stopping = true;
      }
    }
  }
  nb_udp_socket::EmptyUdpSocketPile();
  AssertNetworkObjectsGone();
  tovel_Table::exit_database(DatabaseTypeDefault);
  std::cout << "stopped" << std::endl;
  return 0;
}
