// The server's own sender domain, and the sending of one server-generated
// message to many members, which the outgoing queue is not yet built to do.
// DetermineFromTovelAddress never fails: the list's site, else the address's
// domain, else the first site's, else a placeholder. sendTovelMessageToMultiple
// answers failure (the message is not sent) until outgoing mail provides it;
// a test may put its own send in SendToMultipleForTests.
#pragma once

#include <string>

#include "foundation/result.h"
#include "foundation/stringlists.h"

class tovel_InMail;

// The domain used when no site exists at all.
extern const char kPlaceholderMailDomain[];

std::string DetermineFromTovelAddress(const std::string& list, const std::string& address);

// What one message to many members carries.
struct TovelMessageToMultiple {
  const tovel_InMail* context;  // the merge context; none while the inmail queue is not built
  std::string list;
  std::string type;
  deqString members;
  std::string reply_to;
  std::string from;
  std::string subject;
  std::string body;
  std::string reply_to_name;
  std::string from_name;
  std::string headers;
  std::string priority;
};

tovel_result sendTovelMessageToMultiple(const tovel_InMail* context, const std::string& list,
                                        const std::string& type, const deqString& members,
                                        const std::string& reply_to, const std::string& from,
                                        const std::string& subject, const std::string& body,
                                        const std::string& reply_to_name, const std::string& from_name,
                                        const std::string& headers, const std::string& priority);

// When set, sendTovelMessageToMultiple hands the message here and answers its result.
extern tovel_result (*SendToMultipleForTests)(const TovelMessageToMultiple& message);
