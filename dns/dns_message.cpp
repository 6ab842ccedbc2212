/*
 * Turns lookups into DNS query packets and reply packets into typed records. For a query, a
 * tovel_dns_question joins a wire-form name with type and class, and tovel_dns_message puts the
 * header with its flag word in front. For a reply, storeMessage takes the bytes and parseMessage
 * walks them with one moving position, through the header, the question and then record after
 * record into the queues. Both directions share message_ and the flag word, and the has_ and set_
 * markers record which steps have been done, so setters come before build calls, and build or
 * store calls before the getters or the parse.
 */
#include "dns/dns_message.h"

#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/stringlists.h"
#include "foundation/textlayout.h"

namespace {

constexpr size_t kHeaderSize = 12;
// Counts length bytes and the final zero byte too, so the decoded text has at most 253 characters.
constexpr size_t kLongestName = 255;
constexpr size_t kLongestLabel = 63;
constexpr size_t kUdpLimit = 512;
constexpr uint16_t kClassInternet = 1;
// Kept out of the query types because SOA is only recognised in replies, where its data is stepped
// over; set_query_type does not accept it.
constexpr uint16_t kTypeSOA = 6;

// The caller must have checked that at + 1 lies inside s. The casts keep bytes from 0x80 up from
// turning into negative numbers where char is signed.
uint16_t read16(const std::string& s, size_t at) {
  return BuildUShortFrom2Char(static_cast<unsigned char>(s[at]), static_cast<unsigned char>(s[at + 1]));
}

uint32_t read32(const std::string& s, size_t at) {
  return BuildULongFrom4Char(static_cast<unsigned char>(s[at]), static_cast<unsigned char>(s[at + 1]),
                             static_cast<unsigned char>(s[at + 2]), static_cast<unsigned char>(s[at + 3]));
}

// Stores the part and its marker; a value outside the enumeration is kept all
// the same after the assertion line that names the accepted values.
template <typename E>
void store_part(E& part, uint8_t& marker, E value, unsigned highest, const char* accepted) {
  if (static_cast<unsigned>(value) > highest) tovel_assertion_failed(accepted, __FILE__, __LINE__);
  part = value;
  marker = 1;
}

void bad_entry(const std::string& partial, const std::string& packet) {
  // Both parts are written as hex because they hold raw packet bytes, which may be unprintable.
  TOVEL_TRACE("Bad DNS entry returned, partial domain: " + String2Hex(partial) +
              " complete DNS entry: " + String2Hex(packet));
}

}  // namespace

std::string QueryTypeToText(uint16_t type) {
  switch (type) {
    case query_type_A: return "A";
    case query_type_NS: return "NS";
    case query_type_CNAME: return "CNAME";
    case kTypeSOA: return "SOA";
    case query_type_PTR: return "PTR";
    case query_type_MX: return "MX";
    case query_type_ANY: return "ANY";
    default: tovel_notice(); return "UNKNOWN";
  }
}

bool String2DnsDomainName(const std::string& text, std::string& wire) {
  wire.clear();
  if (text.empty() || text.find('.') == std::string::npos) return false;
  deqString pieces;
  Split('.', false, text, pieces);
  // Only dots were given. A single "." is the root and becomes one zero byte, while ".." is
  // refused.
  if (pieces.empty()) {
    if (text != ".") return false;
    wire.push_back('\0');
    return true;
  }
  for (const std::string& piece : pieces) {
    if (piece.size() > kLongestLabel) {
      wire.clear();
      return false;
    }
    // A length byte precedes each label, so "mail.example.com" becomes 4 mail 7 example 3 com 0,
    // 18 bytes in all. The 63-byte limit above keeps the two top bits of the length clear; on the
    // wire those bits mark a pointer.
    wire.push_back(static_cast<char>(piece.size()));
    wire += piece;
  }
  wire.push_back('\0');
  return true;
}

// Works in two passes: the first copies the name's bytes into one run without pointers, the second
// cuts that run into labels and joins them with dots. The whole packet is needed, not just one
// record, because a pointer may lead to any earlier position.
bool DnsDomainName2String(const std::string& packet, size_t start, std::string& name, size_t& next) {
  name.clear();
  const size_t length = packet.size();
  if (start < length && packet[start] == '\0') {
    name = ".";
    next = start + 1;
    return true;
  }
  // Gathering: follow pointers, strictly backwards, so every pointer lowers the
  // position and the 255-byte limit bounds the bytes between pointers.
  std::string gathered;
  bool met_pointer = false;
  size_t p = start;
  for (;;) {
    if (p >= length) return false;
    const auto byte = static_cast<unsigned char>(packet[p]);
    if (byte >= 0xC0) {
      if (p + 1 >= length) return false;
      // The low six bits of the first byte and all of the second form an offset from the start of
      // the packet: the bytes C0 0C give 12, the position right after the header, where the
      // question's name begins.
      const size_t target = (static_cast<size_t>(byte & 0x3F) << 8) | static_cast<unsigned char>(packet[p + 1]);
      // Only the first pointer ends the name as it lies at start. Later jumps happen elsewhere in
      // the packet and must not move next.
      if (!met_pointer) {
        next = p + 2;
        met_pointer = true;
      }
      if (target >= p) return false;
      p = target;
      continue;
    }
    gathered.push_back(static_cast<char>(byte));
    // This also ends loops. A name may run forward from a target to the same pointer again, but
    // each such round gathers at least one byte, so the limit is reached.
    if (gathered.size() > kLongestName) return false;
    if (byte == 0) {
      if (!met_pointer) next = p + 1;
      break;
    }
    ++p;
  }
  // Splitting the gathered bytes into labels.
  std::string dotted;
  size_t q = 0;
  for (;;) {
    const auto label = static_cast<unsigned char>(gathered[q]);
    if (label == 0) break;
    // The label must be followed by at least one more gathered byte, which keeps gathered[q] in
    // range on the next round. For 3 www 0 the size is 5 and 3 + 0 + 1 = 4 passes; a length of 4
    // there would fail.
    if ((label & 0xC0) != 0 || label + q + 1 >= gathered.size()) {
      bad_entry(dotted, packet);
      return false;
    }
    dotted.append(gathered, q + 1, label);
    dotted.push_back('.');
    q += label + 1;
  }
  // Each label adds at least two characters, so a short text here means an empty one: a pointer
  // led straight to a zero byte. The root is accepted only in its direct form, at the top.
  if (dotted.size() <= 1) return false;
  dotted.pop_back();
  name = dotted;
  return true;
}

// ---- flags ----

void tovel_dns_flags::init() {
  // These are starting values only. The set_ markers stay 0, so a builder still has to call all
  // seven setters before buildFlag.
  this_flag_QR = query;
  this_flag_opcode = standard_query;
  this_flag_AA = is_authoritative;
  this_flag_TC = is_not_truncated;
  this_flag_RD = recursion_is_desired;
  this_flag_RA = recursion_not_available;
  this_flag_rcode = no_error;
  flags_word_ = 0;
  has_built_flag = has_stored_flag = 0;
  set_QR_ = set_opcode_ = set_AA_ = set_TC_ = set_RD_ = set_RA_ = set_rcode_ = 0;
}

tovel_result tovel_dns_flags::set_flag_QR(dns_flag_QR value) {
  store_part(this_flag_QR, set_QR_, value, 1, "QR is query (0) or response (1)");
  return tovel_success;
}
tovel_result tovel_dns_flags::set_flag_opcode(dns_flag_opcode value) {
  store_part(this_flag_opcode, set_opcode_, value, 2,
             "opcode is standard_query (0), inverse_query (1) or server_status (2)");
  return tovel_success;
}
tovel_result tovel_dns_flags::set_flag_AA(dns_flag_AA value) {
  store_part(this_flag_AA, set_AA_, value, 1, "AA is is_not_authoritative (0) or is_authoritative (1)");
  return tovel_success;
}
tovel_result tovel_dns_flags::set_flag_TC(dns_flag_TC value) {
  store_part(this_flag_TC, set_TC_, value, 1, "TC is is_not_truncated (0) or is_truncated (1)");
  return tovel_success;
}
tovel_result tovel_dns_flags::set_flag_RD(dns_flag_RD value) {
  store_part(this_flag_RD, set_RD_, value, 1, "RD is recursion_not_desired (0) or recursion_is_desired (1)");
  return tovel_success;
}
tovel_result tovel_dns_flags::set_flag_RA(dns_flag_RA value) {
  store_part(this_flag_RA, set_RA_, value, 1,
             "RA is recursion_not_available (0) or recursion_is_available (1)");
  return tovel_success;
}
tovel_result tovel_dns_flags::set_flag_rcode(dns_flag_rcode value) {
  store_part(this_flag_rcode, set_rcode_, value, 6, "rcode is 0 to 6 (no_error ... unknown_code_6)");
  return tovel_success;
}

bool tovel_dns_flags::has_set_all() const {
  return set_QR_ && set_opcode_ && set_AA_ && set_TC_ && set_RD_ && set_RA_ && set_rcode_;
}

// Packs the seven parts into the 16-bit header word. With only recursion_is_desired set and every
// other part 0, the result is 0x0100. Setters called later change the parts but not the word, so
// getFlag returns the old word until this runs again.
tovel_result tovel_dns_flags::buildFlag() {
  tovel_assert(has_set_all() == tovel_yes);
  uint16_t word = 0;
  // The masks matter because store_part keeps values outside the enumeration; without them such a
  // value would spill into the neighbouring bits.
  word |= static_cast<uint16_t>((this_flag_QR & 1u) << 15);
  word |= static_cast<uint16_t>((this_flag_opcode & 0xFu) << 11);
  word |= static_cast<uint16_t>((this_flag_AA & 1u) << 10);
  word |= static_cast<uint16_t>((this_flag_TC & 1u) << 9);
  word |= static_cast<uint16_t>((this_flag_RD & 1u) << 8);
  word |= static_cast<uint16_t>((this_flag_RA & 1u) << 7);
  word |= static_cast<uint16_t>(this_flag_rcode & 0xFu);
  flags_word_ = word;
  has_built_flag = 1;
  return tovel_success;
}

uint16_t tovel_dns_flags::getFlag() const {
  tovel_assert(has_built_flag == tovel_yes);
  return flags_word_;
}

tovel_result tovel_dns_flags::storeFlag(uint16_t word) {
  flags_word_ = word;
  has_stored_flag = 1;
  return tovel_success;
}

// The reverse of buildFlag, for a word that has the response bit set. 0x8183 gives response,
// standard_query, both recursion flags on and rcode 3, name_error. The set_ markers are not
// touched, so parsed flags do not count as set for buildFlag.
tovel_result tovel_dns_flags::parseFlag() {
  tovel_assert(has_stored_flag == tovel_yes);
  const uint16_t w = flags_word_;
  tovel_assert((w & 0x8000) != 0);
  this_flag_QR = (w & 0x8000) ? response : query;
  // Four bits can carry 0 to 15, but the enumeration ends at 2. A higher value leaves the field as
  // it was, which is standard_query after init.
  const unsigned opcode = (w >> 11) & 0xF;
  if (opcode <= server_status)
    this_flag_opcode = static_cast<dns_flag_opcode>(opcode);
  else
    tovel_notice();
  this_flag_AA = (w & 0x0400) ? is_authoritative : is_not_authoritative;
  this_flag_TC = (w & 0x0200) ? is_truncated : is_not_truncated;
  this_flag_RD = (w & 0x0100) ? recursion_is_desired : recursion_not_desired;
  this_flag_RA = (w & 0x0080) ? recursion_is_available : recursion_not_available;
  const unsigned rcode = w & 0xF;
  if (rcode <= unknown_code_6)
    this_flag_rcode = static_cast<dns_flag_rcode>(rcode);
  else
    tovel_notice();
  return tovel_success;
}

// ---- question ----

void tovel_dns_question::reset() {
  question_.clear();
  this_query_name.clear();
  this_query_type = 0;
  has_built_question = has_set_name_ = has_set_type_ = 0;
}

tovel_result tovel_dns_question::set_domain_to_look_up(const std::string& domain) {
  if (domain.empty()) return tovel_failure;
  std::string wire;
  if (!String2DnsDomainName(domain, wire) || wire.empty()) return tovel_failure;
  return set_query_name(wire);
}

tovel_result tovel_dns_question::set_query_name(const std::string& wire_name) {
  this_query_name = wire_name;
  tovel_assert(this_query_name.size() > 0);
  has_set_name_ = 1;
  return tovel_success;
}

tovel_result tovel_dns_question::set_query_type(uint16_t type) {
  switch (type) {
    case query_type_A: case query_type_NS: case query_type_CNAME:
    case query_type_PTR: case query_type_MX: case query_type_ANY: break;
    // As with the flag setters, a type outside the list is still stored after the assertion line.
    default: tovel_assertion_failed("type is A, NS, CNAME, PTR, MX or ANY", __FILE__, __LINE__);
  }
  this_query_type = type;
  has_set_type_ = 1;
  return tovel_success;
}

// Appends type and class to the wire name, four bytes more than the name. A name or type set
// afterwards reaches getQuestion only after another call.
tovel_result tovel_dns_question::buildQuestion() {
  if (!has_set_name_ || !has_set_type_) return tovel_failure;
  question_ = this_query_name;
  AppendUShort2String(this_query_type, question_);
  AppendUShort2String(kClassInternet, question_);
  has_built_question = 1;
  return tovel_success;
}

const std::string& tovel_dns_question::getQuestion() const {
  tovel_assert(has_built_question != tovel_no);
  return question_;
}

// ---- message ----

void tovel_dns_message::init() {
  identification_ = 0;
  has_set_dns_identification = has_built_Message = has_stored_message_ = 0;
  scratch_ttl_ = 0;
  question_count_ = answer_count_ = authority_count_ = additional_count_ = 0;
}

void tovel_dns_message::reset() {
  init();
  flags_.reset();
  questions_data.clear();
  answers_data.clear();
  authority_data.clear();
  additional_data.clear();
  mx_records.clear();
  a_records.clear();
  ns_records.clear();
  cname_records.clear();
  ptr_records.clear();
  message_.clear();
}

void tovel_dns_message::set_dns_identification(uint16_t id) {
  identification_ = id;
  has_set_dns_identification = 1;
}

uint16_t tovel_dns_message::get_dns_identification() const {
  tovel_assert(has_set_dns_identification == tovel_yes);
  return identification_;
}

// Needs the identification, all seven flags and one entry in questions_data, already in the form
// getQuestion returns. A question for example.com has 13 name bytes and 4 for type and class, so
// with the header the message is 29 bytes long.
tovel_result tovel_dns_message::buildMessage() {
  tovel_assert(has_set_dns_identification == tovel_yes);
  tovel_assert(questions_data.size() > 0);
  tovel_assert(answers_data.size() == 0);
  tovel_assert(authority_data.size() == 0);
  tovel_assert(additional_data.size() == 0);
  tovel_assert(questions_data.size() == 1);
  message_.clear();
  AppendUShort2String(identification_, message_);
  flags_.buildFlag();
  AppendUShort2String(flags_.getFlag(), message_);
  question_count_ = static_cast<uint16_t>(questions_data.size());
  answer_count_ = authority_count_ = additional_count_ = 0;
  for (uint16_t count : {question_count_, answer_count_, authority_count_, additional_count_})
    AppendUShort2String(count, message_);
  for (const std::string& question : questions_data) message_ += question;
  has_built_Message = 1;
  return tovel_success;
}

// The reference points at message_ itself, so a later storeMessage, buildMessage or reset changes
// what the caller sees.
const std::string& tovel_dns_message::getMessage() const {
  tovel_assert(has_built_Message == tovel_yes);
  return message_;
}

tovel_result tovel_dns_message::storeMessage(const std::string& bytes) {
  message_ = bytes;
  tovel_assert(message_.size() > 0);
  has_stored_message_ = 1;
  return tovel_success;
}

// Reads message_ directly, needs no earlier parse and leaves the flags alone. When the result is
// false, type and qclass are untouched.
bool tovel_dns_message::getOnlyQuestion(std::string& name, uint16_t& type, uint16_t& qclass) const {
  name.clear();
  if (message_.size() <= kHeaderSize || read16(message_, 4) != 1) return false;
  size_t next = 0;
  if (!DnsDomainName2String(message_, kHeaderSize, name, next) || next + 4 > message_.size()) {
    name.clear();
    return false;
  }
  type = read16(message_, next);
  qclass = read16(message_, next + 2);
  return true;
}

tovel_result tovel_dns_message::parseMessage(const std::string& domain) { return ReallyParseMessage(domain); }

// Only an undecodable name changes the rcode. A failure over a class or a length leaves it at
// no_error, so callers have to look at the result as well as the rcode.
bool tovel_dns_message::DecodeName(size_t at, std::string& name, size_t& next) {
  if (DnsDomainName2String(message_, at, name, next)) return true;
  flags_.set_flag_rcode(tovel_dns_flags::server_failure);
  return false;
}

tovel_result tovel_dns_message::ReallyParseMessage(const std::string& domain) {
  const size_t length = message_.size();
  if (length <= kHeaderSize) {
    TOVEL_TRACE(
        "Bad DNS answer packet (less than 12 bytes) received from DNS server. Your DNS server or local network "
        "may have something wrong with it.");
    return tovel_failure;
  }
  // Nothing here compares the identification with that of a query; the getter hands it to the
  // caller for that.
  set_dns_identification(read16(message_, 0));
  flags_.storeFlag(read16(message_, 2));
  flags_.parseFlag();
  question_count_ = read16(message_, 4);
  answer_count_ = read16(message_, 6);
  authority_count_ = read16(message_, 8);
  additional_count_ = read16(message_, 10);
  if (flags_.get_flag_rcode() != tovel_dns_flags::no_error) return tovel_failure;
  // A truncated reply within the UDP limit counts as success with no records read, and the caller
  // learns of the truncation from flags(). A longer one is parsed in spite of the flag.
  if (flags_.get_flag_TC() == tovel_dns_flags::is_truncated && length <= kUdpLimit) return tovel_success;
  if (question_count_ != 1) return tovel_success;
  // The record queues are not emptied here, so a second parse without reset adds to the records of
  // the first.
  questions_data.clear();
  answers_data.clear();
  authority_data.clear();
  additional_data.clear();

  size_t p = kHeaderSize;
  std::string name;
  size_t next = 0;
  if (!DecodeName(p, name, next)) {
    TOVEL_TRACE("Bad DNS data in DnsDomainName2String, possible corrupted UDP packet");
    return tovel_failure;
  }
  p = next;
  if (p + 2 > length) {
    TOVEL_NOTIFY("Current position missing extra byte -- possibly truncated packet, stage 1");
    return tovel_failure;
  }
  // Steps over the question's type, which is not looked at.
  p += 2;
  if (p + 2 > length) {
    TOVEL_NOTIFY("Current position missing extra byte -- possibly truncated packet, stage 2");
    return tovel_failure;
  }
  const uint16_t qclass = read16(message_, p);
  p += 2;
  if (qclass != kClassInternet) {
    TOVEL_NOTIFY("Bad DNS packet 'class': " + std::to_string(qclass));
    return tovel_failure;
  }
  // Runs to the end of the bytes; the header's record counts do not limit it. Each completed
  // record moves p by at least 11 bytes, so the loop ends. Records stored before a failure stay in
  // their queues.
  for (;;) {
    bool done = false;
    if (ParseOneRecord(domain, p, done) != tovel_success) return tovel_failure;
    if (done) return tovel_success;
  }
}

tovel_result tovel_dns_message::ParseOneRecord(const std::string& domain, size_t& p, bool& done) {
  const size_t length = message_.size();
  if (p >= length) {
    done = true;
    return tovel_success;
  }
  std::string owner;
  size_t next = 0;
  if (!DecodeName(p, owner, next)) return tovel_failure;
  p = next;
  // Fewer than two bytes after a name end the parse as a success. Once a type has been read,
  // missing bytes are a failure.
  if (p + 1 >= length) {
    TOVEL_TRACE("Current position missing extra byte -- possibly truncated packet, stage 3");
    done = true;
    return tovel_success;
  }
  const uint16_t type = read16(message_, p);
  p += 2;
  if (p >= length) return tovel_failure;
  if (p + 1 >= length) {
    TOVEL_NOTIFY("Current position missing extra byte -- possibly truncated packet, stage 4");
    return tovel_failure;
  }
  const uint16_t rclass = read16(message_, p);
  p += 2;
  if (rclass != kClassInternet) {
    TOVEL_TRACE("Non-sensical DNS class type: " + std::to_string(rclass) + " for domain: " + domain +
                ", only a class type of 1 is allowed on the Internet");
    return tovel_failure;
  }
  if (p >= length) return tovel_failure;
  if (p + 4 > length) {
    TOVEL_NOTIFY("Current position missing extra byte -- possibly truncated packet, stage 5");
    return tovel_failure;
  }
  scratch_ttl_ = read32(message_, p);
  p += 4;
  if (p + 2 > length) {
    TOVEL_NOTIFY("Current position missing extra byte -- possibly truncated packet, stage 6");
    return tovel_failure;
  }
  const uint16_t data_length = read16(message_, p);
  p += 2;
  const size_t d = p;
  std::string target;
  // The name inside the record must end exactly where the record's data ends.
  auto check_end = [&](const char* kind) {
    // next is captured by reference, so this sees the value left by the latest DecodeName. For an
    // MX record with d at 40 and 4 data bytes, a preference and a pointer, the name starts at 42
    // and next must be 44.
    if (next == d + data_length) return true;
    TOVEL_NOTIFY(std::string("Position mismatch in ") + kind + " record for domain: " + domain);
    return false;
  };
  switch (type) {
    case query_type_A: {
      if (data_length != 4) {
        TOVEL_TRACE("Invalid IP data length of '" + std::to_string(data_length) +
                    "' was received for lookup on domain: " + domain);
        return tovel_failure;
      }
      if (d + 4 > length) return tovel_failure;
      const uint32_t ip = read32(message_, d);
      if (ip != 0) a_records.push_back(tovel_A_record{owner, ip, scratch_ttl_});
      break;
    }
    case query_type_MX: {
      if (d + 4 > length) return tovel_failure;
      const uint16_t preference = read16(message_, d);
      // The name starts after the two preference bytes.
      if (!DecodeName(d + 2, target, next)) return tovel_failure;
      mx_records.push_back(tovel_MX_record{owner, target, preference, scratch_ttl_});
      if (!check_end("MX")) return tovel_failure;
      break;
    }
    case query_type_NS:
    case query_type_PTR:
    case query_type_CNAME: {
      if (d + 2 > length) return tovel_failure;
      if (!DecodeName(d, target, next)) {
        if (type != query_type_NS)
          TOVEL_TRACE("Bad DNS data in DnsDomainName2String, possible corrupted UDP packet");
        return tovel_failure;
      }
      if (type == query_type_NS) {
        ns_records.push_back(tovel_NS_record{owner, target, scratch_ttl_});
        if (!check_end("NS")) return tovel_failure;
      } else if (type == query_type_PTR) {
        ptr_records.push_back(tovel_PTR_record{owner, target, scratch_ttl_});
        if (!check_end("PTR")) return tovel_failure;
      } else {
        cname_records.push_back(tovel_CNAME_record{owner, target, scratch_ttl_});
        if (!check_end("CNAME")) return tovel_failure;
      }
      break;
    }
    case kTypeSOA: break;
    default:
      TOVEL_TRACE("Unknown DNS record type: " + std::to_string(type) + " for domain: " + domain);
  }
  // For SOA and unknown types data_length has not been compared with the message length. A
  // position past the end is caught by the first test of the next call, which then reports done.
  p = d + data_length;
  return tovel_success;
}

// Groups the records by kind instead of packet order, and gives an empty text when the four queues
// read here are empty.
std::string tovel_dns_message::to_string() const {
  std::string out;
  for (const tovel_MX_record& r : mx_records)
    out += "\n\nMX record:\n\n  domain:     " + r.domain + "\n  mx_host:    " + r.mx_host +
           "\n  preference: " + std::to_string(r.preference) + "\n  ttl:        " + std::to_string(r.ttl) + "\n";
  for (const tovel_NS_record& r : ns_records)
    out += "\n\nNS record:\n\n  domain:     " + r.domain + "\n  nameserver: " + r.nameserver +
           "\n  ttl:        " + std::to_string(r.ttl) + "\n";
  for (const tovel_A_record& r : a_records)
    out += "\n\nA record:\n\n  domain:     " + r.domain + "\n  ip:         " + IPLong2String(r.ip) +
           "\n  ttl:        " + std::to_string(r.ttl) + "\n";
  for (const tovel_CNAME_record& r : cname_records)
    out += "\n\nCNAME record:\n\n  domain:     " + r.domain + "\n  canonical: " + r.canonical +
           "\n  ttl:        " + std::to_string(r.ttl) + "\n";
  return out;
}
