// The steps that the senders of server-generated messages share: the header
// lines, the envelope senders, the refusal of addresses that could break a
// header or an SMTP command, the site of a message and its dispatch. Private
// to outgoing mail.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "foundation/result.h"

class tovel_OutMail;

// The Message-Id of a message without a member: "<" + upper-case e-mail name
// + "0-" + seconds since 1970 + "--" + thread id + "-" + from + ">".
std::string OwnMessageId(const std::string& from);
// "From: " (or another header name) by the display-name rule: an empty name
// shows the product name, a single blank shows the bare address.
std::string AddressLine(const std::string& header, const std::string& address, const std::string& name);
// The lines after the Message-Id line, joined by "\n", none at the end:
// X-type, From, Reply-To, To, Subject, Date and the extra lines when given.
std::string ServerHeaderLines(const std::string& type, const std::string& from, const std::string& from_name,
                              const std::string& reply_to, const std::string& reply_to_name, const std::string& to,
                              const std::string& subject, const std::string& extra);
// MemberBounceAddress (server_messages.h) for the list part "message".
std::string MessageBounceAddress(const std::string& id_or_tag, const std::string& domain);
// True (notification and notice line written) when one of the named
// addresses holds a control character; the message must then not be made.
bool RefusesAddresses(const std::string& type,
                      std::initializer_list<std::pair<const char*, const std::string*>> addresses);
// The site of the list (cache), or without a list the first site's name; "" when none.
std::string SiteNameForMessage(const std::string& list);
// Sends the composed message from memory or stores its row now (see
// send_message.h); while an incoming row is processed it is always stored.
// Failure when the row could not be stored.
tovel_result DispatchServerMessage(std::unique_ptr<tovel_OutMail> message, bool try_once);
// Stores the message's row; failure, with a notification, when it was refused.
tovel_result StoreServerMessage(tovel_OutMail& message);
