// Checks and moderation of postings that later work builds. Until then each
// records that it is not available yet. The content and limit checks pass;
// the posting password and moderation hold the posting back instead, since
// passing them would send out what the list owner asked to be stopped.
#include <string>

#include "data/lists.h"
#include "foundation/conversions.h"
#include "incoming/one_incoming.h"

namespace {

void not_available_yet(tovel_OneIncoming& message, const char* method) {
  message.AppendToInMailTransact(std::string(method) + " is not available yet.");
}

}  // namespace

tovel_result tovel_OneIncoming::process_list_regex_checks(tovel_Members&, const std::string&, bool&) {
  not_available_yet(*this, "process_list_regex_checks");
  return tovel_success;
}

tovel_result tovel_OneIncoming::process_list_max_per_day(tovel_Members&, tovel_Lists&, const std::string&, bool&) {
  not_available_yet(*this, "process_list_max_per_day");
  return tovel_success;
}

tovel_result tovel_OneIncoming::process_list_check_for_blank_body(tovel_Members&, tovel_Lists&, const std::string&,
                                                                  bool&) {
  not_available_yet(*this, "process_list_check_for_blank_body");
  return tovel_success;
}

tovel_result tovel_OneIncoming::process_list_check_for_max_messages_per_user(tovel_Members&, tovel_Lists&,
                                                                             const std::string&, bool&) {
  not_available_yet(*this, "process_list_check_for_max_messages_per_user");
  return tovel_success;
}

tovel_result tovel_OneIncoming::process_list_check_for_max_quoting(tovel_Members&, tovel_Lists&, const std::string&,
                                                                   bool&) {
  not_available_yet(*this, "process_list_check_for_max_quoting");
  return tovel_success;
}

// A list that asks for a posting password holds every posting back: nothing
// is queued and no reply is sent until the check exists.
tovel_result tovel_OneIncoming::process_list_check_for_posting_pass(tovel_Members&, tovel_Lists& list,
                                                                    const std::string&, const std::string&,
                                                                    bool& rejected) {
  not_available_yet(*this, "process_list_check_for_posting_pass");
  if (String2ULong(list.getPostPass()) != 0) rejected = true;
  return tovel_success;
}

tovel_result tovel_OneIncoming::process_list_check_crossposting(tovel_Members&, tovel_Lists&, const std::string&,
                                                                deqString&, bool&) {
  not_available_yet(*this, "process_list_check_crossposting");
  return tovel_success;
}

// Held back: not queued, acknowledged, archived or logged.
tovel_result tovel_OneIncoming::process_list_moderate_this_message(tovel_Members&, tovel_Sites&, tovel_OutMail&,
                                                                   tovel_Lists&) {
  AppendToInMailTransact("Moderation of postings is not available yet; posting held back.");
  return tovel_success;
}
