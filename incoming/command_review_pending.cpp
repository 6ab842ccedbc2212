// Review, member approval, moderation and get by mail, not built yet.
#include "incoming/command_pending.h"
#include "incoming/one_incoming.h"

using I = tovel_OneIncoming;
using W = tovel_OneIncoming::Words;
using S = std::string;

tovel_result I::do_command_Review(const S& a, const S&, const S&, bool, ReviewTypes) {
  return NotAvailableCommand(*this, "review", a);
}
tovel_result I::do_command_Member(const S& a, const S&, const S&, const W&) {
  return NotAvailableCommand(*this, "member", a);
}
tovel_result I::do_command_Moderate(const S& a, const S&, const S&, const W&) {
  return NotAvailableCommand(*this, "moderate", a);
}
tovel_result I::do_command_Get(const S& a, const S&, const S&, const W&) { return NotAvailableCommand(*this, "get", a); }
