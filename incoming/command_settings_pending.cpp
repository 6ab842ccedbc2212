// A member's own settings and enquiries by mail, not built yet.
#include "incoming/command_pending.h"
#include "incoming/one_incoming.h"

using I = tovel_OneIncoming;
using W = tovel_OneIncoming::Words;
using S = std::string;

tovel_result I::do_command_Set(const S& a, const S&, const S&, const W&) { return NotAvailableCommand(*this, "set", a); }
tovel_result I::do_command_Query(const S& a, const S&, const S&, const W&) {
  return NotAvailableCommand(*this, "query", a);
}
tovel_result I::do_command_Unhold(const S& a) { return NotAvailableCommand(*this, "unhold", a); }
tovel_result I::do_command_Lists(const S& a) { return NotAvailableCommand(*this, "lists", a); }
tovel_result I::do_command_Which(const S& a, const S&, bool, const W&) { return NotAvailableCommand(*this, "which", a); }
tovel_result I::do_command_Send(const S& a, const S&, const S&, const W&) { return NotAvailableCommand(*this, "send", a); }

// Option words change nothing until they are built.
tovel_result I::DoCommandSetToOneMember(const W&, bool, tovel_Members&, S& summary, S&) {
  summary += " * Member options are not available yet.\n";
  AppendToInMailTransact("Member options are not available yet.");
  return tovel_failure;
}
