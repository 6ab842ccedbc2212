// The road of one inmail row: everything the incoming thread makes from the
// row (queued outgoing mail, archived postings, moderation requests, log
// rows, re-queued incoming rows) is numbered per table while the row is
// processed, and the key of output k is recorded in the row's Transact, and
// synced, before output k is written. A row left half done by a kill is run
// again at the next start: output k whose recorded row exists is not made a
// second time, output k recorded but never written is made under its
// recorded key, so a restart finishes the row instead of repeating it.
// A road is in force on the thread that made it, from its construction to its
// destruction; the creates of the numbered tables ask it for their keys.
// Off a road every create draws its key from the counter as before.
// Once a table write has failed on the road's thread, the road makes nothing
// more: the row is run again later, and that run makes the rest in order, as
// after a kill at that point. Outputs made past the failure would be numbered
// by a run that already went another way than the retry may go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/result.h"

class tovel_InMail;
class tovel_Row;

// What a create does with the key it was given.
enum class road_key {
  make,    // write the row under the key now held in the key column
  made,    // the row of that key exists already: report success, write nothing
  failed,  // the key could not be recorded: write nothing, report failure
};

class tovel_Road {
 public:
  // Starts the road of `row` (loaded, with its MessageID) on this thread; a
  // road already in force there is set aside until this one ends.
  explicit tovel_Road(tovel_InMail& row);
  ~tovel_Road();
  tovel_Road(const tovel_Road&) = delete;
  tovel_Road& operator=(const tovel_Road&) = delete;

  // The road in force on this thread; nullptr off a road.
  static tovel_Road* current();

  // The key of the next output into row's table (see road_key); failed once
  // a write has failed on this thread since the road began.
  road_key next_key(tovel_Row& row);

  // Whether a table write has failed on this thread since the road began.
  bool lost_a_write() const;

  // The keys of `table` an earlier run of this row recorded, in order.
  const std::vector<std::string>& recorded(const std::string& table);

  // The Transact entry that records output `number` (from 1) of `table`.
  std::string RecordText(const std::string& table, size_t number, const std::string& key) const;

 private:
  tovel_result record(const std::string& table, size_t number, const std::string& key);

  tovel_InMail& row_;
  std::map<std::string, std::vector<std::string>> recorded_;  // table -> keys of its outputs, in order
  std::map<std::string, size_t> asked_;                        // table -> outputs asked for so far
  std::unique_ptr<tovel_InMail> writer_;  // its own handle, so the row object keeps standing on its row
  tovel_Road* outer_;
  uint64_t failures_at_start_;  // the thread's failed writes when the road began
};

// For the creates of the numbered tables: off a road the next number of the
// table's counter goes into the key column and the answer is make; on a road
// the road decides.
road_key DrawOutputKey(tovel_Row& row);

// The keys of `table` that an earlier run of the row in force on this thread
// recorded (empty off a road). Checks that count what is already stored
// leave these out: a row run again must not meet its own archived posting
// as a repeat, nor count it against a daily limit.
std::vector<std::string> EarlierOutputs(const std::string& table);

// At a start, before anything draws a number: the keys that rows left
// "working" recorded for outputs a kill may have kept from their tables stay
// theirs. Numbers are drawn from the largest one stored, so without this a
// new row could take such a key, and the row run again would take that
// stranger's row for its own output and never make it.
void ReserveRecordedOutputKeys();

// True while this thread processes a stored inmail row: what it sends must
// become a row of its own (numbered and recorded), never a message sent
// straight from memory, which a restart could not tell from one never sent.
bool OnIncomingRoad();
