// What the steps of the posting pipeline share for their replies.
#pragma once

#include <string>

class tovel_InMail;
class tovel_Members;
class tovel_OneIncoming;

// The server address of the message: the e-mail name at its mail domain.
std::string ServerAddress(tovel_OneIncoming& message);
// The posting as a refusal returns it: its header block, a blank line, its body.
std::string ReturnedPosting(const tovel_InMail& in);
// The member id a reply to the poster is merged for: "0" for a poster found
// by display name alone, who must never receive that member's addresses.
std::string PosterMemberId(const tovel_OneIncoming& message, const tovel_Members& member);
// One reply of the pipeline to the poster: empty display names, no extra
// headers, priority "7"; a failed send writes its assertion line.
void SendPostingReply(tovel_OneIncoming& message, const std::string& type, const std::string& member_id,
                      const std::string& reply_to, const std::string& from, const std::string& to,
                      const std::string& subject, const std::string& body);
