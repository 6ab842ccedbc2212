// What the subscribe and unsubscribe commands share: the state of one call
// (the message, the acting address, the list its line named) with the texts
// both build, and the list programs that run around them
// (PgmSub1/PgmSub2, PgmUnsub1/PgmUnsub2). A message held in memory never runs
// one. A program may delete or rewrite the stored message, so the message is
// read again and re-classified after a before-program; the command line's
// list and the message's destination are kept through that, so that a program
// can neither move the command to another list nor make it lose its list.
#pragma once

#include <string>

#include "incoming/one_incoming.h"

// Called after every reply part the two commands add; tests make it throw to
// exercise the command guards. Null in a running server.
extern void (*MembershipReplyProbe)(const std::string& subject);

class membership_command {
 protected:
  membership_command(tovel_OneIncoming& message, const std::string& address, const std::string& list)
      : m(message), address(address), list(list) {}

  void line(const std::string& text) { m.AppendToInMailTransact(text); }
  // The server's address for this message.
  std::string server();
  // The received message as refusals quote it: header block, blank line, body.
  std::string received();
  // One reply part (subject and text) of the combined reply.
  void reply(const std::string& subject, const std::string& text);
  // A refusal: its transcript line, then its reply part.
  void refuse_with(const std::string& subject, const std::string& transcript, const std::string& text) {
    line(transcript);
    reply(subject, text);
  }
  // Whether a word of the line is the command word (or a synonym of it);
  // such words go, the others stay in `kept` in their order.
  static bool take_command_word(const tovel_OneIncoming::Words& words, const std::string& command,
                                tovel_OneIncoming::Words& kept);
  // The row of the line's list; a failure only writes assertion lines.
  void load_list(tovel_Lists& row);

  tovel_OneIncoming& m;
  const std::string address;
  // The list the command line named (the message's listName when it began).
  const std::string list;
};

// Runs the program (nothing when it is empty or the message is in memory),
// after writing the message's row so that the program sees it as it is, and
// writes "'<label>' extension was run properly." or "<label>' extension did
// not run properly." to the transcript.
void RunCommandListProgram(tovel_OneIncoming& message, const std::string& program, const std::string& label);

// The before-program: false when it deleted the message (deleted_line is then
// written and the command ends without a reply); true otherwise, with the
// message reloaded and re-classified and listName as it was.
bool RunCommandBeforeProgram(tovel_OneIncoming& message, const std::string& program, const std::string& label,
                             const std::string& deleted_line);
