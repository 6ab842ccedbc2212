// The SMTP receiver in a process of its own, for real SMTP clients: a
// database in the given directory (made with every table when it has none,
// used as it is otherwise, so a test can restart on what a killed run left),
// the given settings, a site with the topic "T" and the lists named, the
// server cache, and the thread "TCP/IP connection receiving". The machine is
// 127.0.0.1 alone, without WCP and NNTP.
//
//   smtp_driver DB_DIRECTORY [Key=Value ...] [list=NAME ...] [line-seconds=N]
//               [in-memory] [trace]
//
// It prints "listener smtp ADDRESS PORT" per listener and then "ready"; the
// end of standard input (or a line "stop") stops it, and after the shutdown
// it prints "stopped". A line "fail SUFFIX nospace" refuses, as a full disk,
// the writes that would grow a table file whose path ends in SUFFIX; "fail
// SUFFIX eio" refuses all its writes with an I/O error; "clear" lets writes
// through again; "set KEY=VALUE" stores a setting and fills the server cache
// again (the cache's part of a reload); each is answered "done". Every wait
// is bounded; a driver left waiting ends with status 3.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "app/commandline.h"
#include "data/cache.h"
#include "data/config.h"
#include "db/cbtable.h"
#include "db/table.h"
#include "db/tablefields.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/global.h"
#include "foundation/host.h"
#include "foundation/semaphores.h"
#include "foundation/threads.h"
#include "net/connection_receiver.h"
#include "net/smtp_server.h"
#include "tests/support/driver_host.h"
#include "tests/support/loopback_host.h"
#include "tests/support/scratch_database.h"
#include "tests/support/write_faults.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kLongestWait = 600s;
constexpr int kTimedOut = 3;

bool open_database(const std::string& directory) {
  Semaphores = new tovel_Semaphores;
  Tablefields = new tovel_Tablefields;
  Global = new tovel_Global;
  CommandLine = new tovel_CommandLine;
  CommandLine->runWcpServer = 0;
  CommandLine->runNntpServer = 0;
  if (std::filesystem::exists(directory + "/inmail.dbf")) {
    CodeBaseDatabaseDirectory = directory + "/";
    DefaultDatabaseType = DatabaseTypeXBase;
    return tovel_Table::init_database(DatabaseTypeDefault) == tovel_success;
  }
  return CreateEveryTable(directory);
}

bool input_ended() {
  pollfd input{0, POLLIN, 0};
  if (::poll(&input, 1, 100) <= 0) return false;
  std::string line;
  if (!std::getline(std::cin, line) || line == "stop") return true;
  std::istringstream words(line);
  std::string verb, suffix, kind;
  words >> verb >> suffix >> kind;
  if (verb == "fail")
    WriteFaults::fail_file(suffix, kind == "nospace" ? ENOSPC : EIO, kind == "nospace");
  else if (verb == "clear")
    WriteFaults::clear();
  else if (verb == "set" && suffix.find('=') != std::string::npos) {
    const size_t equals = suffix.find('=');
    tovel_Config().QuickSet(suffix.substr(0, equals), suffix.substr(equals + 1));
    Cache->Init();
  }
  else
    return false;
  std::cout << "done\n" << std::flush;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  use_driver_host();
  UseLoopbackReverseNames();
  if (!open_database(argv[1])) return 2;
  Cache = new tovel_Cache;
  for (int i = 2; i < argc; ++i) {
    std::string word = argv[i];
    size_t equals = word.find('=');
    if (word == "trace") SetShouldDisplayDebugMessages(true);
    else if (word == "in-memory") Global->setProcessInMailInMemory(true);
    else if (word.rfind("list=", 0) == 0) CreateListWithSite(word.substr(5));
    else if (word.rfind("line-seconds=", 0) == 0) tovel_SMTPServer::line_seconds = String2ULong(word.substr(13));
    else if (equals != std::string::npos) tovel_Config().QuickSet(word.substr(0, equals), word.substr(equals + 1));
  }
  Cache->Init();
  has_loaded_app_configuration = true;

  tovel_Thread receiver(TcpRecv, nullptr, "TCP/IP connection receiving");
  auto deadline = std::chrono::steady_clock::now() + kLongestWait;
  while (Tcp_Connection_Receiver::Listeners().empty()) {
    if (std::chrono::steady_clock::now() > deadline) return kTimedOut;
    std::this_thread::sleep_for(10ms);
  }
  for (const tcp_listener& listener : Tcp_Connection_Receiver::Listeners())
    if (listener.service == tcp_service::smtp)
      std::cout << ("listener smtp " + IPLong2String(listener.address) + " " + std::to_string(listener.port) + "\n");
  // Each line is written whole: with the trace on, other threads write lines too.
  std::cout << "ready\n" << std::flush;
  while (!input_ended())
    if (std::chrono::steady_clock::now() > deadline) return kTimedOut;
  tovel_Thread::ExitApplicationNow();
  while (tovel_Thread::getThreadLaunchNumber() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return kTimedOut;
    std::this_thread::sleep_for(50ms);
  }
  AssertNetworkObjectsGone();
  tovel_Table::exit_database(DatabaseTypeDefault);
  std::cout << "stopped" << std::endl;
  return 0;
}
