#include "sched/fakeable_calls.h"

#include "dns/dns_cache.h"
#include "dns/resolver_threads.h"
#include "data/inmail.h"
#include "data/lists.h"
#include "data/members.h"
#include "incoming/one_incoming.h"
#include "outgoing/mail_merge.h"
#include "outgoing/send_job.h"

namespace {

// The merge context of list mail without a posting: an empty incoming
// message and a member object that holds only the list name.
tovel_result merge_list_text(const tovel_Lists& list, const tovel_Sites& site, std::string& text) {
  tovel_InMail no_message;
  tovel_Members list_only;
  list_only.setList(list.getName());
  return tovel_MailMerge::PerformSubstitutions(no_message, list_only, list, site, text);
}
tovel_result log_throughput(uint32_t maximum) {
  tovel_MailSend::LogThroughput(maximum);
  return tovel_success;
}
tovel_result log_throughput_global() {
  tovel_MailSend::LogThroughputForTovelGlobal();
  return tovel_success;
}
std::string get_throughput_global() { return tovel_MailSend::GetThroughputForTovelGlobal(); }
void clear_throughput_global() { tovel_MailSend::ClearThroughputForTovelGlobal(); }
tovel_result purge_dns_cache() { return DnsCache != nullptr ? DnsCache->PurgeDnsCache() : tovel_failure; }
tovel_result clear_failed_domains() {
  tovel_nb_DNS_Resolver_thread::clear_failed_domains();
  return tovel_success;
}
tovel_result send_to_list_owners(const std::string& list, const std::string& reply_to, const std::string& subject,
                                 const std::string& body) {
  return sendMessageToListOwners(list, reply_to, subject, body);
}
// The plain-text form of command mail's membership report; the scheduler's
// reports never carry CSV parts, so no boundary is needed.
tovel_result subscription_report(const std::string& list, const std::string& from, const std::string& to,
                                 bool addresses, bool chart, std::string& report) {
  std::string attachments;
  return tovel_OneIncoming::DoSubReport(list, from, to, addresses, chart, report, attachments, "", false);
}

}  // namespace

tovel_SchedulerLinks DefaultSchedulerLinks() {
  return {merge_list_text,         log_throughput,  log_throughput_global, get_throughput_global,
          clear_throughput_global, purge_dns_cache, clear_failed_domains,  send_to_list_owners,
          subscription_report};
}

tovel_SchedulerLinks SchedulerLinks = DefaultSchedulerLinks();
