/*
 * Start-up is a chain in which later steps rely on earlier ones, and the destructor takes it down
 * in an order of its own. The platform set-up runs between the early and the late singletons, and
 * File_system, one of the late ones, must know the program path before the configuration file is
 * loaded and the database opened. At shutdown the WCP server and the UDP socket pile are dealt
 * with before the check for leftover network objects, and the database is closed before the
 * singletons go.
 */
#include "app/init.h"

#include <iostream>
#include <vector>

#include "db/table.h"
#include "dns/dns_setup.h"
#include "dns/udp_socket.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/conversions.h"
#include "db/filesystem.h"
#include "foundation/global.h"
#include "foundation/host.h"
#include "foundation/mailfilters.h"
#include "foundation/platform.h"
#include "foundation/program_identity.h"
#include "foundation/stringlists.h"
#include "foundation/vocab.h"
#include "net/connection_receiver.h"
#include "wcp/wcp_server.h"

namespace {

// The constant false lets a step of init() report its failure and leave in a single return
// statement.
bool fail_with(const std::string& message) {
  DisplayMessage(message);
  PressEnterToContinue();
  return false;
}

}  // namespace

void WarnAboutHostName() {
  // The machine's own address as its name resolves, before any fallback.
  std::vector<uint32_t> addresses = HostAddresses();
  if (addresses.empty() || IPLong2String(addresses.front()) != "127.0.0.1") return;
  DisplayMessage(
      "Your hostname configuration is currently invalid.\n"
      "Your host name must correspond to the reverse DNS lookup of this machine's IP address.\n"
      "For example, if this machine's IP address is 192.0.2.10, then\n\n"
      "  nslookup 192.0.2.10\n\n"
      "might answer:\n\n"
      "  Name:    lists.example.com\n"
      "  Address: 192.0.2.10\n\n"
      "and then the command\n\n"
      "  hostname lists.example.com\n\n"
      "sets the matching host name. To find this machine's IP address, type: ifconfig -a\n");
}

// Our platform layer needs no toolkit start-up of its own.
bool tovel_Init::init_objectspace() { return true; }
bool tovel_Init::deinit_objectspace() { return true; }

bool tovel_Init::init(const std::string& program_path) {
  if (!init_objectspace()) {
    std::cout << "Toolkit initialization failure.\n";
    PressEnterToContinue();
    return false;
  }
  CreateEarlySingletons();
  SetShouldDisplayDebugMessages(false);
  if (!PlatformSpecificInitialize())
    return fail_with("Platform specific initialization failed. Please contact tech support.");
  if (!PlatformSpecificStartup()) {
    std::cout << "Platform specific initialization failed." << std::endl;
    PressEnterToContinue();
    return false;
  }
  CreateLateSingletons();
  if (File_system->init(program_path) != tovel_success)
    return fail_with("File system initialization failed. Please contact tech support.");
  tvl_WcpServer::initWcp();
  // A configuration file that cannot be loaded is only traced and start-up goes on, whereas a file
  // system or database failure ends it.
  if (!Global->LoadCFGFile())
    TOVEL_TRACE("A problem occurred reading the configuration file: " + File_system->config_script_path);
  if (tovel_Table::init_database(DatabaseTypeDefault) != tovel_success) {
    // The result of fail_with is dropped here because tovel_notice() still has to run before the
    // return.
    fail_with("Database initialization failed. Please contact tech support.");
    tovel_notice();
    return false;
  }
  tovel_Regex::InitRegexp();
  return true;
}

// Nothing here asks how far init() came. main deletes the object only after init() has succeeded
// and the command has run; after a failed init() it returns without deleting it.
tovel_Init::~tovel_Init() {
  TOVEL_TRACE("Tovel_Init starting shut down");
  PlatformSpecificTovelServerShutdown();
  tvl_WcpServer::exitWcp();
  nb_udp_socket::EmptyUdpSocketPile();
  AssertNetworkObjectsGone();
  if (!PlatformSpecificShutdown()) tovel_notice();
  // The count is taken before exit_database, so a table object that outlived its user shows up
  // while the database is still open.
  tovel_assert(tovel_Table::GetTableCount() == 0);
  if (tovel_Table::exit_database(DatabaseTypeDefault) != tovel_success) tovel_notice();
  TOVEL_TRACE("Tovel_Init finishing shut down");
  // The closing trace is written above this call, while the singletons still exist.
  DeleteSingletons();
  bool retval = PlatformSpecificDeInitialize();
  tovel_assert(retval == true);
  deinit_objectspace();
}

tovel_result tovel_Init::Dns_Init() { return DnsSetUpFromConfiguration(); }
