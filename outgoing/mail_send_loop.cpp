// The "Mail send loop": one thread drives every outgoing SMTP session. Each
// cycle it waits in one poll over every descriptor its sessions wait on
// (connects and writes for room to write, line reads once the socket's own
// buffer holds no whole line) and over the hand-over wake-up, timed to the
// next time-out to check; then it takes over handed-in sessions, sorts them
// by what they wait for, completes connects, reads lines, continues writes,
// applies the time-outs and steps every session whose wait is over; a helper
// of the run makes the connect and close system calls (socket_helper). The
// watcher on the main thread starts the loop thread when sessions wait to be
// added and waits until it has ended; the loop ends after a cycle that found
// nothing to do.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/global.h"
#include "foundation/platform.h"
#include "foundation/semaphores.h"
#include "foundation/threads.h"
#include "outgoing/mail_queue.h"
#include "outgoing/send_message.h"
#include "outgoing/smtp_session.h"
#include "outgoing/smtp_session_stats.h"
#include "outgoing/switches.h"

namespace {

constexpr uint32_t kWatcherPriority = 2;
constexpr int kIdleWaitMs = 1000;
constexpr int kExitWaitMs = 500;
// The longest poll while sessions are in progress: the exit flag is seen
// within it even when no descriptor and no time-out is due.
constexpr int kLongestBusyWaitMs = 1000;
// A session that found every exchanger at its connection limit, or waits to
// take back its session slot, tries again after this pause: what it waits
// for may be given back by any thread.
constexpr long long kConnectionLimitedRetryMs = 100;
constexpr short kWriteReady = POLLOUT | POLLERR | POLLHUP | POLLNVAL;

using session_list = std::vector<tovel_EmailMessageNB*>;

session_list setEmailsToAdd;  // guarded: NbSenderLock
// Whether a hand-over writes the wake-up: set (under NbSenderLock, with the
// hand-over list seen empty) while the loop thread waits in its poll or no
// loop thread runs, for the watcher waits on the same wake-up then; cleared
// while a loop cycles, which takes every handed-in session at its next cycle
// without one.
std::atomic<bool> hand_over_wakes{true};

os_critical_section& sender_lock() { return bank_lock(&tovel_Semaphores::NbSenderLock); }

bool exiting() { return tovel_Thread::ExitProgramNow.load() == tovel_yes; }

bool show_loop() { return show_send_loop.load() && debug_trace_is_on.load(); }

int wake_descriptor() {
  static const int descriptor = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return descriptor;
}

// One read takes the whole count and resets it.
void drain_wake() {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(wake_descriptor(), &count, sizeof count);
}

// Waits until a hand-over (or at most the given milliseconds).
void wait_for_hand_over(int milliseconds) {
  pollfd wake{wake_descriptor(), POLLIN, 0};
  if (::poll(&wake, 1, milliseconds) > 0) drain_wake();
}

size_t waiting_to_be_added() {
  semaphore_lock guard(sender_lock());
  return setEmailsToAdd.size();
}

void insert_into_loop(tovel_EmailMessageNB* session) {
  bool wake = false;
  {
    semaphore_lock guard(sender_lock());
    setEmailsToAdd.push_back(session);
    wake = hand_over_wakes.load();
  }
  if (wake) WakeMailSendLoop();
}

// Before the loop thread sleeps: sessions already handed in end the wait at
// once, any handed in from now on write the wake-up. True when some wait.
bool arm_hand_over_wake() {
  semaphore_lock guard(sender_lock());
  if (!setEmailsToAdd.empty()) return true;
  hand_over_wakes = true;
  return false;
}

// On loopback the peer's receive path runs inside the system call that sends
// to it: a connect's handshake costs about a seventh of the loop thread's
// time in a large fan-out, a close's FIN about a tenth. The run hands both to
// a helper thread, started at the first finished session (not on the way to
// the first delivery) and joined at the run's end, so that no descriptor
// outlives the run; until it runs, and should it not start, the loop makes
// them itself. What a cycle hands goes over at the cycle's end with one
// wake-up. A session whose connect is handed is neither stepped nor examined
// until the helper has made it (its socket says so): the helper never meets a
// session that is gone, and a close of the same descriptor is handed after
// it. After the connects of a batch the helper wakes the loop, whose poll
// watches a socket only once its connect is made. The helper is a part of
// the loop thread, which outlives it, and so no thread of its own in the
// counts.
class socket_helper {
 public:
  socket_helper() = default;
  socket_helper(const socket_helper&) = delete;
  socket_helper& operator=(const socket_helper&) = delete;
  ~socket_helper() {
    if (!worker_.joinable()) return;
    flush();
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stop_ = true;
    }
    ready_.notify_one();
    worker_.join();
  }

  // False while no helper runs: the caller connects itself.
  bool take_connect(nb_socket& socket, const sockaddr_in& peer) {
    if (!worker_.joinable()) return false;
    socket.hand_connect(peer);
    batch_.push_back(task{&socket, -1});
    return true;
  }

  void close(int descriptor) {
    if (descriptor < 0) return;
    if (!worker_.joinable() && !start()) {
      close_one(descriptor);
      return;
    }
    batch_.push_back(task{nullptr, descriptor});
  }

  // Hands over what the cycle gave.
  void flush() {
    if (batch_.empty()) return;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      handed_.insert(handed_.end(), batch_.begin(), batch_.end());
    }
    ready_.notify_one();
    batch_.clear();
  }

 private:
  struct task {
    nb_socket* connecting;
    int closing;
  };

  static void close_one(int descriptor) {
    if (!CloseSocket(descriptor)) tovel_assertion_failed("closed", __FILE__, __LINE__);
  }

  bool start() {
    if (refused_) return false;
    try {
      worker_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
      refused_ = true;
    }
    return !refused_;
  }

  void work() {
    std::vector<task> doing;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return stop_ || !handed_.empty(); });
      if (handed_.empty()) return;
      doing.swap(handed_);
      lock.unlock();
      bool connected = false;
      for (const task& t : doing) {
        if (t.connecting != nullptr) {
          t.connecting->make_handed_connect();
          connected = true;
        } else {
          close_one(t.closing);
        }
      }
      if (connected) WakeMailSendLoop();
      doing.clear();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<task> handed_;  // guarded by mutex_
  bool stop_ = false;         // guarded by mutex_
  std::vector<task> batch_;   // the loop thread's alone, as the rest
  bool refused_ = false;
  std::thread worker_;
};

// The helper of the loop thread's current run, for SmtpConnectElsewhere.
thread_local socket_helper* run_helper = nullptr;

bool connect_on_run_helper(nb_socket& socket, const sockaddr_in& peer) {
  return run_helper != nullptr && run_helper->take_connect(socket, peer);
}

// One run of the loop thread.
class send_loop_run {
 public:
  send_loop_run() : started_(tovel_Clock::elapsed()) {}

  void run();

 private:
  unsigned now_seconds() const { return static_cast<unsigned>(elapsed_ms() / 1000); }
  long long elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(tovel_Clock::elapsed() - started_).count();
  }

  void wait(int longest_ms);
  short polled_events(tovel_EmailMessageNB* session, size_t& cursor) const;
  void nb_add_new_jobs(unsigned now);
  void determine_need_and_put_into_container(unsigned now);
  void do_nb_connect_waiting(unsigned now);
  void do_nb_getline_reads();
  void do_nb_data_writes(unsigned now);
  void do_nb_resolve_waiting();
  void do_nb_done(unsigned now);
  void do_nb_failure(unsigned now);
  void do_nb_success(unsigned now);
  bool all_lists_empty() const;

  std::chrono::steady_clock::time_point started_;
  std::set<tovel_EmailMessageNB*> setEmailsInProgress;
  session_list resolve_start, connect_start, resolve_waiting, connect_waiting, read, write, done, success, failure;
  // The last wait's poll: descriptors (the wake-up first) and, per entry
  // after the first, its session, in the order of the in-progress set.
  std::vector<pollfd> poll_entries_;
  session_list polled_sessions_;
  std::vector<short> connect_events_;  // per entry of connect_waiting
  // Sessions whose connect the helper made and whose system call failed:
  // they go on at the connect completion as from a failed connect of their own.
  session_list connect_failed_at_once_;
  socket_helper helper_;
};

void send_loop_run::wait(int longest_ms) {
  poll_entries_.clear();
  polled_sessions_.clear();
  poll_entries_.push_back(pollfd{wake_descriptor(), POLLIN, 0});
  const long long now_ms = elapsed_ms();
  const unsigned now = static_cast<unsigned>(now_ms / 1000);
  bool ready_now = false;
  long long timeout_ms = longest_ms;
  // A wait is examined once at exactly its limit and fails one second later.
  auto deadline = [&](const tovel_EmailMessageNB* s, unsigned limit) {
    unsigned due = s->command_start + limit;
    if (now >= due) due += 1;
    timeout_ms = std::min(timeout_ms, static_cast<long long>(due) * 1000 - now_ms);
  };
  for (tovel_EmailMessageNB* s : setEmailsInProgress) {
    short events = 0;
    switch (s->need) {
      case need_connect:
        // A handed connect: the helper wakes the loop once it is made.
        if (s->socket.connect_handed()) continue;
        events = POLLOUT;
        deadline(s, tovel_EmailMessageNB::CONNECT_TIMEOUT);
        break;
      case need_write:
        events = POLLOUT;
        deadline(s, tovel_EmailMessageNB::WRITE_TIMEOUT);
        break;
      case need_read_line:
        if (!s->line_read_tried) ready_now = true;
        events = POLLIN;
        deadline(s, s->current_step == 23 ? tovel_EmailMessageNB::READ_BODY_ACK_TIMEOUT
                                          : tovel_EmailMessageNB::READ_TIMEOUT);
        break;
      case need_dns:
        if (s->need_ok.load(std::memory_order_acquire)) ready_now = true;
        break;
      case need_next_step:
        if (s->waits_for_a_connection())
          timeout_ms = std::min(timeout_ms, kConnectionLimitedRetryMs);
        else
          ready_now = true;
        break;
      default:
        ready_now = true;
    }
    if (events == 0) continue;
    if (exiting() && !(s->need == need_read_line && s->current_step == 23)) ready_now = true;
    poll_entries_.push_back(pollfd{s->socket.descriptor(), events, 0});
    polled_sessions_.push_back(s);
  }
  if (ready_now) timeout_ms = 0;
  timeout_ms = std::max(0LL, timeout_ms);
  if (timeout_ms > 0 && arm_hand_over_wake()) timeout_ms = 0;
  const int polled = ::poll(poll_entries_.data(), poll_entries_.size(), static_cast<int>(timeout_ms));
  hand_over_wakes = false;
  if (polled < 0)
    for (pollfd& entry : poll_entries_) entry.revents = 0;
  if (poll_entries_[0].revents & POLLIN) drain_wake();
}

// The events the last poll saw for a session; the sessions of the poll and
// of the set are walked in the same pointer order.
short send_loop_run::polled_events(tovel_EmailMessageNB* session, size_t& cursor) const {
  while (cursor < polled_sessions_.size() && polled_sessions_[cursor] < session) ++cursor;
  if (cursor < polled_sessions_.size() && polled_sessions_[cursor] == session)
    return poll_entries_[cursor + 1].revents;
  return 0;
}

void send_loop_run::nb_add_new_jobs(unsigned now) {
  semaphore_lock guard(sender_lock());
  if (setEmailsToAdd.empty()) return;
  TOVEL_TRACE("Beginning to send " + ULong2String(static_cast<uint32_t>(setEmailsToAdd.size())) + " messages");
  for (tovel_EmailMessageNB* session : setEmailsToAdd) {
    session->added_at = now;
    if (!setEmailsInProgress.insert(session).second)
      tovel_assertion_failed("the session is new in the loop", __FILE__, __LINE__);
  }
  setEmailsToAdd.clear();
}

void send_loop_run::determine_need_and_put_into_container(unsigned now) {
  static bool sorting = false;
  if (sorting) tovel_assertion_failed("determine_need_and_put_into_container is not running", __FILE__, __LINE__);
  sorting = true;
  for (session_list* list :
       {&resolve_start, &connect_start, &resolve_waiting, &connect_waiting, &read, &write, &done, &success, &failure})
    list->clear();
  connect_events_.clear();
  connect_failed_at_once_.clear();
  uint32_t next_steps = 0, dns = 0, connects = 0, writes = 0, dones = 0, connected = 0;
  const bool exit_now = exiting();
  size_t cursor = 0;
  for (tovel_EmailMessageNB* s : setEmailsInProgress) {
    const unsigned elapsed = now - s->command_start;
    const short events = polled_events(s, cursor);
    const bool ready = (events & kWriteReady) != 0;
    const bool handed = s->need == need_connect && s->socket.connect_handed();
    if (!handed && s->socket.connected_) ++connected;
    switch (s->need) {
      case need_next_step:
        ++next_steps;
        success.push_back(s);
        break;
      case need_dns:
        ++dns;
        resolve_waiting.push_back(s);
        break;
      case need_connect:
        ++connects;
        if (handed) break;
        if (s->socket.handed_connect_result() != tovel_success) {
          connect_failed_at_once_.push_back(s);
        } else if (elapsed > tovel_EmailMessageNB::CONNECT_TIMEOUT) {
          nb_figures.failed_because_connect_timeout.fetch_add(1, std::memory_order_relaxed);
          failure.push_back(s);
        } else if (ready || exit_now || elapsed == tovel_EmailMessageNB::CONNECT_TIMEOUT) {
          connect_waiting.push_back(s);
          connect_events_.push_back(events);
        }
        break;
      case need_write:
        ++writes;
        if (elapsed > tovel_EmailMessageNB::WRITE_TIMEOUT) {
          nb_figures.failed_because_write_timeout.fetch_add(1, std::memory_order_relaxed);
          failure.push_back(s);
        } else if (ready || exit_now || elapsed == tovel_EmailMessageNB::WRITE_TIMEOUT) {
          write.push_back(s);
        }
        break;
      case need_read_line: {
        const unsigned limit = s->current_step == 23 ? tovel_EmailMessageNB::READ_BODY_ACK_TIMEOUT
                                                     : tovel_EmailMessageNB::READ_TIMEOUT;
        if (elapsed > limit) {
          nb_figures.failed_because_read_timeout.fetch_add(1, std::memory_order_relaxed);
          failure.push_back(s);
        } else if (!s->line_read_tried || events != 0 || exit_now || elapsed == limit) {
          // A read already tried found no whole line in the socket's buffer:
          // only what the poll saw arrive (or an error) can give one now.
          read.push_back(s);
        }
        break;
      }
      case need_done:
        ++dones;
        done.push_back(s);
        break;
      default:
        tovel_notice();
    }
  }
  nb_send_figures& f = nb_figures;
  f.setEmailsInProgress_stat = static_cast<uint32_t>(setEmailsInProgress.size());
  f.resolve_start_stat = static_cast<uint32_t>(resolve_start.size());
  f.connect_start_stat = static_cast<uint32_t>(connect_start.size());
  f.resolve_waiting_stat = static_cast<uint32_t>(resolve_waiting.size());
  f.connect_waiting_stat = connects;
  f.write_size_stat = writes;
  // Not counted: a session waiting for a line is tried once, then again
  // whenever its poll saw it readable.
  f.read_size_stat = 0;
  f.done_size_stat = static_cast<uint32_t>(done.size());
  f.success_size_stat = static_cast<uint32_t>(success.size());
  f.failure_size_stat = static_cast<uint32_t>(failure.size());
  f.connected_count_stat = connected;
  f.dns_stat = dns;
  f.next_step_stat = next_steps;
  f.done_stat = dones;
  sorting = false;
}

void send_loop_run::do_nb_connect_waiting(unsigned now) {
  for (tovel_EmailMessageNB* s : connect_failed_at_once_) s->connect_failed_at_once(now);
  if (connect_waiting.empty()) return;
  if (exiting()) {
    failure.insert(failure.end(), connect_waiting.begin(), connect_waiting.end());
    return;
  }
  if (show_loop()) TOVEL_TRACE("Doing connect waiting for " + ULong2String(connect_waiting.size()) + " sockets");
  for (size_t i = 0; i < connect_waiting.size(); ++i) {
    tovel_EmailMessageNB* s = connect_waiting[i];
    nb_socket& socket = s->socket;
    // Room to write and no error or hang-up: the connect succeeded, the
    // socket has no error to ask for.
    if (connect_events_[i] == POLLOUT) {
      socket.connected_ = true;
      success.push_back(s);
      continue;
    }
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(socket.descriptor(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0) {
      socket.connect_failed_ = true;
      failure.push_back(s);
    } else if (connect_events_[i] & kWriteReady) {
      socket.connected_ = true;
      success.push_back(s);
    }
  }
}

void send_loop_run::do_nb_getline_reads() {
  if (read.empty()) return;
  if (show_loop()) TOVEL_TRACE("Doing getline reads for " + ULong2String(read.size()) + " sockets");
  const bool exit_now = exiting();
  for (tovel_EmailMessageNB* s : read) {
    bool closed = false;
    const tovel_result got = s->socket.nb_getline(closed, s->data_recv);
    if (got == tovel_success) {
      tovel_assert(s->data_recv.find_first_of("\r\n") == std::string::npos);
      success.push_back(s);
    } else if (closed || got == tovel_line_too_long) {
      failure.push_back(s);
    } else {
      s->line_read_tried = true;
      if (exit_now && s->current_step != 23) failure.push_back(s);
    }
  }
}

void send_loop_run::do_nb_data_writes(unsigned now) {
  if (write.empty()) return;
  if (show_loop()) TOVEL_TRACE("Doing data writing for " + ULong2String(write.size()) + " sockets");
  if (exiting()) {
    failure.insert(failure.end(), write.begin(), write.end());
    return;
  }
  for (tovel_EmailMessageNB* s : write) {
    const bool body = s->current_step == 21;
    const uint32_t before = body ? s->bytes_sent : s->send_offset;
    bool finished = false;
    const bool written = body ? s->do_scatter_write(finished) : s->do_write(finished);
    if (!written) {
      failure.push_back(s);
    } else if (finished) {
      success.push_back(s);
    } else if ((body ? s->bytes_sent : s->send_offset) != before) {
      s->SetTimerToCommandStart(now);
    }
  }
}

void send_loop_run::do_nb_resolve_waiting() {
  if (resolve_waiting.empty()) return;
  if (show_loop()) TOVEL_TRACE("Doing dns resolve waiting for " + ULong2String(resolve_waiting.size()) + " sockets");
  for (tovel_EmailMessageNB* s : resolve_waiting)
    if (s->need_ok.load(std::memory_order_acquire)) success.push_back(s);
}

void send_loop_run::do_nb_done(unsigned now) {
  if (done.empty()) return;
  semaphore_lock guard(bank_lock(&tovel_Semaphores::SendStatsLock));
  TOVEL_TRACE("Completed sending " + ULong2String(static_cast<uint32_t>(done.size())) + " messages");
  for (tovel_EmailMessageNB* s : done) {
    s->next_step(now);
    if (setEmailsInProgress.erase(s) != 1)
      tovel_assertion_failed("setEmailsInProgress.erase(session) == 1", __FILE__, __LINE__);
    helper_.close(s->socket.release());
    delete s;
  }
  done.clear();
}

void send_loop_run::do_nb_failure(unsigned now) {
  if (failure.empty()) return;
  const bool show = show_loop();
  const std::string count = ULong2String(static_cast<uint32_t>(failure.size()));
  if (show) TOVEL_TRACE("Doing failed step messages for " + count + " sockets");
  for (tovel_EmailMessageNB* s : failure) {
    s->step_result = false;
    s->next_step(now);
  }
  if (show) TOVEL_TRACE("FINISHED doing failed step messages for " + count + " sockets");
}

void send_loop_run::do_nb_success(unsigned now) {
  cycle_connection_limited = 0;
  {
    semaphore_lock guard(sender_lock());
    cycle_limited_domains.clear();
  }
  const bool show = show_loop();
  const std::string count = ULong2String(static_cast<uint32_t>(success.size()));
  if (show && !success.empty()) TOVEL_TRACE("Doing successful step messages for " + count + " sockets");
  for (tovel_EmailMessageNB* s : success) {
    s->step_result = true;
    s->next_step(now);
  }
  if (show && !success.empty()) TOVEL_TRACE("FINISHED doing successful step messages for " + count + " sockets");
  nb_figures.currently_connection_limited = cycle_connection_limited;
  semaphore_lock guard(sender_lock());
  published_limited_domains = cycle_limited_domains;
}

bool send_loop_run::all_lists_empty() const {
  for (const session_list* list :
       {&resolve_start, &connect_start, &resolve_waiting, &connect_waiting, &read, &write, &done, &success, &failure})
    if (!list->empty()) return false;
  return true;
}

void send_loop_run::run() {
  run_helper = &helper_;
  SmtpConnectElsewhere = connect_on_run_helper;
  struct helper_unset {
    ~helper_unset() {
      SmtpConnectElsewhere = nullptr;
      run_helper = nullptr;
    }
  } unset;
  uint32_t previous_tick = GetPlatformTicks();
  for (;;) {
    const uint32_t tick = GetPlatformTicks();
    nb_figures.big_loop_duration = tick - previous_tick;
    previous_tick = tick;
    nb_figures.TimesAroundLoop.fetch_add(1, std::memory_order_relaxed);
    const bool busy = !setEmailsInProgress.empty();
    bool nothing_after_wait = false;
    if (exiting()) {
      nb_add_new_jobs(now_seconds());
      if (!setEmailsInProgress.empty())
        DisplayMessage("Queue is waiting for " + ULong2String(static_cast<uint32_t>(setEmailsInProgress.size())) +
                       " email send sessions to shut down (" + ULong2String(OutmailJobsInProgress()) + " jobs)");
      wait(kExitWaitMs);
      nothing_after_wait = setEmailsInProgress.empty();
    } else if (busy) {
      wait(kLongestBusyWaitMs);
    } else {
      wait(kIdleWaitMs);
      nb_add_new_jobs(now_seconds());
      nothing_after_wait = setEmailsInProgress.empty();
    }
    const unsigned now = now_seconds();
    if (show_loop()) TOVEL_TRACE("Running through mail send loop");
    nb_add_new_jobs(now);
    determine_need_and_put_into_container(now);
    do_nb_connect_waiting(now);
    do_nb_getline_reads();
    do_nb_data_writes(now);
    do_nb_resolve_waiting();
    do_nb_done(now);
    do_nb_failure(now);
    do_nb_success(now);
    helper_.flush();
    if (nb_figures.keep_timing_stats.load(std::memory_order_relaxed)) FoldTimingStats();
    if (nothing_after_wait && setEmailsInProgress.empty()) break;
  }
  if (!all_lists_empty()) tovel_assertion_failed("every work list is empty", __FILE__, __LINE__);
}

}  // namespace

void WakeMailSendLoop() {
  const uint64_t one = 1;
  // A full counter already wakes the loop; nothing else can go wrong here.
  [[maybe_unused]] const ssize_t written = ::write(wake_descriptor(), &one, sizeof one);
}

void (*SmtpSessionHandOver)(tovel_EmailMessageNB* session) = insert_into_loop;

thread_local bool (*SmtpConnectElsewhere)(nb_socket& socket, const sockaddr_in& peer) = nullptr;

void* tovel_EmailMessageNB::do_nb_mail_send(void*) {
  resetStats();
  nb_figures.mail_send_is_running = true;
  TOVEL_TRACE("Mail send loop starting");
  {
    send_loop_run loop;
    loop.run();
  }
  {
    // From here the watcher takes hand-overs: they wake it.
    semaphore_lock guard(sender_lock());
    hand_over_wakes = true;
  }
  if (waiting_to_be_added() != 0) {
    // Handed in after the last cycle: the watcher starts the next loop for them.
    TOVEL_TRACE("Sessions handed in after the last cycle wait for the next loop");
  }
  nb_figures.mail_send_is_running = false;
  Semaphores->NbSendEvent.post();
  TOVEL_TRACE("Mail send loop exiting");
  resetStats();
  return nullptr;
}

void* tovel_EmailMessageNB::nb_mail_send(void*) {
  set_thread_priority(kWatcherPriority);
  if (Global->no_mail) return nullptr;
  resetStats();
  // While the watcher runs, a session handed over always finds a loop, so
  // server messages may be sent from memory.
  SetMemorySendingAvailable(true);
  while (!leave_mail_send_loop.load()) {
    if (waiting_to_be_added() != 0) {
      Semaphores->NbSendEvent.reset();
      if (nb_figures.mail_send_is_running.load())
        tovel_assertion_failed("mail_send_is_running == false", __FILE__, __LINE__);
      bool started = false;
      {
        tovel_Thread loop(&tovel_EmailMessageNB::do_nb_mail_send, nullptr, "Mail send loop");
        started = loop.started() == tovel_success;
      }
      if (started) {
        Semaphores->NbSendEvent.wait();
        continue;
      }
    }
    wait_for_hand_over(kIdleWaitMs);
  }
  SetMemorySendingAvailable(false);
  TOVEL_TRACE("Mail send watcher is exiting.");
  return nullptr;
}
