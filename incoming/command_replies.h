// What several commands answer in the same way. A refusal: one reply part
// with the subject "Re: your command request" and one transcript line.
// Stored documents that commands mail on their own (the list's welcome and
// farewell, a document fetched by title): the copy that best suits the
// recipient's address, sent merged for one member with the document's own
// subject, body and extra header lines. The welcome and farewell come from
// the list row's Hello and Goodbye titles; an empty title names none.
#pragma once

#include <string>

#include "data/docs.h"
#include "foundation/result.h"

class tovel_OneIncoming;

// The copy of the titled document for the address; false when there is none
// (an empty title included).
bool FindDocumentForAddress(const std::string& title, const std::string& address, tovel_Docs& document);

struct document_mailing {
  const char* type;      // message type of the header, "hello", "goodbye", "get-doc"
  std::string name;      // Reply-To and From display name; empty shows the product name
  const char* priority;
};

// Sends the document from the server's address of the message to one member;
// the answer is that of the send.
tovel_result MailDocumentToMember(tovel_OneIncoming& message, const tovel_Docs& document, const std::string& list,
                                  const std::string& member_id, const std::string& to,
                                  const document_mailing& how);

// Adds the refusal's reply part (to the address, under the label) and its
// transcript line; success, as every refused command answers.
tovel_result RefuseCommandRequest(tovel_OneIncoming& message, const std::string& list, const char* label,
                                  const std::string& to, const std::string& text, const std::string& transcript);
