// Bounce counting is not built yet: both forms say so and answer failure, so
// no caller takes a bounce for counted. The issue of the outgoing queue and
// send jobs replaces this file.
#include "foundation/debug.h"
#include "outgoing/bounces.h"

namespace {

tovel_result bounce_processing_not_available() {
  TOVEL_TRACE("Bounce processing is not available yet.");
  return tovel_failure;
}

}  // namespace

tovel_result ProcessMemberBounce(const std::string&, const std::string&, const std::string&, const std::string&,
                                 uint16_t) {
  return bounce_processing_not_available();
}

tovel_result ProcessMemberBounce(const deqString&, const mapStringString&, const std::string&, const std::string&,
                                 const std::string&, uint16_t) {
  return bounce_processing_not_available();
}
