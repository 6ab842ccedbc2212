// The start-up sequence inside this process, where a wait can be made to
// fail: after an exception once the service threads run, the sequence stops
// every counted thread and waits for them before it answers, so that the
// shutdown that follows deletes nothing a thread still uses.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "app/commandline.h"
#include "data/cache.h"
#include "data/config.h"
#include "db/table.h"
#include "db/tablefields.h"
#include "db/filesystem.h"
#include "foundation/global.h"
#include "foundation/host.h"
#include "foundation/mailfilters.h"
#include "foundation/semaphores.h"
#include "foundation/threads.h"
#include "tests/support/scratch_database.h"
#include "tests/support/temp_dir.h"

namespace {

bool wait_has_failed = false;

// The first wait of the server breaks; later ones are short real waits.
void breaking_sleep(uint32_t) {
  if (!wait_has_failed) {
    wait_has_failed = true;
    throw std::system_error(EIO, std::generic_category(), "the final wait broke");
  }
  thread_milli_sleep(10);
}

TEST(StartUp, AnExceptionWhileThreadsRunStopsThemAllBeforeTheStartAnswers) {
  TempDir program;
  Semaphores = new tovel_Semaphores;
  Tablefields = new tovel_Tablefields;
  Global = new tovel_Global;
  // No sending: the delivery engine's watcher returns at once, so the main
  // thread reaches the final wait that breaks.
  Global->no_mail = true;
  CommandLine = new tovel_CommandLine;
  CommandLine->runWcpServer = CommandLine->runSmtpServer = CommandLine->runNntpServer = 0;
  File_system = new tovel_File_system;
  ASSERT_EQ(File_system->init(program.slashed() + "tovel"), tovel_success);
  ASSERT_TRUE(CreateEveryTable(program.slashed() + "db"));
  Cache = new tovel_Cache;
  tovel_Regex::InitRegexp();
  ASSERT_EQ(tovel_Config().QuickSet("DbVersion", "41000"), tovel_success);
  ASSERT_EQ(tovel_Config().QuickSet("DNSServer", "127.0.53.1"), tovel_success);
  // Named, so that building the greeting asks no reverse name of the silent server.
  ASSERT_EQ(tovel_Config().QuickSet("HeloText", "lists.example"), tovel_success);

  tovel_Thread::wait_sleep = breaking_sleep;
  testing::internal::CaptureStdout();
  const bool started = tovel_Start();
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_FALSE(started);
  EXPECT_TRUE(wait_has_failed);
  EXPECT_EQ(tovel_Thread::getThreadLaunchNumber(), 0u) << out;
  EXPECT_EQ(tovel_Thread::ExitProgramNow.load(), tovel_yes);
  EXPECT_TRUE(has_loaded_app_configuration.load());
  EXPECT_NE(out.find("\nthe final wait broke: "), std::string::npos) << out;
  for (const char* idle : {"Incoming mail processing has finished.\n",
                           "Email sending has finished.\n",
                           "The scheduler has finished.\n",
                           "TCP/IP connection receiving has finished.\n"})
    EXPECT_NE(out.find(idle), std::string::npos) << idle << out;
  tovel_Table::exit_database(DatabaseTypeDefault);
}

}  // namespace
