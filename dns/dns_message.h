// DNS messages (RFC 1035) as the server's own resolver sends and reads them.
// A query is the 12-byte header and exactly one uncompressed question of class
// 1; nothing else (no EDNS record). A reply is untrusted bytes from the
// network: every read is checked against its length, compression pointers are
// followed only strictly backwards, a gathered name stops at 255 bytes, and the
// answer, authority and additional sections are read as one run of records
// into the five record queues. A decoding failure sets rcode server_failure, so
// a corrupted reply never reads as a name error. Objects belong to one lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "dns/dns_records.h"
#include "foundation/result.h"

enum dns_query_types : uint16_t {
  query_type_A = 1,
  query_type_NS = 2,
  query_type_CNAME = 5,
  query_type_PTR = 12,
  query_type_MX = 15,
  query_type_ANY = 255,
};

// "A", "NS", "CNAME", "SOA" (6), "PTR", "MX", "ANY"; anything else "UNKNOWN"
// with a Notice line.
std::string QueryTypeToText(uint16_t type);

// Dotted text to wire form; fails for a text without a dot and for a label
// over 63 bytes. Empty pieces (a trailing dot, doubled dots) vanish; "." alone
// is the root.
bool String2DnsDomainName(const std::string& text, std::string& wire);
// Decodes the name at start; next is the position just after the name as it
// lies there (after its zero byte or its first pointer). On failure name is
// empty and the result false.
bool DnsDomainName2String(const std::string& packet, size_t start, std::string& name, size_t& next);

class tovel_dns_flags {
 public:
  enum dns_flag_QR : uint8_t { query = 0, response = 1 };
  enum dns_flag_opcode : uint8_t { standard_query = 0, inverse_query = 1, server_status = 2 };
  enum dns_flag_AA : uint8_t { is_not_authoritative = 0, is_authoritative = 1 };
  enum dns_flag_TC : uint8_t { is_not_truncated = 0, is_truncated = 1 };
  enum dns_flag_RD : uint8_t { recursion_not_desired = 0, recursion_is_desired = 1 };
  enum dns_flag_RA : uint8_t { recursion_not_available = 0, recursion_is_available = 1 };
  enum dns_flag_rcode : uint8_t {
    no_error = 0,
    format_error = 1,
    server_failure = 2,
    name_error = 3,
    not_implemented = 4,
    refused = 5,
    unknown_code_6 = 6,
  };

  tovel_dns_flags() { init(); }
  void init();
  void reset() { init(); }

  tovel_result set_flag_QR(dns_flag_QR value);
  tovel_result set_flag_opcode(dns_flag_opcode value);
  tovel_result set_flag_AA(dns_flag_AA value);
  tovel_result set_flag_TC(dns_flag_TC value);
  tovel_result set_flag_RD(dns_flag_RD value);
  tovel_result set_flag_RA(dns_flag_RA value);
  tovel_result set_flag_rcode(dns_flag_rcode value);
  bool has_set_all() const;

  tovel_result buildFlag();
  uint16_t getFlag() const;
  tovel_result storeFlag(uint16_t word);
  tovel_result parseFlag();

  dns_flag_QR get_flag_QR() const { return this_flag_QR; }
  dns_flag_TC get_flag_TC() const { return this_flag_TC; }
  dns_flag_rcode get_flag_rcode() const { return this_flag_rcode; }

 private:
  dns_flag_QR this_flag_QR;
  dns_flag_opcode this_flag_opcode;
  dns_flag_AA this_flag_AA;
  dns_flag_TC this_flag_TC;
  dns_flag_RD this_flag_RD;
  dns_flag_RA this_flag_RA;
  dns_flag_rcode this_flag_rcode;
  uint16_t flags_word_ = 0;
  uint8_t has_built_flag = 0;
  uint8_t has_stored_flag = 0;
  uint8_t set_QR_ = 0, set_opcode_ = 0, set_AA_ = 0, set_TC_ = 0, set_RD_ = 0, set_RA_ = 0, set_rcode_ = 0;
};

class tovel_dns_question {
 public:
  tovel_dns_question() { reset(); }
  void reset();

  tovel_result set_domain_to_look_up(const std::string& domain);
  tovel_result set_query_name(const std::string& wire_name);
  tovel_result set_query_type(uint16_t type);
  tovel_result buildQuestion();
  const std::string& getQuestion() const;

 private:
  std::string question_;
  std::string this_query_name;
  uint16_t this_query_type = 0;
  uint8_t has_built_question = 0;
  uint8_t has_set_name_ = 0;
  uint8_t has_set_type_ = 0;
};

class tovel_dns_message {
 public:
  tovel_dns_message() { init(); }
  void init();
  void reset();

  tovel_dns_flags& flags() { return flags_; }
  const tovel_dns_flags& flags() const { return flags_; }

  void set_dns_identification(uint16_t id);
  uint16_t get_dns_identification() const;

  tovel_result buildMessage();
  const std::string& getMessage() const;
  tovel_result storeMessage(const std::string& bytes);
  // domain serves only in the texts of the messages written.
  tovel_result parseMessage(const std::string& domain);
  std::string to_string() const;

  // The one question of a stored message: false unless the header counts
  // exactly one question and it decodes in full.
  bool getOnlyQuestion(std::string& name, uint16_t& type, uint16_t& qclass) const;

  std::deque<std::string> questions_data;
  std::deque<std::string> answers_data;
  std::deque<std::string> authority_data;
  std::deque<std::string> additional_data;

  std::deque<tovel_MX_record> mx_records;
  std::deque<tovel_A_record> a_records;
  std::deque<tovel_NS_record> ns_records;
  std::deque<tovel_CNAME_record> cname_records;
  std::deque<tovel_PTR_record> ptr_records;

 private:
  tovel_result ReallyParseMessage(const std::string& domain);
  // One resource record at p; sets done when the parse ends there.
  tovel_result ParseOneRecord(const std::string& domain, size_t& p, bool& done);
  bool DecodeName(size_t at, std::string& name, size_t& next);

  tovel_dns_flags flags_;
  uint16_t question_count_ = 0;
  uint16_t answer_count_ = 0;
  uint16_t authority_count_ = 0;
  uint16_t additional_count_ = 0;
  std::string message_;
  uint16_t identification_ = 0;
  uint32_t scratch_ttl_ = 0;
  uint8_t has_set_dns_identification = 0;
  uint8_t has_built_Message = 0;
  uint8_t has_stored_message_ = 0;
};
