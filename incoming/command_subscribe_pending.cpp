// Subscribe and unsubscribe by mail, not built yet.
#include "incoming/command_pending.h"
#include "incoming/one_incoming.h"

using I = tovel_OneIncoming;
using W = tovel_OneIncoming::Words;
using S = std::string;

// Just the address is passed on, with the command's name; name, list and option words are ignored,
// and NotAvailableCommand supplies the result.
tovel_result I::do_command_Subscribe(const S& a, const S&, const S&, const W&) {
  return NotAvailableCommand(*this, "subscribe", a);
}
tovel_result I::do_command_Unsubscribe(const S& a, const S&, const S&, const W&) {
  return NotAvailableCommand(*this, "unsubscribe", a);
}
