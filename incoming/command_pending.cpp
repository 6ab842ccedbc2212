/*
 * Answers a command with one fixed sentence, put first in the transcript and then in the combined
 * reply, whose result the caller gets back.
 */
#include "incoming/command_pending.h"

#include "incoming/one_incoming.h"
#include "outgoing/brand.h"

void (*PendingCommandProbe)(const std::string& command) = nullptr;

tovel_result NotAvailableCommand(tovel_OneIncoming& message, const std::string& command, const std::string& to) {
  const std::string text = "The command '" + command + "' is not available in this version yet.";
  message.AppendToInMailTransact(text);
  const std::string server = Brand::getEmailAdminAt() + message.FromTovelAddress();
  tovel_result retval = message.AppendToResponse(message.listName, "not-available", "0", server, server, to,
                                                 "Re: your command request", text, "", "", false);
  // Runs last, so a probe that throws leaves both entries already added.
  if (PendingCommandProbe != nullptr) PendingCommandProbe(command);
  return retval;
}
