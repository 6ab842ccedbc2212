// The figures of the mail send loop and its sessions: a snapshot of the last
// cycle, counters for the life of the process and, with option morestats,
// the time spent in each phase of a session. The loop thread writes them;
// any thread may read them for the report (relaxed atomics: a report may mix
// two cycles). The two maps have their own locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

using stat_figure = std::atomic<uint32_t>;

// The phases a session's timing_category names, and the total per email.
enum timing_phase : uint8_t {
  phase_before_dns,
  phase_dns,
  phase_connect,
  phase_helo,
  phase_mail_from,
  phase_rcpt_to,
  phase_rset,
  phase_data,
  phase_total,
  phase_count,
};

struct phase_timing {
  stat_figure count{0};
  stat_figure milliseconds{0};
  stat_figure seconds{0};
};

struct nb_send_figures {
  // Snapshot of the last cycle.
  stat_figure setEmailsInProgress_stat{0};
  stat_figure resolve_start_stat{0};
  stat_figure connect_start_stat{0};
  stat_figure resolve_waiting_stat{0};
  stat_figure connect_waiting_stat{0};
  stat_figure write_size_stat{0};
  stat_figure read_size_stat{0};
  stat_figure done_size_stat{0};
  stat_figure success_size_stat{0};
  stat_figure failure_size_stat{0};
  stat_figure connected_count_stat{0};
  stat_figure dns_stat{0};
  stat_figure next_step_stat{0};
  stat_figure done_stat{0};
  stat_figure currently_connection_limited{0};
  // For the life of the process.
  stat_figure failed_because_dns_failure{0};
  stat_figure failed_because_connect_timeout{0};
  stat_figure failed_because_write_timeout{0};
  stat_figure failed_because_read_timeout{0};
  stat_figure TimesAroundLoop{0};
  stat_figure big_loop_duration{0};
  stat_figure total_steps{0};
  phase_timing phases[phase_count];
  std::atomic<bool> keep_timing_stats{false};
  std::atomic<bool> display_second_pass_connection_limits{false};
  std::atomic<bool> mail_send_is_running{false};
};

extern nb_send_figures nb_figures;

// Connection-limited sessions of the cycle being run (loop thread only), and
// the map published at the end of each cycle (NbSenderLock).
extern uint32_t cycle_connection_limited;
extern std::map<std::string, uint32_t> cycle_limited_domains;
extern std::map<std::string, uint32_t> published_limited_domains;

// Per domain of a recipient loop's second pass (ConnectionLimitedJobsLock),
// keyed "(" + job thread id + ")" + domain.
struct ConnectionLimitedTimingInfo {
  uint32_t requested = 0;
  uint32_t available = 0;
  uint32_t mx_hosts = 0;
  unsigned char id_based = 0;
};
extern std::map<std::string, ConnectionLimitedTimingInfo> ConnectionLimitedDisplayMap;

// Whole seconds of every millisecond accumulator move into its seconds total.
void FoldTimingStats();
// The phase of a session's timing_category; phase_count for none.
timing_phase PhaseOfCategory(uint32_t category);
