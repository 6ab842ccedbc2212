#include "incoming/personal_addresses.h"

#include "data/address_check.h"
#include "data/cache.h"
#include "data/members.h"
#include "foundation/address.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"
#include "incoming/one_incoming.h"
#include "data/brand.h"

namespace {

// The word the parsers accept beside the known lists.
const char kMessagePart[] = "message";
const char kConfirmPart[] = "confirm";

bool is_known_list_part(const std::string& list) {
  if (list == kMessagePart || list == kConfirmPart) return true;
  return Cache != nullptr && Cache->isValidListName(list) == tovel_success;
}

// How many decimal digits stand at the start of the text from `from` on,
// counting at most `limit`. A sign is no digit: UnpadNumber alone would keep
// a "-" and skip a "+".
size_t leading_digits(const std::string& text, size_t from = 0, size_t limit = std::string::npos) {
  size_t end = from;
  while (end < text.size() && end - from < limit && text[end] >= '0' && text[end] <= '9') ++end;
  return end - from;
}

// Splits the id piece into its digits (unpadded) and the check after them.
void split_id_piece(const std::string& piece, std::string& id, std::string& check) {
  const size_t digits = leading_digits(piece);
  id = UnpadNumber(piece.substr(0, digits));
  check = piece.substr(digits);
}

// The id of a personal address when its check is right for the list part,
// else "". Also used for bounce addresses, which carry the check too.
std::string checked_id(const std::string& piece, const std::string& list) {
  std::string id, check;
  split_id_piece(piece, id, check);
  return PersonalAddressCheckMatches(list, id, check) ? id : "";
}

enum class short_id_report { notification, notice };

// The leave, purge and confirmation forms: one algorithm with its prefix.
bool is_personal_form(const std::string& address, const std::string& prefix, short_id_report report,
                      bool confirmation, std::string& member_id, std::string& list) {
  const std::string lowered = ToLowerCase(address);
  if (lowered.compare(0, prefix.size(), prefix) != 0) return false;
  std::string piece;
  if (!ExtractIDFromCommandAddress(lowered, piece, list)) return false;
  if (confirmation) tovel_assert(list == kConfirmPart);
  if (piece.size() <= 1) {
    if (report == short_id_report::notification)
      TOVEL_NOTIFY("Unable to correctly parse unsub address: " + address);
    else
      tovel_notice();
    return false;
  }
  member_id = checked_id(piece, list);
  return true;
}

// Where the digits of a trace start, or npos.
size_t trace_digits_at(bool in_body, const std::string& text) {
  const std::string upper_name = ToUpperCase(Brand::getEmailName());
  const std::string marker = (in_body ? "<" : "Message-Id: <") + upper_name + "-";
  const size_t found = text.find(marker);
  return found == std::string::npos ? found : found + marker.size();
}

}  // namespace

bool ExtractIDFromCommandAddress(const std::string& address, std::string& member_id, std::string& list) {
  std::string user;
  if (parseEmailAddressUserNameOnly(address, user) != tovel_success || user.size() <= 3) {
    tovel_notice();
    return false;
  }
  // A trailing "-" stands where the check belongs: the address parses, and
  // its id is cleared later because no check is "-".
  const bool trailing_dash = user.back() == '-';
  if (trailing_dash) user.pop_back();
  deqString pieces;
  Split('-', true, user, pieces);
  if (pieces.size() < 3) return false;
  if (trailing_dash) pieces.back() += "-";
  member_id = pieces.back();
  if (UnpadNumber(member_id.substr(0, leading_digits(member_id))) == "0") return false;
  pieces.pop_front();
  pieces.pop_back();
  Collapse2String(pieces, "-", list);
  return is_known_list_part(list);
}

bool IsBounceMail(const std::string& address, std::string& member_id, std::string& list) {
  const std::string lowered = ToLowerCase(address);
  if (lowered.compare(0, str.misc.bounce_prefix.size(), str.misc.bounce_prefix) != 0) return false;
  std::string piece;
  if (!ExtractIDFromCommandAddress(lowered, piece, list)) return false;
  member_id = checked_id(piece, list);
  return true;
}

bool IsUnsubMail(const std::string& address, std::string& member_id, std::string& list) {
  return is_personal_form(address, str.misc.leave_prefix, short_id_report::notification, false, member_id, list);
}

bool IsPurgeMail(const std::string& address, std::string& member_id, std::string& list) {
  return is_personal_form(address, str.misc.purge_prefix, short_id_report::notice, false, member_id, list);
}

bool IsConfirmMail(const std::string& address, std::string& member_id, std::string& list) {
  return is_personal_form(address, Brand::getEmailNameLC() + "-" + str.misc.confirm_prefix,
                          short_id_report::notice, true, member_id, list);
}

bool tovel_OneIncoming::ExtractMemberId(bool in_body, const std::string& text, std::string& member_id) {
  member_id.clear();
  const size_t digits = trace_digits_at(in_body, text);
  if (digits == std::string::npos) return false;
  member_id = UnpadNumber(text.substr(digits, leading_digits(text, digits, 30)));
  return true;
}

std::string MemberTraceCheck(bool in_body, const std::string& text) {
  const size_t digits = trace_digits_at(in_body, text);
  if (digits == std::string::npos) return "";
  const size_t at = digits + leading_digits(text, digits);
  size_t end = at;
  while (end < text.size() && end - at < kPersonalAddressCheckLength &&
         ((text[end] >= 'A' && text[end] <= 'Z') || (text[end] >= 'a' && text[end] <= 'z')))
    ++end;
  return text.substr(at, end - at);
}

bool MemberTraceIsChecked(const std::string& member_id, const std::string& check) {
  if (member_id.empty() || member_id == "0" || check.empty()) return false;
  tovel_Members member;
  member.setMemberID(member_id);
  if (member.retrieveFromMemberID() != tovel_success) return false;
  return PersonalAddressCheckMatches(member.getList(), member_id, check);
}
