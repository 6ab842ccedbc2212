// Command handlers that are not built yet. Each answers the sender with one
// reply part saying so and records the same line in the transcript, so that
// a command message is still answered in full; later work replaces these
// bodies one command at a time.
#include "incoming/one_incoming.h"
#include "outgoing/brand.h"

void (*PendingCommandProbe)(const std::string& command) = nullptr;

namespace {

tovel_result not_available_yet(tovel_OneIncoming& message, const std::string& command, const std::string& to) {
  const std::string text = "The command '" + command + "' is not available in this version yet.";
  message.AppendToInMailTransact(text);
  const std::string server = Brand::getEmailAdminAt() + message.FromTovelAddress();
  tovel_result retval = message.AppendToResponse(message.listName, "not-available", "0", server, server, to,
                                                 "Re: your command request", text, "", "", false);
  if (PendingCommandProbe != nullptr) PendingCommandProbe(command);
  return retval;
}

}  // namespace

using I = tovel_OneIncoming;
using W = tovel_OneIncoming::Words;
using S = std::string;

tovel_result I::do_command_Subscribe(const S& a, const S&, const S&, const W&) {
  return not_available_yet(*this, "subscribe", a);
}
tovel_result I::do_command_Unsubscribe(const S& a, const S&, const S&, const W&) {
  return not_available_yet(*this, "unsubscribe", a);
}
tovel_result I::do_command_Purge(const S& a, const S&, const W&) { return not_available_yet(*this, "purge", a); }
tovel_result I::do_command_Review(const S& a, const S&, const S&, bool, ReviewTypes) {
  return not_available_yet(*this, "review", a);
}
tovel_result I::do_command_Set(const S& a, const S&, const S&, const W&) { return not_available_yet(*this, "set", a); }
tovel_result I::do_command_Query(const S& a, const S&, const S&, const W&) {
  return not_available_yet(*this, "query", a);
}
tovel_result I::do_command_Get(const S& a, const S&, const S&, const W&) { return not_available_yet(*this, "get", a); }
tovel_result I::do_command_Lists(const S& a) { return not_available_yet(*this, "lists", a); }
tovel_result I::do_command_Unhold(const S& a) { return not_available_yet(*this, "unhold", a); }
tovel_result I::do_command_Which(const S& a, const S&, bool, const W&) { return not_available_yet(*this, "which", a); }
tovel_result I::do_command_Search(const S& a, const S&, const S&, const W&) {
  return not_available_yet(*this, "search", a);
}
tovel_result I::do_command_Send(const S& a, const S&, const S&, const W&) { return not_available_yet(*this, "send", a); }
tovel_result I::do_command_Add(const S&, const W&, const S& admin) { return not_available_yet(*this, "add", admin); }
tovel_result I::do_command_Del(const W&, const S&, const S& admin) { return not_available_yet(*this, "del", admin); }
tovel_result I::do_command_Report(const S& a, const S&, const W&) { return not_available_yet(*this, "report", a); }
tovel_result I::do_command_Member(const S& a, const S&, const S&, const W&) {
  return not_available_yet(*this, "member", a);
}
tovel_result I::do_command_Moderate(const S& a, const S&, const S&, const W&) {
  return not_available_yet(*this, "moderate", a);
}
