// The bank of process-wide locks. Each member guards one piece of shared state
// or one operation that must not run twice at once; there is no general lock.
// Members are re-entrant: a thread holding one may take it again.
// Code takes a member only through the scoped guard semaphore_lock, inside the
// accessor of the state it guards. TableLock is the database lock; long scans
// give it up for a moment with semaphore_lock::relock while use_relock is on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

using os_critical_section = std::recursive_mutex;

// An event semaphore: posted, reset and waited on; created not posted.
class os_event_semaphore {
 public:
  void post();
  void reset();
  void wait();
  // Waits at most the given milliseconds; true when the event was posted.
  bool wait_for_ms(long milliseconds);
  bool is_posted();

 private:
  std::mutex mutex_;
  std::condition_variable posted_cv_;
  bool posted_ = false;
};

class tovel_Semaphores {
 public:
  os_critical_section OutmailCounterLock;
  os_critical_section NewMailFlagLock;
  os_critical_section RandomNumberLock;
  os_critical_section ThreadLaunchCountLock;
  os_critical_section ResolverQueryLock;
  os_critical_section SocketCountLock;
  os_critical_section UdpSocketPileLock;
  os_critical_section MailDnsLock;
  os_critical_section ModerateTableLock;
  os_critical_section ModerateAutomaticLock;
  os_critical_section ThreadFunctionLogLock;
  os_critical_section GlobalThroughputLock;
  os_critical_section ConfigCacheLock;
  os_critical_section TcpipAddressesLock;
  os_critical_section IndexerFlagLock;
  os_critical_section OutgoingMailFlagLock;
  os_critical_section NewMessageFlagLock;
  os_critical_section TcpSessionCountLock;
  os_critical_section SmtpSessionCountLock;
  os_critical_section NntpSessionCountLock;
  os_critical_section InMailSessionCountLock;
  os_critical_section WcpSessionCountLock;
  os_critical_section ClientSessionCountLock;
  os_critical_section SchedulerStatsLock;
  os_critical_section StdErrLock;
  os_critical_section InMailReceivedLock;
  os_critical_section ThreadActivityLock;
  os_critical_section LoopExceptionsLock;
  os_critical_section RetryTimingLock;
  os_critical_section LoopBreakLock;
  os_critical_section CurrentJobsLock;
  os_critical_section RcvDomainsLock;
  os_critical_section DefaultDomainLock;
  os_critical_section SpawnProgramLock;
  os_critical_section WcpCookieLock;
  os_critical_section TrackedSocketsLock;
  os_critical_section MemberIdCacheLock;
  os_critical_section ListNameCacheLock;
  os_critical_section SiteNameCacheLock;
  os_critical_section DocCacheLock;
  os_critical_section NbSenderLock;
  os_critical_section TableLock;
  os_critical_section InMailInProcessLock;
  os_critical_section ProcessListLock;
  os_critical_section SubscribeCommandLock;
  os_critical_section UnsubscribeCommandLock;
  os_critical_section ReviewCommandLock;
  os_critical_section ModerateCommandLock;
  os_critical_section DetermineTypeLock;
  os_critical_section CommandAddressesLock;
  os_critical_section CommandWordsLock;
  os_critical_section ListSiteLookupLock;
  os_critical_section ListTransactLock;
  os_critical_section MailRewritesLock;
  os_critical_section ToRewritesLock;
  os_critical_section ToForwardsLock;
  os_critical_section BannedFromLock;
  os_critical_section MxCacheLock;
  os_critical_section ReverseCacheLock;
  os_critical_section DnsServersLock;
  os_critical_section SmtpThreadCountLock;
  os_critical_section LocalSmtpThreadLock;
  os_critical_section SmtpDomainTrackingLock;
  os_critical_section RelayHostLock;
  os_critical_section NextIdLock;
  os_critical_section DnsCacheStatsLock;
  os_critical_section SendStatsLock;
  os_critical_section FileWriteLock;
  os_critical_section DnsResolverThreadLock;
  os_critical_section ResolverLock;
  os_critical_section ConnectionLimitedJobsLock;
  os_critical_section OutmailStatusChangeLock;
  os_critical_section InMailDatabaseCounterLock;

  os_event_semaphore NbSendEvent;
};

// The one bank of the process; created early in start-up, deleted late.
extern tovel_Semaphores* Semaphores;

// The named member of the bank. Before the bank exists and after it is gone
// (early start-up, late teardown, unit tests without a bank) a stand-in bank
// of the same shape answers, so callers never test for the bank themselves.
os_critical_section& bank_lock(os_critical_section tovel_Semaphores::*member);

// True at program load; options relock and norelock set and clear it.
extern std::atomic<bool> use_relock;

class semaphore_lock {
 public:
  explicit semaphore_lock(os_critical_section& section);
  ~semaphore_lock();
  semaphore_lock(const semaphore_lock&) = delete;
  semaphore_lock& operator=(const semaphore_lock&) = delete;

  // With use_relock on and a thread blocked on the same member (taking it
  // through a guard): release, sleep 1 ms, take again, so that the waiter
  // gets through; without a waiter it does nothing. The caller holds it
  // afterwards.
  void relock();
  // Whether a thread is blocked taking the member through a guard.
  static bool has_waiters(const os_critical_section& section);

 private:
  os_critical_section& section_;
};
