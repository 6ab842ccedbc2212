// The command addresses and the list-to-site map of the server cache. They
// are built from the lists, sites and auto-responder tables, which are not
// reachable yet: until then both refreshes leave their maps as they are and
// answer tovel_failure.
#include "data/cache.h"

tovel_result tovel_Cache::refreshListSiteLookup() { return tovel_failure; }

tovel_result tovel_Cache::refreshCommandAddresses() { return tovel_failure; }
