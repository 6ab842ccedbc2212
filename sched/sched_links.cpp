/*
 * Fills the table of functions through which scheduler tasks reach other parts of the program, and
 * builds the Message-ID template for list mail. The two DNS entries pass the call on, while most
 * of the others only show that the feature is not available. SchedulerLinks is a global that can
 * be changed, so a replaced entry serves every later call made through it.
 */
#include "sched/sched_links.h"

#include "dns/dns_cache.h"
#include "dns/resolver_threads.h"
#include "foundation/conversions.h"
#include "foundation/display.h"
#include "outgoing/brand.h"
#include "sched/clock.h"

namespace {

// Returning failure lets a caller stop in one test, as send_report_for does before it would mail a
// report.
tovel_result not_available(const char* sentence) {
  DisplayMessage(sentence);
  return tovel_failure;
}

tovel_result merge_list_text(const tovel_Lists&, const tovel_Sites&, std::string&) {
  return not_available("Mail merge is not available yet.");
}
tovel_result log_throughput(uint32_t) { return not_available("The throughput log is not available yet."); }
tovel_result log_throughput_global() { return not_available("The global throughput log is not available yet."); }
std::string get_throughput_global() {
  not_available("The global throughput log is not available yet.");
  return "";
}
void clear_throughput_global() {}
// A missing cache object counts as failure; it is not treated as an empty cache.
tovel_result purge_dns_cache() { return DnsCache != nullptr ? DnsCache->PurgeDnsCache() : tovel_failure; }
tovel_result clear_failed_domains() {
  tovel_nb_DNS_Resolver_thread::clear_failed_domains();
  return tovel_success;
}
tovel_result find_and_hold_members(tovel_StringMap&) { return not_available("Holding bouncing members is not available yet."); }
tovel_result send_to_list_owners(const std::string&, const std::string&, const std::string&, const std::string&) {
  return not_available("Mail to list owners is not available yet.");
}
tovel_result subscription_report(const std::string&, const std::string&, const std::string&, bool, bool,
                                 std::string&) {
  return not_available("Subscription reports are not available yet.");
}

}  // namespace

// Values go in by position, so their order must follow the members of tovel_SchedulerLinks.
// log_throughput_global, purge_dns_cache and clear_failed_domains share one signature, so swapping
// them would still compile.
tovel_SchedulerLinks DefaultSchedulerLinks() {
  return {merge_list_text,      log_throughput,  log_throughput_global, get_throughput_global,
          clear_throughput_global, purge_dns_cache, clear_failed_domains,  find_and_hold_members,
          send_to_list_owners,  subscription_report};
}

tovel_SchedulerLinks SchedulerLinks = DefaultSchedulerLinks();

// Only the name and the time are filled in here; the $subst parts stay in the text as
// placeholders. Two calls within one second give the same template.
std::string ListMailMessageIdTemplate() {
  return "<" + ToUpperCase(Brand::getEmailName()) + "-$subst('Recip.MemberID')-$subst('Outmail.MessageID')-" +
         SchedulerNow().to_time_and_date().format("%Y.%m.%d-%H.%M.%S") +
         "--$subst('recip.poundemail')@$subst('site.domainname')>";
}
