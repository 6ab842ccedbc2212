// What the send jobs ask of incoming mail, behind a pointer that app/
// installs at start (InstallUpcalls, app/upcalls.cpp); still null when
// called, it stops the program and names itself. The entries are listed once
// (foundation/upcalls.h says how).
#pragma once

#include <string>

#include "foundation/result.h"
#include "foundation/upcalls.h"

#define TOVEL_OUTGOING_UPCALLS(X, arg)                                                        \
  /* One server message of type "owner" to each member of the list who                       \
     receives administrative mail (incoming/one_incoming.h). */                               \
  X(arg, SendToListOwners, tovel_result(const std::string& list, const std::string& reply_to, \
                                        const std::string& subject, const std::string& body))

struct tovel_OutgoingUpcalls {
  TOVEL_OUTGOING_UPCALLS(TOVEL_UPCALL_MEMBER, _)
};
extern tovel_OutgoingUpcalls OutgoingUpcalls;
