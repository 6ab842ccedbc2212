// The list-to-site map and the command-address map of the server cache, both
// rebuilt whole from the sites, topics, lists and auto-responder tables and
// the configuration, and the lookups that every incoming address goes
// through. Which local part belongs to what is decided by the order of the
// rebuild: lists in byte order (each with its command forms), responders by
// RespondID as text, the server's own addresses, and the first claim of a
// local part wins; NoAddress then takes local parts away from whoever holds them.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "data/cache.h"
#include "data/lists.h"
#include "data/sites.h"
#include "data/respond.h"
#include "data/upcalls.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/semaphores.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"
#include "data/brand.h"

namespace {

using S = tovel_Semaphores;

// The words joined to every list name (name-word and word-name), with the
// address type both forms carry.
const std::map<std::string, std::string>& list_command_words() {
  // Built once, on the first call, and only read afterwards, so callers can share the reference
  // without a lock.
  static const std::map<std::string, std::string> kWords = [] {
    std::map<std::string, std::string> words;
    // A null type makes each spelling its own type: "confirm" is entered with the type "confirm".
    // A spelling added twice would keep its first type.
    auto add = [&](std::initializer_list<const char*> spellings, const char* type) {
      for (const char* word : spellings) words.emplace(word, type != nullptr ? type : word);
    };
    // Common misspellings are entered beside the right words, so that "subscibe" gives the same
    // type as "subscribe".
    add({"sub", "subscribe", "subscibe", "suscribe", "signon", "join", "on"}, "subscribe");
    add({"unsub", "unsubscribe", "unsuscribe", "unsuvscribed", "unsuvscribe", "unsibsribe", "unscibe",
         "unsubscrie", "unsubscibe", "unscribe", "remove", "signoff", "leave", "off"},
        "unsubscribe");
    add({"purge"}, "purge");
    add({"mail"}, "set mail");
    add({"digest"}, "set digest");
    add({"textdigest"}, "set textdigest");
    add({"mimedigest", "mime"}, "set mimedigest");
    add({"index"}, "set index");
    add({"nomail"}, "set nomail");
    add({"ack"}, "set ack");
    add({"noack"}, "set noack");
    add({"repro"}, "set repro");
    add({"norepro"}, "set norepro");
    add({"unhold", "query", "confirm", "review", "stats"}, nullptr);
    add({"hello"}, "get hello");
    add({"goodbye"}, "get goodbye");
    add({"owner", "request", "error"}, nullptr);
    add({"admin"}, "error");
    return words;
  }();
  return kWords;
}

// Priorities by address type; every other type in the map gives "5".
const std::map<std::string, std::string> kPriorities = {
    {"list", "1"},  {"unsubscribe-confirm", "3"}, {"request", "6"}, {"listserv", "6"},
    {"responder", "7"}, {"owner", "8"},           {"error", "9"}};

const char kFixedServerName[] = "tovel";

// The addresses every server answers whatever its e-mail name.
const std::vector<std::pair<const char*, const char*>> kServerAddressesBefore = {
    {"purge", "purge"}, {"unhold", "unhold"}, {"help", "help"},         {"info", "info"},
    {"which", "which"}, {"tovel-error", "error"}, {"tovel-admin", "error"}};
const std::vector<const char*> kListservNames = {"listserv", "listproc", "majordomo", "listserver",
                                                "listserve", "procmail", "list",     "lists"};

// The three addresses that only incoming mail's parsers recognise, in the
// order they are tried, with the type and priority each gives.
struct special_address {
  SpecialAddress kind;
  const char* type;
  const char* priority;
};
const special_address kSpecialAddresses[] = {{SpecialAddress::Unsubscribe, "unsubscribe", "3"},
                                             {SpecialAddress::Purge, "purge", "3"},
                                             {SpecialAddress::Confirm, "confirm", "5"}};

// Enters the local part unless it is taken; a dropped claim writes its
// warning while tracing is on.
void claim(mapStringPairString& map, const std::string& local, const std::string& list, const std::string& type,
           const std::function<std::string()>& warning) {
  // emplace leaves an existing entry untouched, and this is what makes the first claim win.
  // Assigning through [] would turn the precedence round.
  if (map.emplace(local, std::make_pair(list, type)).second) return;
  // The warning comes as a function so that its text is put together only when it will be written;
  // a rebuild makes two claims for each pair of list and command word.
  if (debug_trace_is_on.load(std::memory_order_relaxed)) TOVEL_TRACE(warning());
}

// The empty list name marks an address that belongs to the server and to no list.
void claim_server_address(mapStringPairString& map, const std::string& local, const std::string& type) {
  claim(map, local, "", type, [&] { return "Note: '" + local + "' Command@ address has been overridden"; });
}

// Used for the e-mail name and its numbered forms. The note shows only the name, so a dropped
// claim for "tovel-3" is traced as "tovel".
void claim_brand_address(mapStringPairString& map, const std::string& name, const std::string& local) {
  claim(map, local, "", "listserv", [&] { return "Note: " + name + " Command@ address has been overridden"; });
}

std::string priority_of(const std::string& local, const std::string& type) {
  if (type == "listserv") {
    // {name}-N: the digit is the priority, a 0 or a non-digit counting as none.
    if (local.size() >= 3 && local.find('-') == local.size() - 2) {
      const std::string digit = UnpadNumber(local.substr(local.size() - 1));
      if (digit != "0") return digit;
    }
    return "6";
  }
  auto entry = kPriorities.find(type);
  return entry != kPriorities.end() ? entry->second : "5";
}

}  // namespace

tovel_result tovel_Cache::refreshListSiteLookup() {
  tovel_Sites sites;
  tovel_StringList site_names;
  semaphore_lock guard(bank_lock(&S::ListSiteLookupLock));
  // Cleared before the sites are read, so that a failure leaves an empty map and not the sites of
  // an earlier load. Readers wait on the lock until the rebuild is over.
  ListSiteLookupMap.clear();
  if (sites.fetchAllNames(site_names) != tovel_success) return tovel_failure;
  tovel_Lists lists;
  for (const std::string& site : site_names) {
    tovel_StringList names;
    // A site whose lists cannot be fetched is passed over, and the lists of the other sites still
    // get in.
    if (lists.getAllSite(site, names) != tovel_success) continue;
    // If two sites give the same lowered list name, the site that comes later in site_names
    // replaces the earlier one.
    for (const std::string& name : names) ListSiteLookupMap[ToLowerCase(name)] = site;
  }
  return tovel_success;
}

tovel_result tovel_Cache::ListSiteLookup(const std::string& list, std::string& site) {
  semaphore_lock guard(bank_lock(&S::ListSiteLookupLock));
  auto entry = ListSiteLookupMap.find(list);
  if (entry == ListSiteLookupMap.end()) {
    site.clear();
    return tovel_failure;
  }
  site = entry->second;
  return tovel_success;
}

tovel_result tovel_Cache::isValidListName(const std::string& name) {
  if (name.empty()) return tovel_failure;
  // The map's keys are lowered when it is filled, so the name must be lowered in the same way to
  // match.
  const std::string lowered = ToLowerCase(name);
  semaphore_lock guard(bank_lock(&S::ListSiteLookupLock));
  const bool found = ListSiteLookupMap.count(lowered) != 0;
  TOVEL_TRACE(std::string(found ? "In list of lists, we found '" : "In list of lists, we did not find '") +
              lowered + "'");
  return found ? tovel_success : tovel_failure;
}

// Both locks are held to the end, so CommandAddressLookup waits and cannot see addresses that
// NoAddress is still to remove. ListSiteLookupMap must be up to date by now, as it is only read
// here.
tovel_result tovel_Cache::refreshCommandAddresses() {
  semaphore_lock addresses_guard(bank_lock(&S::CommandAddressesLock));
  semaphore_lock lists_guard(bank_lock(&S::ListSiteLookupLock));
  const std::map<std::string, std::string>& words = list_command_words();
  mapStringPairString& map = CommandAddresses;
  map.clear();

  // A list's command forms are claimed before the next list's own name. With the lists "sales" and
  // "sales-owner", "sales" comes first and takes "sales-owner" as its owner address; the second
  // list's claim to its own name is then dropped.
  for (const auto& list_and_site : ListSiteLookupMap) {
    const std::string& list = list_and_site.first;
    claim(map, list, list, "list",
          [&] { return "Warning: list address: '" + list + " address has been overridden."; });
    // Both orders of name and word get the same type: for the list "sales" and the word "join",
    // "sales-join" and "join-sales" are both "subscribe".
    for (const auto& word_and_type : words) {
      const std::string& word = word_and_type.first;
      const std::string& type = word_and_type.second;
      claim(map, list + "-" + word, list, type, [&] {
        return "Warning: '" + list + "-" + word + "' Listname-Command@ address has been overridden.";
      });
      claim(map, word + "-" + list, list, type, [&] {
        return "Warning: '" + word + "-" + list + "' Command-Listname@ address has been overridden.";
      });
    }
  }

  mapStringString responders;
  // If the responders cannot be fetched, the rebuild goes on without them.
  if (tovel_Respond().fetchAllRespond(responders) == tovel_success) {
    for (const auto& [id, address] : responders) {
      const std::string lowered = ToLowerCase(address);
      // A responder has no list, so its own lowered address stands in the list field;
      // CommandAddressLookup hands it back there together with the type "responder".
      claim(map, lowered, lowered, "responder",
            [&] { return "Note: autoresponder '" + lowered + "' address has been overridden."; });
    }
  }

  const std::string& configured = Brand::getEmailName();
  const std::string& name = Brand::getEmailNameLC();
  // The server's addresses come after lists and responders, so a list named "help" keeps that
  // local part.
  for (const auto& [local, type] : kServerAddressesBefore) claim_server_address(map, local, type);
  // When the e-mail name is "tovel" this repeats an entry of the table above with the same type,
  // so the dropped claim changes nothing but the trace. The same goes for the "-confirm" form
  // below.
  claim_server_address(map, name + "-admin", "error");
  claim_server_address(map, "postmaster", "error");
  claim_server_address(map, "tovel-confirm", "confirm");
  claim_server_address(map, name + "-confirm", "confirm");
  claim_server_address(map, "tovel-confirmation", "confirm");
  claim_server_address(map, "unsubscribe-confirm", "unsubscribe-confirm");
  // Compares the name as configured, not lowered. For "Tovel" the fixed name is claimed here and
  // the brand claim of "tovel" below is dropped; both carry the type "listserv", so the result is
  // the same.
  if (configured != kFixedServerName) claim_server_address(map, kFixedServerName, "listserv");
  TOVEL_TRACE("Brand email address: '" + configured + "'");
  claim_brand_address(map, name, name);
  // Starts at 1 because priority_of counts a 0 as no priority. For the name "tovel" this claims
  // "tovel-1" to "tovel-9", whose last digit priority_of reads back.
  for (char digit = '1'; digit <= '9'; ++digit) claim_brand_address(map, name, name + "-" + digit);
  for (const char* local : kListservNames) claim_server_address(map, local, "listserv");

  // Has to come after all the claims: an erasure made earlier could be undone by a later claim. A
  // claim that lost to a removed entry is not revived, so the local part goes unanswered.
  // ConfigValue takes ConfigCacheLock as the third lock held here.
  const std::string removed = ConfigValue(str.config.NoAddress, "");
  if (!removed.empty()) {
    deqString lines;
    SplitCRLF(false, removed, lines, false);
    for (const std::string& line : lines) map.erase(ToLowerCase(line));
  }
  return tovel_success;
}

tovel_result tovel_Cache::CommandAddressLookup(const std::string& address, std::string& list, std::string& type,
                                               std::string& priority) {
  semaphore_lock guard(bank_lock(&S::CommandAddressesLock));
  // Set before the search so that a failed lookup still leaves a usable priority.
  priority = "5";
  std::string text = ToLowerCase(address);
  Trim(text);
  deqString pieces;
  Split('@', false, text, pieces);
  // An address may yield no pieces, and front() needs one. Only the first piece, the local part,
  // is looked up; the domain has no influence on a match in the map.
  if (!pieces.empty()) {
    auto entry = CommandAddresses.find(pieces.front());
    if (entry != CommandAddresses.end()) {
      list = entry->second.first;
      type = entry->second.second;
      priority = priority_of(pieces.front(), type);
      return tovel_success;
    }
  }
  // Reached only when the map has no entry, so a claimed local part takes precedence over these
  // forms. The parsers get the whole lowered and trimmed text, not just the local part.
  for (const special_address& special : kSpecialAddresses) {
    if (!IsSpecialAddress(special.kind, text, list)) continue;
    type = special.type;
    priority = special.priority;
    return tovel_success;
  }
  // The parsers above were handed `list`, and both texts may hold values from the caller's earlier
  // use; clearing them keeps a failure from looking like a match.
  list.clear();
  type.clear();
  return tovel_failure;
}
