#include "app/startup.h"

#include <iostream>
#include <memory>
#include <system_error>
#include <vector>

#include "app/init.h"
#include "app/selftest.h"
#include "app/service_threads.h"
#include "data/cache.h"
#include "data/config.h"
#include "data/road.h"
#include "db/ownership.h"
#include "db/table.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "db/filesystem.h"
#include "foundation/host.h"
#include "foundation/platform.h"
#include "foundation/program_identity.h"
#include "foundation/threads.h"
#include "foundation/vocab.h"
#include "net/connection_receiver.h"
#include "data/brand.h"

namespace {

// The lowest of the five thread priority levels.
constexpr uint32_t kLowestPriority = 4;

struct service_thread {
  const char* description;
  tovel_thread_job job;
};

// In the order they start.
constexpr service_thread kServiceThreads[] = {
    {kIncomingThreadName, ProcessIncomingMail},
    {kReceiverThreadName, TcpRecv},
    {kQueueThreadName, MailSend},
    {kSchedulerThreadName, ScheduledTasks},
};

bool refuse_start(const std::string& message) {
  DisplayMessage(message);
  PressEnterToContinue();
  return false;
}

std::string upgrade_advice() {
  return "Please run 'tovel dbupgrade' to upgrade your databases to this version of " + Brand::getName();
}

// A stored schema older than the program's needs dbupgrade first; a newer one
// is accepted. No digits count as version 0.
bool schema_is_current() {
  tovel_Config config;
  const uint32_t stored = String2ULong(config.QuickValue(str.config.DbVersion, ""));
  return stored >= String2ULong(specific::ProgramDBSchemaVersion());
}

// The service threads, then the main thread's share of the work until the
// shutdown has run its course.
void run_services() {
  std::vector<std::unique_ptr<tovel_Thread>> threads;
  for (const service_thread& service : kServiceThreads)
    threads.push_back(std::make_unique<tovel_Thread>(service.job, nullptr, service.description));
  StartPlatformSpecificThreads();
  nb_mail_send(nullptr);
  set_thread_priority(kLowestPriority);
  tovel_Thread::WaitForApplicationExit();
  tovel_Thread::WaitForAllThreadsToExit();
}

// After an exception threads may still run: stop them all and wait, so that
// the process shutdown deletes nothing they use.
void stop_every_thread() {
  tovel_Thread::ExitApplicationNow();
  try {
    tovel_Thread::WaitForAllThreadsToExit();
  } catch (...) {
    std::cerr << "Unknown exception in tovel_Start" << std::endl;
  }
}

}  // namespace

bool tovel_Start() {
  // The command line has claimed the database already; a daemon's child
  // claims it again, which converts the claim it inherited and names its own
  // PID in the lock file.
  if (ClaimDatabase(DatabaseUse::server, str.cline.start) != tovel_success) return false;
  WarnAboutHostName();
  DisplayToCout("Starting: \r");
  if (File_system->CheckEverythingStartedOK() != tovel_success)
    return refuse_start("An error occurred when doing a file system check.");
  // A table without its index or memo file cannot be read, and its rows
  // would pass for an old schema: name the files, then the way to rebuild them.
  if (File_system->CheckTableCompanionFiles() != tovel_success) return refuse_start(upgrade_advice());
  // Before anything reads a table: after a run that did not stop cleanly,
  // every index is checked against its rows and repaired.
  if (tovel_Table::BeginServerRun(File_system->TableFiles()) != tovel_success)
    return refuse_start("An error occurred when doing a database check.");
  if (!schema_is_current())
    return refuse_start(upgrade_advice());
  // Before any thread draws a number for a new row.
  ReserveRecordedOutputKeys();
  DisplayMessage(specific::ProgramVersion() + "\n");
  const tovel_result cache_filled = Cache->Init();
  has_loaded_app_configuration = true;
  if (cache_filled != tovel_success) {
    TOVEL_TRACE("Cache did not initialize successfully");
    return false;
  }
  if (tovel_Init::Dns_Init() != tovel_success) {
    DisplayWordWrappedMessage("\n" + Brand::getName() + " requires a Domain Name Server in order to function.", 80);
    PressEnterToContinue();
    return false;
  }
  // Without a relay host outgoing mail goes straight to the exchangers.
  RelayHostsReload();
  tovel_assert(test_regexp() == tovel_success);
  // Before any service thread: a server that cannot listen does not start.
  if (Tcp_Connection_Receiver::OpenListeners() != tovel_success) {
    PressEnterToContinue();
    return false;
  }
  // A daemon's start-up output ends here; what it runs afterwards, extension
  // programs included, gets no terminal or pipe of the one who started it.
  if (specific::getDaemonMode()) PlatformDetachStandardStreams();
  try {
    run_services();
    return true;
  } catch (const std::system_error& error) {
    std::cout << error.what() << std::endl;
  } catch (...) {
    std::cerr << "Unknown exception in tovel_Start" << std::endl;
  }
  stop_every_thread();
  return false;
}

bool specific::Application_Start() { return tovel_Start(); }
