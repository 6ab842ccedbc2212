// The server's own sender domain, and one server-generated message to many
// members at once.
// DetermineFromTovelAddress never fails: the list's site, else the address's
// domain, else the first site's, else a placeholder.
// sendTovelMessageToMultiple composes one message whose recipients are the
// members' ids, merged per member at delivery, and always stores it as an
// outmail row; failure when the row was not stored, or when its From or
// Reply-To address holds a control character (nothing is stored then). A
// test may put its own send in SendToMultipleForTests.
#pragma once

#include <string>

#include "foundation/result.h"
#include "foundation/stringlists.h"

class tovel_InMail;

// The domain used when no site exists at all.
extern const char kPlaceholderMailDomain[];

std::string DetermineFromTovelAddress(const std::string& list, const std::string& address);

// A member's bounce address: "bounce-" + list part + "-" + the member id with
// its keyed check + "@" + domain. The list part is the list's name, or
// "message" for server messages. With the recipient tag
// "$subst('Recip.MemberIDChar')" for the id, each recipient's delivery fills
// in that member's id and check, so one outmail row serves every member.
// Without the check a bounce would name nobody.
std::string MemberBounceAddress(const std::string& list_part, const std::string& id_or_tag,
                                const std::string& domain);

// The Message-Id template, unmerged: "<" + E + "-" + member id and check tag
// + "-" + outmail id tag + "-" + "%Y.%m.%d-%H.%M.%S" +
// "--$subst('recip.poundemail')@$subst('site.domainname')>".
std::string DefaultMessageId();

// What one message to many members carries.
struct TovelMessageToMultiple {
  const tovel_InMail* context;  // the merge's incoming message; may be null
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

// context: the incoming message being handled, or null for none.
tovel_result sendTovelMessageToMultiple(const tovel_InMail* context, const std::string& list,
                                        const std::string& type, const deqString& members,
                                        const std::string& reply_to, const std::string& from,
                                        const std::string& subject, const std::string& body,
                                        const std::string& reply_to_name, const std::string& from_name,
                                        const std::string& headers, const std::string& priority);

// When set, sendTovelMessageToMultiple hands the message here and answers its result.
extern tovel_result (*SendToMultipleForTests)(const TovelMessageToMultiple& message);
