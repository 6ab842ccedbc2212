// The "Full text indexer": removes every archived row marked for erasing
// (taking its words out of the index first when it was indexed), then indexes
// every row neither indexed nor kept out of the index, and ends when nothing
// is left or shutdown is asked for.
#include <iostream>
#include <system_error>
#include <thread>

#include "foundation/run_switches.h"
#include "data/messages.h"
#include "db/table.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "foundation/global.h"
#include "foundation/threads.h"

namespace {

constexpr uint32_t kLowestThreadPriority = 4;

enum class indexer_step { worked, nothing_to_do, stopped, lost_a_write };

bool indexer_switched_on() { return RunSwitches == nullptr || RunSwitches->runIndexer != 0; }

void set_new_message_flag(bool value) {
  if (Global != nullptr) Global->setIsThereNewMessage(value);
}

// One marked row removed. A deletion that cannot be stored stops the run:
// the same row would otherwise be found again at once, forever.
indexer_step remove_marked(tovel_Messages& message) {
  if (message.getIndexed() == Db_Boolean_True && message.removeWordIndex() != tovel_success)
    TOVEL_TRACE("Failed to remove full text index for message #: " + message.getMessageID());
  const tovel_result retval = message.deleteCurrentRow();
  tovel_assert(retval == tovel_success);
  return retval == tovel_success ? indexer_step::worked : indexer_step::stopped;
}

// One row indexed; it becomes Indexed "T" even when it gave no words, so it
// is not tried again. An Indexed that cannot be stored stops the run, and so
// does a word lost to a failed write (a full disk): the row stays unindexed
// and the raised flag starts the indexer again at the scheduler's next round.
indexer_step index_one(tovel_Messages& message) {
  const uint64_t failures = tovel_Table::WriteFailuresOfThisThread();
  if (message.saveWordIndex() != tovel_success)
    TOVEL_TRACE("Failed full text indexing message #: " + message.getMessageID());
  if (tovel_Table::WriteFailuresOfThisThread() != failures) {
    message.clear();
    return indexer_step::lost_a_write;
  }
  tovel_result retval = message.setIndexed(Db_Boolean_True);
  tovel_assert(retval == tovel_success);
  // Not stored (a full disk), the table tells of it and the run stops.
  const tovel_result stored = message.updateDatabase();
  retval = message.clear();
  tovel_assert(retval == tovel_success);
  return stored == tovel_success ? indexer_step::worked : indexer_step::stopped;
}

indexer_step next_step(tovel_Messages& message) {
  if (message.retrieveNextToErase() == tovel_success) return remove_marked(message);
  if (message.retrieveNextNotIndexed() == tovel_success) return index_one(message);
  return indexer_step::nothing_to_do;
}

}  // namespace

tovel_result DoIndexer() {
  if (thread_stat_is_on) LogThreadActivity("[MESSAGES] starting indexer", __FILE__, __LINE__);
  if (!indexer_switched_on()) {
    tovel_notice();
    return tovel_success;
  }
  set_thread_priority(kLowestThreadPriority);
  std::this_thread::yield();
  return IndexArchiveHere();
}

tovel_result IndexArchiveHere() {
  TOVEL_TRACE("Looking for new messages to full text index");
  tovel_Messages message;
  // The flag is lowered before the last look, so a posting archived or
  // marked just then raises it again and is not left waiting.
  bool lowered = false;
  bool lost_a_write = false;
  while (tovel_Thread::ExitProgramNow.load() != tovel_yes) {
    const indexer_step step = next_step(message);
    lost_a_write = step == indexer_step::lost_a_write;
    if (step == indexer_step::stopped || lost_a_write) break;
    if (step == indexer_step::worked) {
      if (lowered) set_new_message_flag(true);
      lowered = false;
      std::this_thread::yield();
      continue;
    }
    if (lowered) break;
    set_new_message_flag(false);
    lowered = true;
  }
  set_new_message_flag(lost_a_write);
  TOVEL_TRACE("All messages have been full text indexed, waiting for new ones.");
  return tovel_success;
}

void* Indexer(void*) {
  try {
    DoIndexer();
  } catch (const std::system_error& error) {
    std::cerr << "Indexer exception: \n" << error.what() << std::endl;
  } catch (...) {
    std::cerr << "Unknown exception in Indexer" << std::endl;
  }
  if (Global != nullptr) Global->setIndexerIsRunning(false);
  return nullptr;
}

bool StartIndexerIfNeeded() {
  if (!indexer_switched_on() || Global == nullptr) return false;
  if (!Global->getIsThereNewMessage() || Global->getIndexerIsRunning()) return false;
  Global->setIndexerIsRunning(true);
  tovel_Thread thread(Indexer, nullptr, "Full text indexer");
  if (thread.started() == tovel_success) return true;
  Global->setIndexerIsRunning(false);
  return false;
}
