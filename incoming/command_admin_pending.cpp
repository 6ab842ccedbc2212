// The administrators' add, del and purge by mail, and search, not built yet.
#include "incoming/command_pending.h"
#include "incoming/one_incoming.h"

using I = tovel_OneIncoming;
using W = tovel_OneIncoming::Words;
using S = std::string;

tovel_result I::do_command_Add(const S&, const W&, const S& admin) { return NotAvailableCommand(*this, "add", admin); }
tovel_result I::do_command_Del(const W&, const S&, const S& admin) { return NotAvailableCommand(*this, "del", admin); }
tovel_result I::do_command_Purge(const S& a, const S&, const W&) { return NotAvailableCommand(*this, "purge", a); }
tovel_result I::do_command_Search(const S& a, const S&, const S&, const W&) {
  return NotAvailableCommand(*this, "search", a);
}
