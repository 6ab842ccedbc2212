// The weekly catalogue mail: every list of the server, a short description of
// the server and the week's global throughput lines, mailed to the address of
// a list-directory service (configuration CatalogueAddress; empty sends
// nothing). The throughput text is emptied whether or not the mail goes out.
#include <array>

#include "data/cache.h"
#include "data/lists.h"
#include "foundation/debug.h"
#include "foundation/host.h"
#include "foundation/program_identity.h"
#include "outgoing/send_message.h"
#include "outgoing/server_messages.h"
#include "sched/fakeable_calls.h"
#include "sched/scheduler.h"

namespace {

constexpr char kCatalogueAddressKey[] = "CatalogueAddress";
constexpr char kCatalogueType[] = "global-catalogue";

using list_text = const std::string& (tovel_Lists::*)() const;

struct described_column {
  const char* label;
  list_text value;
};

// Shown only when the column is not empty.
const std::array<described_column, 10> kDescriptions = {{
    {"Short-description: ", &tovel_Lists::getDescShort},
    {"Long-description: ", &tovel_Lists::getDescLong},
    {"URL-logo: ", &tovel_Lists::getURLLogo},
    {"Comments: ", &tovel_Lists::getComments},
    {"Language-1: ", &tovel_Lists::getPrimLang},
    {"Language-2: ", &tovel_Lists::getSecLang},
    {"Sponsor: ", &tovel_Lists::getSponsOrg},
    {"Home-page: ", &tovel_Lists::getURLList},
    {"Keywords: ", &tovel_Lists::getKeywords},
    {"Security: ", &tovel_Lists::getSecurity},
}};

// Each says "yes" unless the list's logical column is "T".
const std::array<described_column, 5> kSwitches = {{
    {"Visitors: ", &tovel_Lists::getVisitors},
    {"Global: ", &tovel_Lists::getVisibGlobl},
    {"Archives: ", &tovel_Lists::getNoArchive},
    {"Archive-searching: ", &tovel_Lists::getNoSearch},
    {"Newsgroup: ", &tovel_Lists::getNoNNTP},
}};

std::string config_value(const char* key) { return Cache != nullptr ? Cache->ConfigValue(key, "") : ""; }

std::string catalogue_entry(const tovel_Lists& list) {
  const std::string domain = DetermineFromTovelAddress(list.getName(), "");
  std::string entry = "Name: " + list.getName() + "\nServer: " + domain + "\nTopic: " + list.getTopic() + "\n";
  for (const described_column& column : kDescriptions) {
    const std::string& value = (list.*column.value)();
    if (!value.empty()) entry += column.label + value + "\n";
  }
  for (const described_column& column : kSwitches)
    entry += std::string(column.label) + ((list.*column.value)() == "T" ? "no" : "yes") + "\n";
  if (list.getNoNNTP() != "T") entry += "Newsgroup-URL: news://" + domain + "/" + list.getName() + "\n";
  return entry + "---\n";
}

std::string catalogue_of_lists() {
  std::string catalogue = "[start]\n\n";
  tovel_Lists lists;
  tovel_StringList names;
  lists.getAllLists(names);
  for (const std::string& name : names) {
    tovel_Lists list;
    if (list.clear() != tovel_success || list.setName(name) != tovel_success)
      tovel_assertion_failed("aList.setName() == tovel_success", __FILE__, __LINE__);
    if (list.retrieveFromName() != tovel_success) continue;
    catalogue += catalogue_entry(list);
  }
  return catalogue + "\n[end]\n";
}

std::string server_block() {
  return "version: " + specific::ProgramVersion() + "\nip: " + tovel_Host::my_ip_address() +
         "\nhost: " + tovel_Host::my_host_name() + "\nUrl: " + config_value("Url") +
         "\nAdminEmail: " + config_value("AdminEmail") + "\n\n";
}

}  // namespace

std::string tovel_Scheduler::BuildCatalogueBody() {
  std::string body = catalogue_of_lists();
  body += "\n[mtrk start]\n" + SchedulerLinks.GetThroughputGlobal() + "\n[mtrk end]\n";
  SchedulerLinks.ClearThroughputGlobal();
  return server_block() + body;
}

void* tovel_Scheduler::RunSendGlobal(void*) {
  LowerToTaskLevel();
  if (config_value("autoemail") == "no") return nullptr;
  const std::string body = BuildCatalogueBody();
  const std::string address = config_value(kCatalogueAddressKey);
  // Without a directory address there is no recipient: nothing is sent.
  if (address.empty()) return nullptr;
  sendTovelMessage("", kCatalogueType, "0", address, address, address, "Global: " + tovel_Host::my_host_name(),
                   body, "", "", "", false, "7");
  return nullptr;
}
