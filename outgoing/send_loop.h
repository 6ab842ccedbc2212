// The recipient loop of one send job, on the job's thread: per recipient a
// domain reservation, one SMTP session with the recipient's merged sender and
// segments, a global session slot, and the hand-over. Recipients whose domain
// has no free connection wait, grouped by domain, for a second pass. The loop
// saves checkpoints, stops on a recorded status change, the job time limit or
// shutdown (giving waiting recipients back), and returns only when every
// session it started has reported. Address recipients all finish before the
// first member-id recipient starts.
// Once every recipient it could start is started, a job that sees none of
// its sessions start or end for a while is waiting only for exchangers that
// do not answer or have no room: it gives its queue place back, so that
// one silent exchanger never holds back the messages queued behind it; and
// after a long while without a session of its own starting or ending, the
// recipients still waiting for a connection go to the retry schedule.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <string>

#include "foundation/clock.h"
#include "foundation/global.h"
#include "foundation/maphelpers.h"
#include "foundation/result.h"
#include "foundation/stringlists.h"

class tovel_EmailMessageNB;
class tovel_MailSend;
class tovel_Members;
class SendLoopMultiThreaded;

// One slot under the process-wide limit of simultaneous SMTP sessions:
// construction waits until one is granted, destruction gives it back. A job
// waiting for one records its own deliveries meanwhile, which gives back the
// slots it holds for them. While its session waits for a full exchanger the
// slot is lent back (lend), so that sessions that cannot connect never hold
// every slot; take_back claims it again once the session holds an
// exchanger connection (see tovel_Global::ClaimSmtpThreadSlot).
class tovel_GlobalSmtpThreadPermission {
 public:
  explicit tovel_GlobalSmtpThreadPermission(tovel_MailSend* job = nullptr);
  ~tovel_GlobalSmtpThreadPermission();
  tovel_GlobalSmtpThreadPermission(const tovel_GlobalSmtpThreadPermission&) = delete;
  tovel_GlobalSmtpThreadPermission& operator=(const tovel_GlobalSmtpThreadPermission&) = delete;

  void lend();
  // True when the slot is held (again); never waits.
  bool take_back();
  bool held() const { return held_; }

 private:
  bool held_ = true;
  bool claimed_ = false;
};

// Which job, loop and slot a session belongs to; owned by the session.
class tovel_SmtpSendSessionPackage {
 public:
  tovel_SmtpSendSessionPackage(tovel_EmailMessageNB* session, tovel_MailSend* job, SendLoopMultiThreaded* loop,
                               tovel_GlobalSmtpThreadPermission* permission)
      : this_tovel_EmailMessage(session),
        this_tovel_MailSend(job),
        this_SendLoop(loop),
        this_GlobalSmtpThreadPermission(permission) {}
  ~tovel_SmtpSendSessionPackage();

  tovel_EmailMessageNB* this_tovel_EmailMessage;
  tovel_MailSend* this_tovel_MailSend;
  SendLoopMultiThreaded* this_SendLoop;
  tovel_GlobalSmtpThreadPermission* this_GlobalSmtpThreadPermission;
};

// The merge work decided once per job.
struct merge_plan {
  deqULong positions;     // segments holding a tag, ascending
  // The list part of each member-id tag segment, from the word in front.
  std::map<uint32_t, std::string> list_parts;
  bool full_records = false;
  bool merge_sender = false;
  bool relay = false;
};

// The checkpoint interval: total ÷ divisor, at least number, where number is
// SaveIntervalNumber above 100 (else 1000) and divisor SaveIntervalPercent
// from 1 to 200 (else 10).
uint32_t CheckpointInterval(uint32_t total, const std::string& save_interval_number,
                            const std::string& save_interval_percent);

class SendLoopMultiThreaded {
 public:
  explicit SendLoopMultiThreaded(tovel_MailSend* job) : this_tovel_MailSend(job) {}

  tovel_result SendNow(const std::string& MessageID, const std::string& From, const deqString& segments,
                       deqString& addresses, deqString& ids, uint32_t total);
  void LocalSmtpThreadTracking(bool add);
  uint32_t LocalSmtpThreadNumber();
  tovel_result WaitForSmtpThreadsToFinish();

  uint32_t checkpoint_interval = 5000;

  // How long a job past its first pass may see none of its sessions start or
  // end before it gives its queue place back; tests shorten it.
  static inline std::chrono::milliseconds give_back_after{5000};
  // How long before the recipients still waiting for a connection to their
  // domain are failed for the time being (sent again at the next try, as
  // after a refused connection): as long as a connected session waits for
  // a silent exchanger's greeting. Tests shorten it.
  static inline std::chrono::milliseconds hand_off_after{240000};

 private:
  // Which kind of recipient a pass works on.
  enum class recipient_kind { address, member };

  void AddAllMailSendJobs(recipient_kind kind, const std::string& MessageID, const std::string& From,
                          const deqString& segments, const merge_plan& plan, deqString& recipients);
  void FirstPass(recipient_kind kind, const std::string& MessageID, const std::string& From,
                 const deqString& segments, const merge_plan& plan, deqString& recipients,
                 mapStringDequeULong& limited);
  void DoConnectionLimited(recipient_kind kind, const std::string& MessageID, const std::string& From,
                           const deqString& segments, const merge_plan& plan, mapStringDequeULong& limited);
  bool AskForDomainSendPermission(bool relay, const std::string& domain, std::vector<uint32_t>& mx_hosts);
  tovel_result BuildMessagePackage(recipient_kind kind, const merge_plan& plan, const std::string& domain,
                                   const std::string& MessageID, const std::string& From, const deqString& segments,
                                   const std::string& address, tovel_Members& member,
                                   tovel_EmailMessageNB*& session);
  tovel_result LaunchSmtpSendThreadForID(tovel_EmailMessageNB* session);
  tovel_result CheckIfNeedToCheckpointTheQueue(uint32_t& counter);
  bool should_stop(const std::string& MessageID, uint32_t start);
  // Starts one recipient whose domain connection is held; false when its
  // session could not be built (the recipient is then dropped).
  bool launch(recipient_kind kind, const merge_plan& plan, const std::string& domain,
              const std::vector<uint32_t>& mx_hosts, const std::string& MessageID, const std::string& From,
              const deqString& segments, const std::string& recipient, tovel_Members& member);
  void drop_unbuilt(recipient_kind kind, const std::string& recipient, bool relay, const std::string& domain);
  // Since the last session of this loop started or ended.
  tovel_Clock::elapsed_point::duration quiet_for();
  // Gives the queue place back once quiet for give_back_after; takes the
  // job lock, so the loop lock must not be held.
  void give_back_place_when_quiet();
  // The waiting recipients failed for the time being; the map is emptied.
  void hand_off_waiting(recipient_kind kind, mapStringDequeULong& limited);

  tovel_MailSend* this_tovel_MailSend;
  uint32_t local_smtp_threads = 0;  // guarded: LocalSmtpThreadLock
  tovel_Clock::elapsed_point last_progress_ = tovel_Clock::elapsed();  // guarded: LocalSmtpThreadLock
  relay_turn relay_turn_;           // the row's place among the relays; job thread only
  std::condition_variable_any sessions_ended_;
};
