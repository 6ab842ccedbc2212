/*
 * Runs external programs around a membership command and supplies the reply, quoting and
 * word-filtering steps that such commands share. Both runners apply the same skip test, store the
 * row, start the program with the message id and note the outcome in the transcript. The
 * before-run then looks at the row again: a deletion ends the command, while anything else, a
 * failed run included, lets it continue on reloaded data. The class methods act on the live
 * message by reference, but keep the list given at construction.
 */
#include "incoming/membership_command.h"

#include "foundation/debug.h"
#include "incoming/extension.h"
#include "incoming/member_commands.h"
#include "data/brand.h"

void (*MembershipReplyProbe)(const std::string& subject) = nullptr;

namespace {

bool skipped(const tovel_OneIncoming& message, const std::string& program) {
  return message.inMemory || program.empty();
}

// The program reads the row by its id: it gets the message as the server
// holds it now (secrets masked, the transcript so far), and a reload after
// it loses nothing.
bool run_program(tovel_OneIncoming& message, const std::string& program) {
  message.inMail.updateDatabase();
  int status = 0;
  if (RunInMailExtension(program, message.inMail.getMessageID(), status) == tovel_success) return true;
  TOVEL_TRACE("External program: " + program + " failed to properly execute.");
  return false;
}

void transcribe(tovel_OneIncoming& message, const std::string& label, bool ran) {
  message.AppendToInMailTransact(ran ? "'" + label + "' extension was run properly."
                                     : label + "' extension did not run properly.");
}

}  // namespace

void RunCommandListProgram(tovel_OneIncoming& message, const std::string& program, const std::string& label) {
  if (skipped(message, program)) return;
  transcribe(message, label, run_program(message, program));
}

bool RunCommandBeforeProgram(tovel_OneIncoming& message, const std::string& program, const std::string& label,
                             const std::string& deleted_line) {
  // Nothing ran, so the record in memory is still current and needs no reload.
  if (skipped(message, program)) return true;
  const bool ran = run_program(message, program);
  tovel_InMail& row = message.inMail;
  // Tested before the reload, which asserts that the row can still be read.
  if (row.IsThisMailDeleted() == tovel_yes) {
    transcribe(message, label, ran);
    message.AppendToInMailTransact(deleted_line);
    return false;
  }
  tovel_assert(row.getMessageID().size() > 0);
  const tovel_result reloaded = row.retrieveFromMessageID();
  tovel_assert(reloaded == tovel_success);
  // Re-classifying refreshes the To parts and the stored list; the command
  // goes on with the list its line named and the interpreter keeps its mode.
  const std::string list = message.listName;
  const tovel_OneIncoming::MessageDestination destination = message.destination;
  message.GetInfoForInMail();
  message.listName = list;
  message.destination = destination;
  // Written after the reload, which refills the record from the stored row; a line added earlier
  // could be lost.
  transcribe(message, label, ran);
  return true;
}

// Follows the message's current listName, not the list field, so it depends on listName being put
// back after a before-program.
std::string membership_command::server() { return Brand::getEmailNameAt() + m.FromTovelAddress(); }

std::string membership_command::received() { return m.inMail.getHdrAll() + "\n\n" + m.inMail.getBody(); }

void membership_command::reply(const std::string& subject, const std::string& text) {
  const std::string from = server();
  const tovel_result retval =
      m.AppendToResponse(list, "membership", "0", from, from, address, subject, text, "", "", false);
  tovel_assert(retval == tovel_success);
  // The part is already appended here, so a probe that throws does not take it back.
  if (MembershipReplyProbe != nullptr) MembershipReplyProbe(subject);
}

void membership_command::load_list(tovel_Lists& row) {
  tovel_result retval = row.setName(list);
  tovel_assert(retval == tovel_success);
  retval = row.retrieveFromName();
  tovel_assert(retval == tovel_success);
}

// Removes every match, not just the first: for words x, c, y, c, where c's canonical form equals
// command, kept gains x, y and the result is true. kept is appended to, never cleared.
bool membership_command::take_command_word(const tovel_OneIncoming::Words& words, const std::string& command,
                                           tovel_OneIncoming::Words& kept) {
  bool found = false;
  for (const std::string& word : words) {
    std::string canonical;
    if (CanonicalCommandWord(word, canonical) && canonical == command)
      found = true;
    else
      kept.push_back(word);
  }
  return found;
}
