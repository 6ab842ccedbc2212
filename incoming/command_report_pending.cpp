// The membership report by mail, not built yet.
#include "incoming/command_pending.h"
#include "incoming/one_incoming.h"

using I = tovel_OneIncoming;
using W = tovel_OneIncoming::Words;
using S = std::string;

tovel_result I::do_command_Report(const S& a, const S&, const W&) { return NotAvailableCommand(*this, "report", a); }
