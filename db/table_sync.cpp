// Shared syncs: a caller joins the batch that has not started yet; the first
// caller that finds no sync running starts the batch and syncs for all of
// its members, who wake with its result. A batch only starts after each of
// its members has written, so the sync covers every one of their rows.
// Each batch has its own wake-up: a finished sync wakes its own members and
// one member of the next batch, to start it; waking every waiter of the
// table instead cost each message about three wake-ups, and the woken
// crowded the lock the next leader needed.
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "db/cbtable.h"
#include "db/table.h"
#include "foundation/debug.h"
#include "xbase/xbase.h"

namespace {

struct sync_batch {
  bool done = false;
  bool ok = false;
  // Its members wrote while a sync that failed ran: the pages the failed
  // writeback lost may hold their rows, and the system reports that error
  // to one sync only, so this batch fails too.
  bool tainted = false;
  // The errno of the failed sync, which every member counts as a failed
  // write of its own: each learns it as if it had synced alone.
  int error = 0;
  std::condition_variable finished;
};

struct table_syncs {
  bool running = false;
  std::shared_ptr<sync_batch> pending;
};

std::mutex sync_mutex;
std::map<std::string, table_syncs> syncs_by_path;

}  // namespace

tovel_result tovel_Table::SyncTableToDisk(const S& TableName) {
  const std::string path = lower_case_file_name(TablePath(TableName));
  std::unique_lock<std::mutex> lock(sync_mutex);
  table_syncs& syncs = syncs_by_path[path];
  if (!syncs.pending) syncs.pending = std::make_shared<sync_batch>();
  std::shared_ptr<sync_batch> mine = syncs.pending;
  while (!mine->done) {
    if (syncs.running) {
      mine->finished.wait(lock);
      continue;
    }
    syncs.running = true;
    std::shared_ptr<sync_batch> batch = std::move(syncs.pending);
    lock.unlock();
    const xbase::WriteFailures mark = xbase::write_failure_mark();
    const bool ok = xbase::sync_files(path) == xbase::Status::ok;
    const xbase::WriteFailures failed = xbase::take_write_failures(mark);
    lock.lock();
    batch->ok = ok && !batch->tainted;
    if (!ok) batch->error = failed.error != 0 ? failed.error : EIO;
    batch->done = true;
    if (!ok && syncs.pending) {
      syncs.pending->tainted = true;
      syncs.pending->error = batch->error;
    }
    syncs.running = false;
    const std::shared_ptr<sync_batch> next = syncs.pending;
    lock.unlock();
    batch->finished.notify_all();
    if (next) next->finished.notify_one();
    lock.lock();
  }
  if (mine->ok) return tovel_success;
  xbase::add_write_failures({1, mine->error != 0 ? mine->error : EIO});
  tovel_Table::ReportWriteFailure(TableName, "syncing its files to the disk");
  return tovel_failure;
}
