// The administrator's notice is an e-mail; until outgoing mail exists it is
// reported as not sent rather than pretending success.
#include <string>

#include "foundation/debug.h"

tovel_result tovel_send_admin_notice(const std::string&) { return tovel_failure; }
