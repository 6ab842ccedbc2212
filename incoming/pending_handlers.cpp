// The handlers of incoming mail that are not built yet. Each records
// "<what> is not available yet." and answers failure, so the row is only
// counted and marked "done". Later work replaces these bodies.
#include "data/cache.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/semaphores.h"
#include "incoming/one_incoming.h"
#include "incoming/personal_addresses.h"

namespace {

tovel_result not_available(tovel_OneIncoming& message, const char* what) {
  message.AppendToInMailTransact(std::string(what) + " is not available yet.");
  return tovel_failure;
}

}  // namespace

tovel_result tovel_OneIncoming::process_owner() { return not_available(*this, "Owner mail processing"); }
tovel_result tovel_OneIncoming::process_confirm() {
  return not_available(*this, "Subscription confirmation processing");
}
tovel_result tovel_OneIncoming::process_unsubscribe_confirm() {
  return not_available(*this, "Unsubscribe confirmation processing");
}
tovel_result tovel_OneIncoming::process_responder() { return not_available(*this, "Auto-responder processing"); }
