/*
 * Fills five tables of function pointers through which the foundation, database, data, net and
 * outgoing layers reach code above them. Where a function already fits, its address goes straight
 * into the table; the small functions here adapt the others, by supplying a default, dropping a
 * value or turning an exception into a result. main installs the tables before init() creates any
 * singleton, so the adapters that use Cache or DnsCache test the pointer at each call.
 */
#include "app/upcalls.h"

#include <string>
#include <system_error>
#include <vector>

#include "app/init.h"
#include "data/brand.h"
#include "data/cache.h"
#include "data/storage_hooks.h"
#include "data/upcalls.h"
#include "db/upcalls.h"
#include "dns/dns_cache.h"
#include "dns/reverse_dns.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/program_identity.h"
#include "foundation/upcalls.h"
#include "incoming/one_incoming.h"
#include "incoming/personal_addresses.h"
#include "net/upcalls.h"
#include "net/smtp_server.h"
#include "outgoing/blocking_client.h"
#include "outgoing/bounces.h"
#include "outgoing/mail_queue.h"
#include "outgoing/upcalls.h"
#include "outgoing/send_message.h"
#include "outgoing/server_messages.h"
#include "sched/scheduler.h"
#include "wcp/wcp_server.h"
#include "data/inmail.h"

namespace {

// Before start-up makes the server cache (or after shutdown ends it) every
// key has its default.
std::string config_value(const std::string& key, const std::string& fallback) {
  return Cache != nullptr ? Cache->ConfigValue(key, fallback) : fallback;
}

std::string reverse_lookup(uint32_t address) { return tovel_ReverseDns().CachedReverseLookup(address); }

// Without the DNS cache, name stays as the caller passed it, so the caller's initial value serves
// as the answer.
void cached_reverse_name(uint32_t address, std::string& name) {
  if (DnsCache != nullptr) DnsCache->CheckReverseCache(address, name);
}

// Only the cache is asked: the caller holds the tracking lock and must not
// wait for a query.
tovel_result cached_exchangers(const std::string& domain, std::vector<uint32_t>& mx_hosts) {
  // A missing cache counts as a failed lookup and leaves mx_hosts untouched.
  if (DnsCache == nullptr) return tovel_failure;
  return DnsCache->CheckMxCache(domain, mx_hosts, expired_results_dropped);
}

tovel_result reschedule_now() {
  // Only raises a flag, so success means that the request was noted, not that anything has been
  // rescheduled. Repeated requests store the same 1 and are not counted.
  RescheduleNow.store(1);
  return tovel_success;
}

// The three checks also want a place for a member id, which this interface does not pass on; the
// caller gets only the answer and whatever the check put in list.
bool is_special_address(SpecialAddress kind, const std::string& address, std::string& list) {
  std::string member_id;
  switch (kind) {
    case SpecialAddress::Unsubscribe: return IsUnsubMail(address, member_id, list);
    case SpecialAddress::Purge: return IsPurgeMail(address, member_id, list);
    case SpecialAddress::Confirm: return IsConfirmMail(address, member_id, list);
  }
  // Reached only by a kind without a case above, which then counts as not special.
  return false;
}

bool extract_member_id(bool in_body, const std::string& text, std::string& member_id) {
  member_id.clear();
  if (!tovel_OneIncoming::ExtractMemberId(in_body, text, member_id)) return false;
  // An id must have a nonzero number: "0" is refused even though it was found in the text. It is
  // cleared as well, so the caller is not left holding a refused id.
  if (member_id.empty() || String2ULong(member_id) == 0) {
    member_id.clear();
    return false;
  }
  return true;
}

void count_message_type(const std::string& type) { tovel_OneIncoming::IncrementOneOfTrackingByMessageType(type); }

bool in_memory_sessions_available() { return tovel_OneIncoming::InmailSessionsInMemoryAreAvailable(); }

// Exceptions from building or running the tovel_OneIncoming end here. Both handlers write a
// message and fall through to the final tovel_failure, so the caller sees a thrown error and a
// lost write as the same result.
tovel_result process_in_memory(tovel_InMail& row) {
  // Declared outside the try block so that the handlers can name the step that threw: 1 while the
  // object is being built, 2 while go() runs.
  int stage = 1;
  try {
    tovel_OneIncoming incoming(row);
    stage = 2;
    incoming.go();
    // A write lost on the way (a full disk): the copy goes to the queue,
    // whose road runs it again once the writes pass.
    return incoming.LostAWrite() ? tovel_failure : tovel_success;
  } catch (const std::system_error& error) {
    DisplayToCerr("tovel_SMTPServer::SaveReceivedEmail exception in stage: " + Long2String(stage) + "\n" +
                  error.what() + "\nNotice: the message is stored in the queue instead.\n");
  } catch (...) {
    DisplayToCerr("Unknown exception in tovel_SMTPServer::SaveReceivedEmail in stage: " + Long2String(stage) + "\n");
  }
  return tovel_failure;
}

tovel_result send_now(const smtp_blocking_send& message) {
  // This test must come before the constructor call, which dereferences lines.
  if (message.lines == nullptr) return tovel_failure;
  tovel_EmailMessage client("", message.mail_from, message.recipients, *message.lines, false);
  // Either the address and port or the host name is set. message.port counts only together with an
  // address; the host branch does not pass it on.
  if (message.use_address) {
    client.TargetIPAddress = message.address;
    client.TargetPort = message.port;
    client.send_to_target_ip = true;
  } else {
    client.TargetHost = message.host;
  }
  if (client.sendNow()) return tovel_success;
  // The reason for a failure goes only to the trace, and it has to be read here because client
  // ends with this function.
  TOVEL_TRACE("Sending at once failed: " + client.status_text());
  return tovel_failure;
}

// stage belongs to the caller and becomes 4 once the session object exists. Nothing is caught
// here, so an exception reaches the caller, who can tell from stage whether it came from the
// construction or from Interpreter(). The session is destroyed either way.
void run_wcp_session(int descriptor, uint32_t peer_address, int& stage) {
  tvl_WcpServer session(descriptor, peer_address);
  stage = 4;
  session.Interpreter();
}

// Every entry of every table, from the tables' own lists, so that an entry
// added to a table is checked without a word here.
#define TOVEL_REQUIRE_UPCALL(table, name, ...) \
  if ((table).name == nullptr) tovel_upcall_missing(#table "." #name);

// Each list macro expands to one null test for each of its entries. The table and entry names are
// turned into text, so a gap is reported in the form "DbUpcalls.MakeDefaults".
void check_all_installed() {
  TOVEL_FOUNDATION_UPCALLS(TOVEL_REQUIRE_UPCALL, FoundationUpcalls)
  TOVEL_DB_UPCALLS(TOVEL_REQUIRE_UPCALL, DbUpcalls)
  TOVEL_DATA_UPCALLS(TOVEL_REQUIRE_UPCALL, DataUpcalls)
  TOVEL_NET_UPCALLS(TOVEL_REQUIRE_UPCALL, NetUpcalls)
  TOVEL_OUTGOING_UPCALLS(TOVEL_REQUIRE_UPCALL, OutgoingUpcalls)
}

}  // namespace

// The assignments do not depend on one another, but no lock is taken, so they belong before any
// thread that might call through the tables. main calls this ahead of init().
void InstallUpcalls() {
  FoundationUpcalls.SendAdminNotice = tovel_send_admin_notice;
  FoundationUpcalls.ProductName = Brand::getName;
  FoundationUpcalls.ConfigValue = config_value;
  FoundationUpcalls.ReverseLookup = reverse_lookup;
  FoundationUpcalls.CachedReverseName = cached_reverse_name;
  FoundationUpcalls.CachedExchangers = cached_exchangers;
  // Leads to tovel_Start in app/startup.cpp, so code that knows only the table can start the
  // server.
  FoundationUpcalls.ApplicationStart = specific::Application_Start;

  DbUpcalls.MakeMemberPurgeRules = MakeMemberPurgeRules;
  DbUpcalls.MemberPurgeCondemns = MemberPurgeCondemns;
  DbUpcalls.BeforeUpgrade = UpgradeChecksBeforeCopy;
  DbUpcalls.UpgradeFields = UpgradeFieldsAfterCopy;
  DbUpcalls.MakeDefaults = MakeDefaultRows;

  // The refresh functions are named without an object, so they are static members and fit the
  // table as plain function pointers.
  DataUpcalls.RefreshMailRewrites = tovel_SMTPServer::refreshMailRewrites;
  DataUpcalls.RefreshToRewrites = tovel_SMTPServer::refreshToRewrites;
  DataUpcalls.RefreshToForwards = tovel_SMTPServer::refreshToForwards;
  DataUpcalls.RefreshBannedFromAddresses = tovel_SMTPServer::refreshBannedFromAddresses;
  DataUpcalls.RefreshRcvDomains = tovel_SMTPServer::refreshRcvDomains;
  DataUpcalls.RefreshForwardRule = tovel_SMTPServer::refreshForwardRule;
  DataUpcalls.IsSpecialAddress = is_special_address;
  DataUpcalls.RescheduleNow = reschedule_now;
  DataUpcalls.LoadMaxJobsSetting = LoadMaxJobsSetting;
  DataUpcalls.SetAllowedWcpHosts = tvl_WcpServer::ConfigSetAllowedWCPHosts;

  NetUpcalls.IsBounceMail = IsBounceMail;
  NetUpcalls.ExtractMemberId = extract_member_id;
  NetUpcalls.CountMessageType = count_message_type;
  NetUpcalls.InMemorySessionsAvailable = in_memory_sessions_available;
  NetUpcalls.ProcessInMemory = process_in_memory;
  NetUpcalls.SendNow = send_now;
  NetUpcalls.ProcessMemberBounce = ProcessMemberBounce;
  NetUpcalls.FromTovelAddress = DetermineFromTovelAddress;
  NetUpcalls.SendServerMessage = sendTovelMessage;
  NetUpcalls.RunWcpSession = run_wcp_session;

  OutgoingUpcalls.SendToListOwners = sendMessageToListOwners;

  // Must stay behind the last assignment, since an entry filled later would be reported as
  // missing.
  check_all_installed();
}
