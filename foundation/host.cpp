/*
 * Works out which IPv4 addresses this machine has, which it listens on, which one outgoing
 * connections start from and what name it greets with. Forward lookups go through the HostLookup
 * table and reverse ones through upcalls. listening_set combines the machine's own addresses with
 * the Bind lines and, as a side result, picks the outbound address that my_socket_address reads
 * afterwards. Results are kept in several caches, each with its own lock or once flag, until
 * ResetHostIdentity drops them. The end of the code parses relay rules and tries them with a real
 * connection.
 */
#include "foundation/host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>

#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/guarded.h"
#include "foundation/program_identity.h"
#include "foundation/semaphores.h"
#include "foundation/stringlists.h"
#include "foundation/upcalls.h"
#include "foundation/vocab.h"
#include "foundation/nb_socket.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
// Bind's marker for "every local address".
constexpr uint32_t kAnyAddressMarker = 0x01000000;
// The port of the trial listen when my_socket_address builds the set.
constexpr uint16_t kOutboundTrialPort = 2021;

bool system_host_name(std::string& name) {
  // The buffer is zeroed and its last byte is withheld from gethostname, so the text stays
  // terminated even when a long name is cut.
  char text[256] = {};
  if (::gethostname(text, sizeof text - 1) != 0) return false;
  name = text;
  return true;
}

std::vector<uint32_t> system_addresses_of(const std::string& name) {
  std::vector<uint32_t> addresses;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps the resolver from listing the same address once per type. AF_INET
  // is what makes the cast to sockaddr_in below valid.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return addresses;
  for (addrinfo* entry = found; entry; entry = entry->ai_next)
    addresses.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr));
  ::freeaddrinfo(found);
  return addresses;
}

// Kept in lower case and guarded by DefaultDomainLock.
std::string DefaultDomainName;

// Guarded by TcpipAddressesLock.
uint32_t ip_address_to_use = 0;
// Empty means not built yet, so an empty set is never a cached answer.
std::set<uint32_t> cached_listening_set;

// Guarded by outbound_mutex.
std::mutex outbound_mutex;
bool outbound_is_final = false;
sockaddr_in outbound_address{};

std::mutex first_address_mutex;
bool first_address_known = false;
std::string first_address;

// The values built once for the life of the process.
struct one_time_values {
  // A once_flag cannot be rearmed, so flags and values live in one object that ResetHostIdentity
  // replaces as a whole.
  std::once_flag ip_once, name_once, helo_once;
  std::string ip, name, helo;
};
std::unique_ptr<one_time_values> once_values = std::make_unique<one_time_values>();

os_critical_section& addresses_lock() { return bank_lock(&tovel_Semaphores::TcpipAddressesLock); }

std::string dotted(uint32_t address) { return IPLong2String(address); }

// The machine's addresses by its own name, with the warnings of a machine
// that has no usable name.
std::vector<uint32_t> own_addresses(std::string& name) {
  // The name is handed back even when no address is found, because listening_set quotes it in its
  // warning.
  name.clear();
  if (!HostLookup.host_name(name)) {
    DisplayMessage("WARNING, this system has no host name defined, this may cause problems");
    tovel_notice();
    return {};
  }
  if (name.empty()) {
    DisplayMessage("WARNING, this system has a zero-length host name defined, this may cause problems");
    tovel_notice();
    return {};
  }
  return HostLookup.addresses_of(name);
}

// Whether a listening socket can be opened on the address and port now.
bool can_listen_on(uint32_t address, uint16_t port) {
  int error_number = 0;
  int descriptor = open_tcp_listener(address, port, 5, error_number);
  if (descriptor < 0) return false;
  ::close(descriptor);
  return true;
}

// Fills out from Bind's lines; the lock is held by the caller.
void addresses_from_bind(const deqString& lines, const std::vector<uint32_t>& host_addresses,
                         std::set<uint32_t>& out, uint16_t port) {
  for (const std::string& line : lines) {
    uint32_t address = IPString2ULong(line);
    if (!can_listen_on(address, port)) {
      DisplayMessage("Warning: unable to listen to TCP/IP address: " + line + " port " + ULong2String(port));
      continue;
    }
    bool is_own = std::find(host_addresses.begin(), host_addresses.end(), address) != host_addresses.end();
    // A repeated line does no harm to the set; it is traced only if the address is also one of the
    // machine's own.
    if (!out.insert(address).second && is_own) TOVEL_TRACE("Duplicate TCP/IP address found in configuration: " + line);
  }
}

// Fills out under TcpipAddressesLock and also sets ip_address_to_use. A cached set is returned as
// it stands, with no new lookup or trial listen.
bool listening_set(std::set<uint32_t>& out, uint16_t port) {
  semaphore_lock guard(addresses_lock());
  if (!cached_listening_set.empty()) {
    out = cached_listening_set;
    return true;
  }
  out.clear();
  std::string name;
  std::vector<uint32_t> host_addresses = own_addresses(name);
  if (!host_addresses.empty()) {
    // The choice is made from the vector because the resolver's order is lost once the addresses
    // go into the sorted set. Any Bind line overrides it further down.
    ip_address_to_use = host_addresses.front();
  } else {
    DisplayMessage("WARNING, the host name: '" + name +
                     "' has no TCP/IP addresses defined in the DNS, this may cause problems");
    tovel_notice();
    ip_address_to_use = 0;
  }
  std::set<uint32_t> all_local;
  for (uint32_t address : host_addresses)
    if (!all_local.insert(address).second) TOVEL_TRACE("Duplicate TCP/IP address found in configuration: " + dotted(address));
  if (!all_local.insert(kLoopback).second) TOVEL_TRACE("Unable to add loopback IP address: 127.0.0.1");

  deqString lines;
  SplitCRLF(false, specific::getBindAddresses(), lines, false);
  if (lines.empty()) {
    // Without Bind lines the set is not cached, so the next call looks the machine's addresses up
    // again.
    out = all_local;
    return false;
  }
  ip_address_to_use = IPString2ULong(lines.front());
  if (ip_address_to_use == kLoopback) {
    if (lines.size() > 1) {
      ip_address_to_use = IPString2ULong(lines[1]);
      TOVEL_TRACE("Warning: the first TCP/IP address listed is 127.0.0.1, Tovel is instead using the 2nd listed "
                  "TCP/IP address of " + dotted(ip_address_to_use));
    } else {
      TOVEL_TRACE("Warning: using 127.0.0.1 for outbound connections, so most outbound connections will not work.");
    }
  } else if (ip_address_to_use == kAnyAddressMarker) {
    out.insert(0);
  } else {
    addresses_from_bind(lines, host_addresses, out, port);
  }
  if (!out.empty()) {
    cached_listening_set = out;
    if (debug_trace_is_on) DebugDisplay(out);
    return true;
  }
  // Reached when the first Bind line is loopback, or when none of the lines could be listened on.
  out = all_local;
  cached_listening_set = all_local;
  return false;
}

// The greeting name of a local address, with the advice when it has none.
std::string helo_for_local_address(uint32_t address) {
  std::string name = IP2Hostname(address);
  if (name.empty() || name.find('.') == std::string::npos) {
    DisplayMessage("Warning: no reverse DNS entry found for TCP/IP address: " + dotted(address) +
                   "\nYou should either correct this, or define a HELO string with the command: \n\n"
                   "    tovel helotext <your-hostname>\n");
    name = dotted(address);
  }
  return "HELO " + name;
}

uint32_t local_address_of(const nb_socket& socket) {
  uint32_t address = 0;
  uint16_t port = 0;
  local_socket_address(socket.descriptor(), address, port);
  return address;
}

}  // namespace

std::vector<uint32_t> HostAddresses() {
  std::string name;
  if (!HostLookup.host_name(name) || name.empty()) return {};
  return HostLookup.addresses_of(name);
}

bool AddressOfHost(const std::string& host, uint32_t& address) {
  // A leading digit means the text is read as an address and is not looked up, so "4mail.example"
  // yields false. The all-ones value is how IPString2ULong reports unreadable text.
  if (!host.empty() && host[0] >= '0' && host[0] <= '9') {
    address = IPString2ULong(host);
    return address != 0xFFFFFFFF;
  }
  std::vector<uint32_t> found = HostLookup.addresses_of(host);
  if (found.empty()) return false;
  address = found.front();
  return true;
}

// Host name and address lookups go through this pair of pointers, so assigning other functions
// redirects them all.
host_lookup HostLookup = {system_host_name, system_addresses_of};
std::atomic<bool> has_loaded_app_configuration{false};

bool GetTcpipAddressesToUse(std::set<uint32_t>& out, uint16_t port) {
  try {
    return listening_set(out, port);
  } catch (const std::exception&) {
    tovel_report_unknown_exception("GetTcpipAddressesToUse", __FILE__, __LINE__);
  }
  return false;
}

// outbound_mutex is held while TcpipAddressesLock is taken, so code that needs both must take them
// in this order. The set itself is ignored; the call is made for its effect on ip_address_to_use.
// Port 0 leaves the choice of port to the system.
sockaddr_in my_socket_address() {
  std::lock_guard<std::mutex> guard(outbound_mutex);
  if (outbound_is_final) return outbound_address;
  std::set<uint32_t> ignored;
  GetTcpipAddressesToUse(ignored, kOutboundTrialPort);
  uint32_t address = 0;
  {
    semaphore_lock lock(addresses_lock());
    address = ip_address_to_use;
  }
  if (address == 0) {
    TOVEL_TRACE("Warning! No useable TCP/IP addresses found!");
    tovel_notice();
  }
  outbound_address = make_socket_address(address == kAnyAddressMarker ? 0 : address, 0);
  // Before the configuration is loaded Bind cannot be read yet.
  if (has_loaded_app_configuration.load()) outbound_is_final = true;
  return outbound_address;
}

std::string getFirstTCPIPAddress() {
  std::lock_guard<std::mutex> guard(first_address_mutex);
  if (first_address_known) return first_address;
  std::vector<uint32_t> addresses = HostAddresses();
  // An empty result is not remembered, so a later call asks again.
  if (addresses.empty()) return "";
  first_address_known = true;
  first_address = dotted(addresses.front());
  if (first_address == "127.0.0.1") {
    if (addresses.size() > 1) {
      first_address = dotted(addresses[1]);
    } else {
      DisplayMessage("You appear to only have a localhost (127.0.0.1) TCP/IP address,\n"
                     "and no other TCP/IP address.\n\nThis will cause problems.\n");
    }
  }
  return first_address;
}

std::string tovel_Host::my_ip_address() {
  one_time_values& values = *once_values;
  // Whatever the first call yields, even an empty string, stays until ResetHostIdentity.
  std::call_once(values.ip_once, [&] { values.ip = getFirstTCPIPAddress(); });
  return values.ip;
}

std::string tovel_Host::my_host_name() {
  one_time_values& values = *once_values;
  std::call_once(values.name_once, [&] { values.name = IP2Hostname(IPString2ULong(getFirstTCPIPAddress())); });
  return values.name;
}

std::string buildHeloString() {
  one_time_values& values = *once_values;
  // Configured text wins over reverse DNS. A change to it shows only after ResetHostIdentity,
  // because the string is built once.
  std::call_once(values.helo_once, [&] {
    std::string configured = specific::getConfigValue(str.config.HeloText, "");
    if (!configured.empty()) {
      values.helo = "HELO " + configured;
      return;
    }
    TOVEL_TRACE("Building HELO string by performing reverse DNS");
    nb_socket bound(1000);
    values.helo = helo_for_local_address(local_address_of(bound));
  });
  return values.helo;
}

// Built afresh for the socket's own local address, without consulting the configured text.
std::string buildHeloString(const nb_socket& socket) { return helo_for_local_address(local_address_of(socket)); }

void setDefaultDomainName(const std::string& domain) {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::DefaultDomainLock));
  DefaultDomainName = ToLowerCase(domain);
}

std::string getDefaultDomainName() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::DefaultDomainLock));
  return DefaultDomainName;
}

uint32_t IPString2ULong(const std::string& text) { return ntohl(::inet_addr(text.c_str())); }

std::string IP2Hostname(uint32_t address) {
  // A failed lookup must look like a missing name to the callers, so no exception leaves here; a
  // platform error is dropped silently.
  try {
    return TOVEL_UPCALL(FoundationUpcalls, ReverseLookup)(address);
  } catch (const std::system_error&) {
    return "";
  } catch (...) {
    std::cerr << "Unknown exception in IP2Hostname" << std::endl;
  }
  return "";
}

std::string IP2HostnameCached(uint32_t address) {
  std::string name;
  TOVEL_GUARDED("IP2HostnameCached", [&] {
    TOVEL_UPCALL(FoundationUpcalls, CachedReverseName)(address, name);
  });
  return name;
}

bool Reverse_Ip_AddressString(const std::string& text, std::string& out) {
  deqString pieces;
  Split('.', true, text, pieces);
  out.clear();
  if (pieces.size() != 4) return false;
  out = pieces[3] + "." + pieces[2] + "." + pieces[1] + "." + pieces[0];
  return true;
}

namespace {

template <class Elements, class Show>
void trace_numbered(const Elements& elements, Show show) {
  // Checked first so that no text is formatted when tracing is off.
  if (!debug_trace_is_on) return;
  uint32_t position = 0;
  for (const auto& element : elements) TOVEL_TRACE(ULong2String(++position) + ". " + show(element));
}

}  // namespace

void TraceAsTcpipAddresses(const std::vector<uint32_t>& addresses) { trace_numbered(addresses, dotted); }
void DebugDisplay(const std::set<uint32_t>& addresses) { trace_numbered(addresses, dotted); }
void DebugDisplay(const std::set<int>& numbers) { trace_numbered(numbers, Long2String); }

bool ParseForwardingRule(const std::string& rule, std::string& host, unsigned long& port) {
  deqString pieces;
  Split(' ', false, rule, pieces);
  if (pieces.size() != 2) return false;
  host = pieces[0];
  port = String2ULong(pieces[1]);
  return host.size() > 7 && port != 0;
}

bool VerifyForwardingRule(const std::string& rule) {
  if (rule.empty()) return true;
  try {
    std::string host;
    unsigned long port = 0;
    uint32_t address = 0;
    // The range test must come before the cast to 16 bits, where 65561 would turn into port 25.
    if (!ParseForwardingRule(rule, host, port) || port > 65535 || !AddressOfHost(host, address)) return false;
    nb_socket probe(1000);
    unsigned long timeout = kForwardingRuleConnectSeconds;
    return probe.connect(make_socket_address(address, static_cast<uint16_t>(port)), timeout) == tovel_success;
  } catch (const std::exception&) {
    DisplayToCerr("Unknown exception in VerifyForwardingRule\n");
  }
  return true;
}

// Each lock is released before the next is taken, so this cannot clash with the nested order in
// my_socket_address.
void ResetHostIdentity() {
  {
    semaphore_lock guard(addresses_lock());
    ip_address_to_use = 0;
    cached_listening_set.clear();
  }
  {
    std::lock_guard<std::mutex> guard(outbound_mutex);
    outbound_is_final = false;
  }
  {
    std::lock_guard<std::mutex> guard(first_address_mutex);
    first_address_known = false;
    first_address.clear();
  }
  // This frees the old flags and strings without a lock, so no other thread may be inside
  // my_ip_address, my_host_name or buildHeloString at that moment.
  once_values = std::make_unique<one_time_values>();
}
