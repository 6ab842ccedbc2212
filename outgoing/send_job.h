// tovel_MailSend: one send job over one outmail row. It reads the row, builds
// the message text once (cut into plain segments and merge-tag segments),
// hands its recipients to the recipient loop, collects each recipient's result
// as the sessions report under the job lock, writes checkpoints, and at the
// end writes the row's final state: status, statistics, bounces, notices.
// Every recipient is at every moment in exactly one container (to send, in
// flight, delivered, failed, unreachable) or counted as a deleted member.
// At a checkpoint recipients in flight are saved as still to send, so that a
// crash may cause a second copy but never none. Between checkpoints every
// accepted delivery is recorded in the row and synced in batches, and the
// session slot that carried it is not given back before that: after a kill
// only deliveries that held a slot can be sent again, never more than the
// session limit. The class-level counters and throughput logs of all sending
// live here too.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/containers.h"
#include "foundation/maphelpers.h"
#include "foundation/result.h"
#include "foundation/semaphores.h"
#include "foundation/stringlists.h"

class tovel_OutMail;
class tovel_GlobalSmtpThreadPermission;

// The recipient columns of a job as one consistent copy.
struct recipient_columns {
  std::string e_to_send, e_success, e_unreach, e_trans;
  std::string id_to_send, id_success, id_unreach, id_trans;
};

class tovel_MailSend {
 public:
  tovel_MailSend();
  // Gives back any slot still held for a record.
  ~tovel_MailSend();
  tovel_MailSend(const tovel_MailSend&) = delete;
  tovel_MailSend& operator=(const tovel_MailSend&) = delete;

  // The queue road: read, send, finish; always success.
  tovel_result sendByMessageID();
  // The in-memory road: nothing is written to the table. 0 all delivered,
  // 1 some failed for the time being, 2 some unreachable and none failed.
  uint32_t sendByOutMailContainer(tovel_OutMail& row);
  tovel_result extractInfoFromSavedOutMail();
  tovel_result extractInfoFromOutMail(tovel_OutMail& row);
  // Header, blank line and body with CR LF line ends, dot-stuffed, ending in
  // the end-of-data line; plain text at even and one merge tag at odd places.
  static tovel_result BuildMessageText(tovel_OutMail& row, deqString& segments);
  tovel_result sendNow();
  // The checkpoint.
  tovel_result saveStatusToOutMail();
  void UpdateRecipientSentFieldsInOutMail(tovel_OutMail& row);
  uint32_t calculate_total_recipient_count();

  // The record of accepted deliveries. A delivered session hands its slot
  // over (under the job lock); the job gives it back once the row naming the
  // delivery is synced. Off the queue road the slot goes back at once.
  void HoldSlotUntilRecorded(tovel_GlobalSmtpThreadPermission* slot);
  // Whether deliveries wait for their record: any, or (due) as many as
  // kRecordBatch or one older than record_delay.
  bool HasUnrecorded();
  bool RecordDue();
  // Writes the recipient columns, syncs the table, gives the held slots
  // back; the job thread's work. False when nothing was recorded.
  bool RecordDeliveries();
  static constexpr uint32_t kRecordBatch = 100;
  static inline std::chrono::milliseconds record_delay{100};
  // Rows written and syncs made by the records and checkpoints of this job.
  uint32_t records_written = 0;

  // Job completion. Failure when one of its writes (the row, its sync, a
  // bounce count, a notice) did not pass; final_status_lost then holds.
  tovel_result saveFinalStatusToOutMail();
  std::atomic<bool> final_status_lost{false};
  // The queue's job after a completion that lost a write: the row stays
  // "pending", which no other job takes, and the completion runs again after
  // final_status_pause while the server runs, until its writes pass. Success
  // once they did; failure when the server stops first (the next start puts
  // the row back in the queue).
  tovel_result StoreFinalStatusOnceWritesPass();
  static inline std::chrono::milliseconds final_status_pause{60000};
  tovel_result ProcessUndeliverables(tovel_OutMail& row);
  static tovel_result DetermineTransactNotifyParams(const std::string& code, const std::string& status,
                                                    uint32_t tries, bool& notify, bool& detailed);

  // Recipient containers; the caller holds the job lock.
  void AddToEmailTransientRecipients(const std::string& address);
  void AddToIDTransientRecipients(const std::string& id);
  void RemoveFromEmailTransientRecipients(const std::string& address);
  void RemoveFromIDTransientRecipients(const std::string& id);
  void AddToEmailSuccessRecipients(const std::string& address);
  void AddToIDSuccessRecipients(const std::string& id);
  void AddToEmailFailedRecipients(const std::string& address);
  void AddToIDFailedRecipients(const std::string& id);
  void AddToEmailUnreachableRecipients(const std::string& address);
  void AddToIDUnreachableRecipients(const std::string& id);
  void AddToMembersDeletedFromThisJob();
  void AddToDebugLog(const std::string& id, const std::string& log);
  // These take the job lock themselves.
  uint32_t GetEmailTransientRecipientsCount();
  uint32_t GetIDTransientRecipientsCount();
  void AddToProgressLog(const std::string& text);
  std::string GetProgressLog();

  os_critical_section& job_lock() { return job_lock_; }

  // The queue's place this job runs in (one of the job limit's, or one
  // beside it for a server message). A job left with nothing to do but wait
  // for exchangers that do not answer or have no room gives it back, so
  // that the messages queued behind it start meanwhile; it then ends as a
  // waiting job. Set by the queue; empty off the queue road. Run at most
  // once, on the job's own thread.
  std::function<void()> give_back_queue_place;
  void GiveBackQueuePlace();
  bool QueuePlaceGivenBack() const { return queue_place_given_back_; }

  // Counters of all sending since start, and the throughput logs.
  static void AddToNumberOfSendsAndBytesMultiThreaded(uint32_t successes, uint32_t failures, uint32_t bytes);
  static std::string getMailSendingStats();
  static void LogThroughput(uint32_t maximum);
  static std::string GetThroughput();
  static void LogThroughputForTovelGlobal();
  static void AppendToLogThroughputForTovelGlobal(const std::string& text);
  static std::string GetThroughputForTovelGlobal();
  static void ClearThroughputForTovelGlobal();
  // Every counter and log back to empty, for tests only.
  static void ResetSendingStatistics();

  std::string MessageID;
  uint32_t members_deleted_from_job = 0;
  uint32_t original_recipient_count = 0;
  bool save_status = true;
  std::string From;
  std::string ProgressLog;
  deqString MessageLines;
  mapStringString DebugLog;
  deqString EmailRecipients;
  std::set<std::string> EmailTransientRecipients;
  ItemContainer EmailSuccessRecipients{'\n'};
  ItemContainer EmailFailedRecipients{'\n'};
  ItemContainer EmailUnreachableRecipients{'\n'};
  deqString IDRecipients;
  std::set<std::string> IDTransientRecipients;
  ItemContainer IDSuccessRecipients{' '};
  ItemContainer IDFailedRecipients{' '};
  ItemContainer IDUnreachableRecipients{' '};
  uint32_t remaining_at_start = 0;
  uint32_t successes_at_start = 0;
  uint32_t job_start_time = 0;

  static uint32_t number_of_successful_sends;
  static uint32_t number_of_failed_sends;
  static uint32_t number_of_kbytes_sent;

 private:
  // One flag per container operation, set while it runs.
  enum running_flag {
    running_AddToDebugLog,
    running_AddToEmailSuccessRecipients,
    running_AddToIDSuccessRecipients,
    running_AddToEmailFailedRecipients,
    running_AddToIDFailedRecipients,
    running_AddToEmailUnreachableRecipients,
    running_AddToIDUnreachableRecipients,
    running_AddToEmailTransientRecipients,
    running_AddToIDTransientRecipients,
    running_RemoveFromEmailTransientRecipients,
    running_RemoveFromIDTransientRecipients,
    running_flag_count,
  };
  recipient_columns snapshot_columns();
  // Writes the changed recipient columns one by one, the column a recipient
  // moves into before the one it leaves.
  enum class column_order { records, to_send_first };
  static tovel_result write_recipient_columns(tovel_OutMail& row, const recipient_columns& columns,
                                              column_order order = column_order::records);
  tovel_result write_progress(bool notify_missing);
  void give_back(std::vector<tovel_GlobalSmtpThreadPermission*>& slots);

  bool function_running_[running_flag_count] = {};
  bool queue_place_given_back_ = false;  // the job thread's
  // Last time's failed recipients are to send again and the row does not
  // yet name them so: no delivery before it does.
  bool taking_back_ = false;
  // The try count the completion stores, fixed at its first attempt: one
  // run again after a lost write counts the same try.
  std::string final_send_try_;
  os_critical_section job_lock_;
  std::vector<tovel_GlobalSmtpThreadPermission*> unrecorded_slots_;  // guarded: job lock
  std::unique_ptr<tovel_OutMail> record_row_;  // the job thread's, for records and checkpoints
  std::chrono::steady_clock::time_point oldest_unrecorded_;
};
