/*
 * Keeps the figures of the send loop and turns them into a text report. PhaseOfCategory maps a
 * session's category number to a phase, FoldTimingStats moves whole seconds out of the millisecond
 * sums, and getStats prints those seconds. resetStats clears the snapshot figures and leaves the
 * running counters alone. The figures are atomics read without a lock, while the two maps shown in
 * the report are walked under a semaphore each, one after the other.
 */
#include "outgoing/smtp_session_stats.h"

#include <set>
#include <vector>

#include "foundation/run_switches.h"
#include "dns/dns_cache.h"
#include "foundation/conversions.h"
#include "foundation/semaphores.h"
#include "outgoing/mail_queue.h"
#include "outgoing/smtp_session.h"

nb_send_figures nb_figures;
uint32_t cycle_connection_limited = 0;
std::map<std::string, uint32_t> cycle_limited_domains;
std::map<std::string, uint32_t> published_limited_domains;
std::map<std::string, ConnectionLimitedTimingInfo> ConnectionLimitedDisplayMap;

namespace {

std::string figure(const stat_figure& value) { return ULong2String(value.load(std::memory_order_relaxed)); }

void line(std::string& text, const char* label, const stat_figure& value) {
  text += label + figure(value) + "\n";
}

// The phases of the average lines, in the report's order.
struct average_line {
  timing_phase phase;
  const char* label;
};
// The time before DNS and the total are not in this table because timing_lines prints them as
// plain sums, without an average.
constexpr average_line kAverages[] = {
    {phase_dns, "- Average DNS time:"},
    {phase_connect, "- Average time to connect:"},
    {phase_helo, "- Average time to send and receive HELO:"},
    {phase_mail_from, "- Average time to send and receive Mail From:"},
    {phase_rcpt_to, "- Average time to send and receive Rcpt To:"},
    {phase_rset, "- Time to send and receive RSET command:"},
    {phase_data, "- Time to send DATA and receive response:"},
};

void timing_lines(std::string& text) {
  text += "Timing statistics:\n";
  const phase_timing& before = nb_figures.phases[phase_before_dns];
  if (before.count.load() != 0)
    text += "- Before DNS count:" + figure(before.count) + ", Before DNS time:" + figure(before.seconds) +
            " seconds.\n";
  for (const average_line& average : kAverages) {
    const phase_timing& phase = nb_figures.phases[average.phase];
    // Read once, so that the zero test, the division and the printed count agree even if the
    // figure grows meanwhile. The division drops the fraction: 7 seconds over 2 sessions shows as
    // 3.
    const uint32_t count = phase.count.load();
    if (count == 0) continue;
    const uint32_t seconds = phase.seconds.load();
    text += std::string(average.label) + ULong2String(seconds / count) + " seconds.  (" + ULong2String(count) +
            " in " + ULong2String(seconds) + " seconds)\n";
  }
  const phase_timing& total = nb_figures.phases[phase_total];
  text += "- Total time for " + figure(total.count) + " emails sent: " + figure(total.seconds) + " seconds.\n";
  text += "- Total steps:" + figure(nb_figures.total_steps) + "\n";
}

void second_pass_lines(std::string& text) {
  // Held until the function returns, which covers the whole walk. It is released before getStats
  // goes on to limited_domain_lines, so this report never holds both locks at once.
  semaphore_lock guard(bank_lock(&tovel_Semaphores::ConnectionLimitedJobsLock));
  for (const auto& [domain, info] : ConnectionLimitedDisplayMap)
    text += domain + (info.id_based ? "; ID Based; " : "; EMail Based; ") + "  Requested:" +
            ULong2String(info.requested) + "  Available: " + ULong2String(info.available) +
            "  MX Hosts: " + ULong2String(info.mx_hosts) + "\n";
}

void limited_domain_lines(std::string& text) {
  text += "Domains with connection limitations: \n";
  semaphore_lock guard(bank_lock(&tovel_Semaphores::NbSenderLock));
  // Shared by all domains of the report, not started afresh for each: an address already printed
  // under an earlier domain appears in bold, which shows exchangers that several limited domains
  // have in common.
  std::set<uint32_t> listed;
  for (const auto& [domain, count] : published_limited_domains) {
    text += "- " + domain + "=" + ULong2String(count) + " messages, ";
    std::vector<uint32_t> addresses;
    // The addresses come from the DNS cache. With no cache, no successful lookup or an empty
    // answer, the domain's line simply ends after its message count.
    if (DnsCache != nullptr && DnsCache->CheckMxCache(domain, addresses, expired_results_dropped) == tovel_success &&
        !addresses.empty()) {
      text += ULong2String(static_cast<uint32_t>(addresses.size())) + " MX hosts: ";
      for (uint32_t address : addresses) {
        const bool seen = !listed.insert(address).second;
        text += seen ? "<B>" + IPLong2String(address) + "</B> " : IPLong2String(address) + " ";
      }
    }
    text += "\n";
  }
}

}  // namespace

// The numbers are values of a session's timing_category, which starts at 28. Any number not listed
// gives phase_count, which is one past the end of nb_figures.phases, so a caller must test for it
// before indexing. phase_total is never returned.
timing_phase PhaseOfCategory(uint32_t category) {
  switch (category) {
    case 28: return phase_before_dns;
    case 0: return phase_dns;
    case 2: return phase_connect;
    case 5: return phase_helo;
    case 8: return phase_mail_from;
    case 11: return phase_rcpt_to;
    case 14: return phase_rset;
    case 17: return phase_data;
    default: return phase_count;
  }
}

void FoldTimingStats() {
  for (phase_timing& phase : nb_figures.phases) {
    const uint32_t milliseconds = phase.milliseconds.load(std::memory_order_relaxed);
    // Less than a whole second stays in the accumulator for a later call, so short phases still
    // add up.
    if (milliseconds < 1000) continue;
    phase.seconds.fetch_add(milliseconds / 1000, std::memory_order_relaxed);
    // Takes off just the seconds moved, by subtraction and not by storing the remainder, so time
    // added since the load is kept. With 2750 loaded, seconds grow by 2 and 750 milliseconds stay.
    phase.milliseconds.fetch_sub(milliseconds - milliseconds % 1000, std::memory_order_relaxed);
  }
}

void tovel_EmailMessageNB::resetStats() {
  // The option only turns these two report parts on; a reset without it leaves them as they were.
  if (RunSwitches != nullptr && RunSwitches->moreStats != 0) {
    nb_figures.keep_timing_stats = true;
    nb_figures.display_second_pass_connection_limits = true;
  }
  nb_send_figures& f = nb_figures;
  // A figure added to the snapshot must be added to this list too, or it keeps its old value over
  // a reset. The failure counters, loop count and phase times are left out because they run for
  // the life of the process.
  for (stat_figure* snapshot :
       {&f.setEmailsInProgress_stat, &f.resolve_start_stat, &f.connect_start_stat, &f.resolve_waiting_stat,
        &f.connect_waiting_stat, &f.write_size_stat, &f.read_size_stat, &f.done_size_stat, &f.success_size_stat,
        &f.failure_size_stat, &f.connected_count_stat, &f.dns_stat, &f.next_step_stat, &f.done_stat,
        &f.currently_connection_limited})
    snapshot->store(0, std::memory_order_relaxed);
}

std::string tovel_EmailMessageNB::getStats() {
  const nb_send_figures& f = nb_figures;
  std::string text;
  text.reserve(10000);
  text += "Mail sending stats: \n";
  if (f.mail_send_is_running.load()) {
    text += "Mail sending loop is running.  Times around the loop: " + figure(f.TimesAroundLoop) + "\n";
  } else {
    text += "Mail sending loop is NOT running.\n";
    // Tells a loop that was asked to leave from one that is not running for another reason.
    text += leave_mail_send_loop.load() ? "leave_mail_send_loop is true.\n" : "leave_mail_send_loop is false.\n";
  }
  line(text, "Emails in progress: ", f.setEmailsInProgress_stat);
  line(text, "Resolve start: ", f.resolve_start_stat);
  line(text, "Resolve waiting: ", f.resolve_waiting_stat);
  line(text, "Connect start: ", f.connect_start_stat);
  line(text, "Done: ", f.done_size_stat);
  line(text, "Success: ", f.success_size_stat);
  line(text, "Failure: ", f.failure_size_stat);
  line(text, "Connected: ", f.connected_count_stat);
  line(text, "failed because of dns failure: ", f.failed_because_dns_failure);
  line(text, "failed because of read timeout: ", f.failed_because_read_timeout);
  line(text, "failed because of write timeout: ", f.failed_because_write_timeout);
  line(text, "failed because of connect timeout: ", f.failed_because_connect_timeout);
  line(text, "currently connection limited: ", f.currently_connection_limited);
  text += "Time around big loop: " + figure(f.big_loop_duration) + " milliseconds.\n";
  text += "Big select stats:\n";
  line(text, "Waiting for DNS resolve : ", f.dns_stat);
  line(text, "Waiting for next step: ", f.next_step_stat);
  line(text, "Waiting for done step: ", f.done_stat);
  line(text, "Waiting for read: ", f.read_size_stat);
  line(text, "Waiting for write: ", f.write_size_stat);
  line(text, "Waiting for connection: ", f.connect_waiting_stat);
  if (f.keep_timing_stats.load()) timing_lines(text);
  if (f.display_second_pass_connection_limits.load()) second_pass_lines(text);
  limited_domain_lines(text);
  return text;
}
