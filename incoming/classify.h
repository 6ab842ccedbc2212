// Texts the classification shares with the posting checks: the notice that
// tells a sender why a message carrying this server's member-id trace was
// refused, and the ending every refusal notice quotes the message with.
#pragma once

#include <string>

enum class trace_notice_for { command_address, list_posting, responder };

// The whole notice text up to (and including) the line that introduces the
// quoted message; the caller appends HdrAll + "\n\n" + Body.
std::string TraceNoticeText(trace_notice_for target);

// "For your convenience, the message is question in reproduced below:\n\n":
// the line is as senders have always received it, mistake included.
extern const char* const kQuotedMessageIntroduction;

class tovel_OneIncoming;

// One "Message rejected" notice of the type to the envelope sender, Reply-To
// and From the admin address; the received message (HdrAll, a blank line,
// Body) follows the text.
void SendRejectionNotice(tovel_OneIncoming& message, const std::string& type, const std::string& member_id,
                         const std::string& text);
