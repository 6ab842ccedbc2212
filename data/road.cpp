#include "data/road.h"

#include "data/inmail.h"
#include "data/row.h"
#include "db/id.h"
#include "db/table.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/stringlists.h"
#include "foundation/vocab.h"

namespace {

thread_local tovel_Road* road_in_force = nullptr;

// A record is a transcript line of its own: "- " + this + "<inmail id> <table>
// <n> <key>". The id ties it to its row: a transcript copied into another
// row (a held posting approved comes back as a new inmail row) brings the
// records of the row it came from, which are not the new row's.
const char kRecordStart[] = "Road output: ";

bool all_digits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The records of a transcript, table -> keys by output number. Only whole
// lines in the exact form count, numbered 1, 2, ... per table, so text quoted
// into another transcript line can never pass for one.
std::map<std::string, std::vector<std::string>> read_records(const std::string& row_id, const std::string& transact) {
  std::map<std::string, std::vector<std::string>> recorded;
  const std::string start = std::string("- ") + kRecordStart;
  size_t at = 0;
  while (at < transact.size()) {
    size_t end = transact.find('\n', at);
    if (end == std::string::npos) end = transact.size();
    std::string line = transact.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, start.size(), start) != 0) continue;
    tovel_StringList words;
    Split(' ', true, line.substr(start.size()), words);
    if (words.size() != 4 || words[0] != row_id || !all_digits(words[2]) || !all_digits(words[3])) continue;
    std::vector<std::string>& keys = recorded[words[1]];
    if (String2ULong(words[2]) != keys.size() + 1) {
      tovel_notice();
      continue;
    }
    keys.push_back(words[3]);
  }
  return recorded;
}

}  // namespace

tovel_Road::tovel_Road(tovel_InMail& row)
    : row_(row),
      recorded_(read_records(row.getMessageID(), row.getTransact())),
      outer_(road_in_force),
      failures_at_start_(tovel_Table::WriteFailuresOfThisThread()) {
  road_in_force = this;
}

tovel_Road::~tovel_Road() { road_in_force = outer_; }

tovel_Road* tovel_Road::current() { return road_in_force; }

std::string tovel_Road::RecordText(const std::string& table, size_t number, const std::string& key) const {
  return kRecordStart + row_.getMessageID() + " " + table + " " + ULong2String(static_cast<uint32_t>(number)) + " " +
         key;
}

bool tovel_Road::lost_a_write() const { return tovel_Table::WriteFailuresOfThisThread() != failures_at_start_; }

road_key tovel_Road::next_key(tovel_Row& row) {
  const std::string table = row.shape().table;
  if (lost_a_write()) {
    TOVEL_TRACE("Not made after a failed write: the next " + table + " row of incoming mail " + row_.getMessageID());
    return road_key::failed;
  }
  const size_t number = ++asked_[table];
  const std::vector<std::string>& keys = recorded_[table];
  if (number <= keys.size()) {
    const std::string& key = keys[number - 1];
    row.assign(row.shape().key, key);
    if (!row.key_taken(key)) return road_key::make;  // killed between the record and the write
    // The object stands on no row and keeps no change, so no update after
    // this create can write the new attempt's columns over the stored row.
    row.forget_changes();
    TOVEL_TRACE(std::string("Already made by an earlier run: ") + table + " row " + key);
    return road_key::made;
  }
  row.draw_number_key();
  return record(table, number, row.key()) == tovel_success ? road_key::make : road_key::failed;
}

tovel_result tovel_Road::record(const std::string& table, size_t number, const std::string& key) {
  row_.appendTransact(RecordText(table, number, key));
  if (!writer_) writer_ = std::make_unique<tovel_InMail>(false);
  writer_->setMessageID(row_.getMessageID());
  // Synced before the output is written: the send queue must never see a
  // row that a restart would not know this road has made.
  if (writer_->storeTransact(row_.getTransact()) != tovel_success) {
    TOVEL_NOTIFY("The record of output " + table + " " + key + " of incoming mail " + row_.getMessageID() +
                 " could not be written; the output is not made.");
    return tovel_failure;
  }
  return tovel_InMail::SyncToDisk();
}

const std::vector<std::string>& tovel_Road::recorded(const std::string& table) { return recorded_[table]; }

std::vector<std::string> EarlierOutputs(const std::string& table) {
  tovel_Road* road = tovel_Road::current();
  return road != nullptr ? road->recorded(table) : std::vector<std::string>();
}

road_key DrawOutputKey(tovel_Row& row) {
  tovel_Road* road = tovel_Road::current();
  if (road != nullptr) return road->next_key(row);
  row.draw_number_key();
  return road_key::make;
}

void ReserveRecordedOutputKeys() {
  tovel_StringList ids;
  tovel_InMail left_working;
  left_working.setStatus(str.status.working);
  left_working.getAllWithStatus(ids);  // none: failure, and nothing to keep
  for (const std::string& id : ids) {
    tovel_InMail row;
    row.setMessageID(id);
    if (row.retrieveFromMessageID() != tovel_success) continue;
    for (const auto& [table, keys] : read_records(id, row.getTransact()))
      for (const std::string& key : keys) tovel_ID::reserveThrough(table.c_str(), String2ULong(key));
  }
}

bool OnIncomingRoad() { return tovel_Road::current() != nullptr; }
