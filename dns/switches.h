// Console switch of the DNS resolver, set by the option displaydns before any
// thread runs and read without a lock afterwards.
#pragma once

#include <atomic>

extern std::atomic<bool> display_dns_debug_info;
