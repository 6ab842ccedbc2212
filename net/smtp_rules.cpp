// The receive rules of the SMTP server: six sets rebuilt from their settings
// and read by every session thread. Each refresh holds its set's lock from
// the clear to the end of the rebuild, so a lookup never sees half a set.
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "data/cache.h"
#include "foundation/containers.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/host.h"
#include "foundation/semaphores.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"
#include "net/smtp_server.h"

namespace {

using S = tovel_Semaphores;

// Lowercase whole sender addresses, guarded by BannedFromLock.
std::set<std::string> BannedFromAddresses;
// Lowercase pieces of addresses, not necessarily whole domains; an empty list accepts every
// recipient.
std::deque<std::string> RcvDomains;
// Lowercase recipient to its targets as written in the setting: one string, with commas between
// several targets.
std::map<std::string, std::string> ToForwards;
// Patterns keep their case because they may be regular expressions. The map sorts them, so rules
// are tried in the order of the pattern text, not of the setting's lines.
std::map<std::string, std::string> MailRewrites;
std::map<std::string, std::string> ToRewrites;
// Lets rewriteToEmailAddress and its callers skip the lock while there are no rules; it changes
// only in refreshToRewrites, under ToRewritesLock.
std::atomic<bool> DoToRewritesExist{false};

// The forwarding rule and the clients it serves are replaced together while
// sessions read them, so they share a lock that nothing else takes.
std::mutex ForwardRuleLock;
std::string ForwardRule;
std::set<uint32_t> ForwardClients;
// True only when the stored rule also parsed. ForwardRule keeps an invalid text too, so test this
// flag before using the rule.
std::atomic<bool> ForwardRuleExists{false};

constexpr uint32_t kLoopbackNet = 0x7F000000;
constexpr uint32_t kLoopbackMask = 0xFF000000;

// Without a cache a setting reads as empty, so a refresh then leaves its set empty instead of
// failing.
std::string setting(const std::string& key) {
  return Cache == nullptr ? std::string() : Cache->ConfigValue(key, "");
}

// The non-empty lines of a setting (LF, CR LF or a lone CR end a line).
deqString lines_of(const std::string& value) {
  deqString lines;
  if (!value.empty()) SplitCRLF(false, value, lines, false);
  return lines;
}

// Words of a line; runs of blanks separate as one.
deqString words_of(const std::string& line) {
  deqString words;
  Split(' ', false, line, words);
  return words;
}

void trace_rule(const std::string& pattern, const std::string& replacement) {
  if (ShouldDisplayDebugMessages())
    TOVEL_TRACE("Rewrite rule: '" + pattern + "' => '" + replacement + "'");
}

}  // namespace

tovel_result tovel_SMTPServer::refreshBannedFromAddresses() {
  semaphore_lock guard(bank_lock(&S::BannedFromLock));
  BannedFromAddresses.clear();
  // Senders are lowered before the comparison, so the entries are too: an
  // entry written with a capital would otherwise never match.
  for (const std::string& line : lines_of(setting(str.config.BannedFrom)))
    BannedFromAddresses.insert(ToLowerCase(line));
  return tovel_success;
}

tovel_result tovel_SMTPServer::refreshRcvDomains() {
  semaphore_lock guard(bank_lock(&S::RcvDomainsLock));
  RcvDomains.clear();
  for (const std::string& line : lines_of(setting(str.config.RcvDomains))) RcvDomains.push_back(ToLowerCase(line));
  return tovel_success;
}

tovel_result tovel_SMTPServer::refreshToForwards() {
  semaphore_lock guard(bank_lock(&S::ToForwardsLock));
  // The setting is read after the lock is taken, so of two refreshes at once, the one that stores
  // last has also read last.
  const std::string value = setting(str.config.ToForward);
  ToForwards.clear();
  for (const std::string& line : lines_of(value)) {
    deqString words = words_of(line);
    if (words.size() == 2)
      ToForwards[ToLowerCase(words[0])] = words[1];
    else if (words.size() > 2)
      DisplayMessage("Invalid forwarding rule: " + line);
  }
  return tovel_success;
}

tovel_result tovel_SMTPServer::refreshMailRewrites() {
  semaphore_lock guard(bank_lock(&S::MailRewritesLock));
  MailRewrites.clear();
  for (const std::string& line : lines_of(setting(str.config.Rewrite))) {
    deqString words = words_of(line);
    if (words.size() != 2) {
      DisplayMessage("Invalid rewrite rule: " + line);
      continue;
    }
    MailRewrites[words[0]] = words[1];
    trace_rule(words[0], words[1]);
  }
  return tovel_success;
}

tovel_result tovel_SMTPServer::refreshToRewrites() {
  semaphore_lock guard(bank_lock(&S::ToRewritesLock));
  ToRewrites.clear();
  for (const std::string& line : lines_of(setting(str.config.ToRewrite))) {
    deqString words = words_of(line);
    if (words.size() != 2) continue;
    // Only the pattern is lowered, to match the lowered address it is searched in; the replacement
    // is inserted as written.
    const std::string pattern = ToLowerCase(words[0]);
    ToRewrites[pattern] = words[1];
    trace_rule(pattern, words[1]);
  }
  DoToRewritesExist = !ToRewrites.empty();
  return tovel_success;
}

tovel_result tovel_SMTPServer::refreshForwardRule() {
  // Both settings are read and parsed before the lock is taken, so sessions wait only for the
  // three assignments below.
  const std::string rule = setting(str.config.Forward);
  std::set<uint32_t> clients;
  for (const std::string& line : lines_of(setting(str.config.ForwardClients))) {
    std::string address = line;
    Trim(address);
    // A bad address is reported and left out; the other clients still get their right to relay.
    if (IsIpAddress(address))
      clients.insert(IPString2ULong(address));
    else
      DisplayMessage("Invalid forwarding client address: " + line);
  }
  std::string host;
  unsigned long port = 0;
  // The parsed host and port serve only the trace below. ForwardAndRelay parses the rule text
  // again when it relays, because a refresh may come between its look at the flag and its reading
  // of the rule.
  const bool valid = !rule.empty() && ParseForwardingRule(rule, host, port);
  {
    std::lock_guard<std::mutex> guard(ForwardRuleLock);
    ForwardRule = rule;
    ForwardClients = std::move(clients);
    ForwardRuleExists = valid;
  }
  if (!ShouldDisplayDebugMessages()) return tovel_success;
  if (valid)
    TOVEL_TRACE("Using forwarding rule for non-Tovel mail: " + rule + "' (" + host + "/" + ULong2String(port) + ")");
  else if (!rule.empty())
    TOVEL_TRACE("Warning, forwarding rule is invalid: '" + rule + "' so acting as if there is no rule.");
  else
    TOVEL_TRACE("No forwarding rule rule is currently defined, Tovel will reject mis-addressed email delivered to it.");
  return tovel_success;
}

bool tovel_SMTPServer::BannedFromLookup(const std::string& sender) {
  semaphore_lock guard(bank_lock(&S::BannedFromLock));
  return !BannedFromAddresses.empty() && !sender.empty() && BannedFromAddresses.count(ToLowerCase(sender)) > 0;
}

bool tovel_SMTPServer::RcvDomainLookup(const std::string& address) {
  semaphore_lock guard(bank_lock(&S::RcvDomainsLock));
  // With no entries configured there is no restriction, so the answer is true, not false.
  if (RcvDomains.empty()) return true;
  const std::string lowered = ToLowerCase(address);
  for (const std::string& entry : RcvDomains)
    if (lowered.find(entry) != std::string::npos) return true;
  return false;
}

bool tovel_SMTPServer::ToForwardDoesExist() {
  semaphore_lock guard(bank_lock(&S::ToForwardsLock));
  return !ToForwards.empty();
}

bool tovel_SMTPServer::ToForwardLookup(const std::string& address, std::string& targets) {
  semaphore_lock guard(bank_lock(&S::ToForwardsLock));
  auto entry = ToForwards.find(ToLowerCase(address));
  if (entry == ToForwards.end()) return false;
  // Copied while the lock is held, since a refresh may clear the map right after. On a miss,
  // targets stays as the caller passed it.
  targets = entry->second;
  return true;
}

// Returns a copy, because a reference would be read after the lock is released.
std::string tovel_SMTPServer::getForwardRule() {
  std::lock_guard<std::mutex> guard(ForwardRuleLock);
  return ForwardRule;
}

bool tovel_SMTPServer::getDoesForwardRuleExist() { return ForwardRuleExists.load(); }

bool tovel_SMTPServer::getDoToRewritesExist() { return DoToRewritesExist.load(); }

tovel_result tovel_SMTPServer::rewriteEmailAddress(std::string& address) {
  semaphore_lock guard(bank_lock(&S::MailRewritesLock));
  // The first rule that reports a replacement ends the loop, so the result of one rule is never
  // fed to another.
  for (const auto& [pattern, replacement] : MailRewrites)
    if (doStringReplacePossibleRegexp(pattern, replacement, address)) break;
  return tovel_success;
}

// The result says that rewrite rules exist, not that this address matched one; a caller that needs
// to know about a change must compare the address itself.
bool tovel_SMTPServer::rewriteToEmailAddress(std::string& address) {
  if (!DoToRewritesExist.load()) return false;
  const std::string lowered = ToLowerCase(address);
  semaphore_lock guard(bank_lock(&S::ToRewritesLock));
  for (const auto& [pattern, replacement] : ToRewrites) {
    const size_t at = lowered.find(pattern);
    if (at == std::string::npos) continue;
    address.replace(at, pattern.size(), replacement);
    break;
  }
  return true;
}

bool tovel_SMTPServer::IsLoopbackClient(uint32_t peer_address) {
  return (peer_address & kLoopbackMask) == kLoopbackNet;
}

bool tovel_SMTPServer::MayRelayFor(uint32_t peer_address) {
  // Loopback clients may relay even when ForwardClients is empty, and are answered without the
  // lock. Other clients need an exact entry, as ranges are not supported.
  if (IsLoopbackClient(peer_address)) return true;
  std::lock_guard<std::mutex> guard(ForwardRuleLock);
  return ForwardClients.count(peer_address) > 0;
}
