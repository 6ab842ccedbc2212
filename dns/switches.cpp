/*
 * Defines the process-wide atomic flag for DNS debug output, initially off.
 */
#include "dns/switches.h"

std::atomic<bool> display_dns_debug_info{false};
