// DNS messages on the wire: name encoding and decoding against hostile
// pointers and labels, the bytes of one query, and hand-made replies that
// break off at every stage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dns/dns_message.h"

namespace {

// Takes numbers instead of a literal because DNS messages are full of zero bytes, at which a
// string made from a C literal would end.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Network byte order, high byte first: 0x1234 becomes 12 34.
std::string u16(uint16_t v) { return B({v >> 8, v & 0xFF}); }

// Uses the encoder under test, whose exact bytes are pinned by the EncodeTable test; if that one
// fails, look there first. "example.com" gives 13 bytes: 1 + 7, 1 + 3 and the closing zero.
std::string wire(const std::string& dotted) {
  std::string w;
  EXPECT_TRUE(String2DnsDomainName(dotted, w)) << dotted;
  return w;
}

// Header with the given flags word and counts.
std::string header(uint16_t id, uint16_t flags, uint16_t qd, uint16_t an = 0, uint16_t ns = 0, uint16_t ar = 0) {
  // Six 16-bit fields make the 12 bytes after which the question's name starts.
  return u16(id) + u16(flags) + u16(qd) + u16(an) + u16(ns) + u16(ar);
}

// The last word is class 1, Internet. For "example.com" the question is 13 + 2 + 2 = 17 bytes.
std::string question(const std::string& dotted, uint16_t type) { return wire(dotted) + u16(type) + u16(1); }

// Pointer 0xC00C: the question's name at offset 12.
std::string record(const std::string& owner_wire, uint16_t type, const std::string& data, uint32_t ttl = 3600) {
  // The length field is taken from the data itself, so this helper cannot make a record whose
  // length lies. Tests that need one put the bytes together by hand.
  return owner_wire + u16(type) + u16(1) + u16(ttl >> 16) + u16(ttl & 0xFFFF) + u16(data.size()) + data;
}

// The two top bits mark a pointer and the other 14 hold the offset. It is right only in a packet
// where the first name directly follows a 12-byte header.
const std::string kToQuestion = B({0xC0, 0x0C});

TEST(DnsNames, EncodeTable) {
  // A length byte of 64 or more would run into the bits that mark a pointer, so 63 is the longest
  // label.
  const std::string l63(63, 'a'), l64(64, 'a');
  struct Case {
    std::string text;
    bool ok;
    std::string wire;
  } cases[] = {
      {"Example.COM", true, B({7}) + "Example" + B({3}) + "COM" + B({0})},
      {"example.com.", true, B({7}) + "example" + B({3}) + "com" + B({0})},
      {"example..com", true, B({7}) + "example" + B({3}) + "com" + B({0})},
      {".", true, B({0})},
      {"..", false, ""},
      {"localhost", false, ""},
      {"", false, ""},
      {l63 + ".com", true, B({63}) + l63 + B({3}) + "com" + B({0})},
      {l64 + ".com", false, ""},
  };
  for (const Case& c : cases) {
    // Filled beforehand so that the comparison with an empty string shows that a refused name
    // clears the output.
    std::string out = "junk";
    EXPECT_EQ(String2DnsDomainName(c.text, out), c.ok) << c.text;
    EXPECT_EQ(out, c.wire) << c.text;
  }
}

TEST(DnsNames, DecodeTable) {
  // A 12-byte filler stands for a header so that pointers have room to point back.
  const std::string pad(12, 'x');
  // 13 bytes long, so behind the filler it fills offsets 12 to 24 and the next name starts at 25.
  const std::string ex = wire("example.com");
  struct Case {
    const char* what;
    std::string packet;
    size_t start;
    bool ok;
    std::string name;
    // Where reading goes on after the name as it stands in the packet, not where a pointer led. In
    // "pointer back" the name starts at 25, "www" takes 4 bytes and the pointer 2, so the next
    // field is at 31.
    size_t next;
  } cases[] = {
      {"plain", pad + ex, 12, true, "example.com", 12 + ex.size()},
      {"root in place", pad + B({0}), 12, true, ".", 13},
      {"pointer back", pad + ex + B({3}) + "www" + kToQuestion, 12 + ex.size(), true, "www.example.com",
       12 + ex.size() + 6},
      {"pointer to itself", pad + B({0xC0, 12}), 12, false, "", 0},
      {"pointer forward", pad + B({0xC0, 14, 0}), 12, false, "", 0},
      {"pointer to a zero byte", B({0}) + pad + B({0xC0, 0}), 13, false, "", 0},
      {"pointer missing its second byte", pad + B({0xC0}), 12, false, "", 0},
      // 1 'a' then a pointer back to offset 0: repeats until 255 bytes pass.
      {"loop back into the name", B({1, 'a', 0xC0, 0}), 2, false, "", 0},
      {"pointer inside a label", pad + ex + B({5, 'a', 'b', 0xC0, 12}), 12 + ex.size(), false, "", 0},
      {"label reaches the end", pad + B({5, 'a', 'b', 0}), 12, false, "", 0},
      {"no zero byte", pad + B({3, 'c', 'o', 'm'}), 12, false, "", 0},
      {"start past the end", pad, 12, false, "", 0},
      {"label length 64", pad + B({64}) + std::string(64, 'a') + B({0}), 12, false, "", 0},
  };
  for (const Case& c : cases) {
    std::string name = "junk";
    size_t next = 0;
    EXPECT_EQ(DnsDomainName2String(c.packet, c.start, name, next), c.ok) << c.what;
    EXPECT_EQ(name, c.name) << c.what;
    // The position is checked for decoded names alone; after a failure the table makes no promise
    // about it.
    if (c.ok) EXPECT_EQ(next, c.next) << c.what;
  }
}

TEST(DnsNames, GatheredBytesStopAt255) {
  // 127 labels "a" plus the zero byte gather 255 bytes: accepted; one more is not.
  std::string name_ok, name_long;
  for (int i = 0; i < 127; ++i) name_ok += B({1, 'a'});
  // 128 labels of 2 bytes and the closing zero make 257 bytes, the next size above the limit that
  // this pattern can give.
  name_long = name_ok + B({1, 'a'});
  std::string out;
  size_t next = 0;
  EXPECT_TRUE(DnsDomainName2String(name_ok + B({0}), 0, out, next));
  EXPECT_FALSE(DnsDomainName2String(name_long + B({0}), 0, out, next));
}

TEST(DnsQuery, MxQueryBytes) {
  tovel_dns_message query;
  query.set_dns_identification(0x1234);
  // A reference into the query, so the setters below change the message that is built later and
  // not a copy.
  tovel_dns_flags& f = query.flags();
  f.set_flag_QR(tovel_dns_flags::query);
  f.set_flag_opcode(tovel_dns_flags::standard_query);
  f.set_flag_AA(tovel_dns_flags::is_not_authoritative);
  f.set_flag_TC(tovel_dns_flags::is_not_truncated);
  // The one flag that leaves a bit set in the header: together the settings give the word 0x0100.
  f.set_flag_RD(tovel_dns_flags::recursion_is_desired);
  f.set_flag_RA(tovel_dns_flags::recursion_not_available);
  f.set_flag_rcode(tovel_dns_flags::no_error);
  tovel_dns_question q;
  // Order matters from here on: name and type before buildQuestion, the finished question into
  // questions_data before buildMessage. The message cannot contain a question that is queued after
  // it was built.
  ASSERT_EQ(q.set_domain_to_look_up("example.com"), tovel_success);
  q.set_query_type(query_type_MX);
  ASSERT_EQ(q.buildQuestion(), tovel_success);
  query.questions_data.push_back(q.getQuestion());
  ASSERT_EQ(query.buildMessage(), tovel_success);
  // Read in pairs: identification 12 34, flags 01 00, one question and three zero counts. Then
  // comes the name with its length bytes, type 15 for MX and class 1.
  EXPECT_EQ(query.getMessage(), B({0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 7}) + "example" + B({3}) +
                                    "com" + B({0, 0, 15, 0, 1}));
}

TEST(DnsQuery, QuestionNeedsNameAndType) {
  tovel_dns_question q;
  EXPECT_EQ(q.buildQuestion(), tovel_failure);
  // A refused name is not kept, so setting the type afterwards still leaves the question
  // incomplete.
  EXPECT_EQ(q.set_domain_to_look_up("nodot"), tovel_failure);
  q.set_query_type(query_type_A);
  EXPECT_EQ(q.buildQuestion(), tovel_failure);
}

TEST(DnsQuery, TypeTexts) {
  EXPECT_EQ(QueryTypeToText(query_type_A), "A");
  EXPECT_EQ(QueryTypeToText(6), "SOA");
  EXPECT_EQ(QueryTypeToText(query_type_MX), "MX");
  EXPECT_EQ(QueryTypeToText(query_type_ANY), "ANY");
  // A type without a text of its own gives "UNKNOWN" and not a number or an empty string.
  EXPECT_EQ(QueryTypeToText(28), "UNKNOWN");
}

// Fills m in the order the class needs, storing the bytes before parsing them. The result comes
// back separately because the tests look at the message after a failure too.
void parse(const std::string& bytes, tovel_dns_message& m, tovel_result& result) {
  m.reset();
  m.storeMessage(bytes);
  result = m.parseMessage("example.com");
}

// The cases OR further bits into this word: 0x0200 is TC, and the lowest four bits are the rcode.
const uint16_t kReply = 0x8180;  // QR, RD, RA

TEST(DnsReply, HeaderCases) {
  const std::string q = question("example.com", query_type_A);
  const std::string a = record(kToQuestion, query_type_A, B({10, 0, 0, 1}));
  // The header, question and A record take 12 + 17 + 16 = 45 bytes; zeros fill the rest up to 512.
  // With TC set, a reply of exactly this size succeeds but its A record is not taken.
  std::string tc512 = header(7, kReply | 0x0200, 1, 1) + q + a;
  tc512 += std::string(512 - tc512.size(), '\0');
  std::string tc513 = header(7, kReply | 0x0200, 1, 1) + q + a;
  // 513 bytes: parsed in full; pad with a record of an unknown type.
  tc513 += record(kToQuestion, 99, std::string(513 - tc513.size() - 12, 'z'));
  ASSERT_EQ(tc512.size(), 512u);
  // The 45 bytes are followed by one record with 12 fixed bytes (owner pointer 2, type 2, class 2,
  // TTL 4, length 2) and 456 bytes of data. One byte more than 512 is enough for the A record to
  // be taken in spite of TC.
  ASSERT_EQ(tc513.size(), 513u);
  struct Case {
    const char* what;
    std::string bytes;
    tovel_result result;
    // Checked apart from the result because success does not promise any records: a reply with two
    // questions succeeds with none.
    size_t a_records;
    // The value after parsing, which can differ from the one sent. A 9 in the header reads back as
    // 0 and the reply succeeds, and a question name that points to itself gives 2 although the
    // header said 0.
    int rcode;
  } cases[] = {
      {"12 bytes", header(7, kReply, 1), tovel_failure, 0, 0},
      {"5 bytes", header(7, kReply, 1).substr(0, 5), tovel_failure, 0, 0},
      {"one A", header(7, kReply, 1, 1) + q + a, tovel_success, 1, 0},
      {"TC at 512", tc512, tovel_success, 0, 0},
      {"TC at 513", tc513, tovel_success, 1, 0},
      {"rcode 3", header(7, kReply | 3, 1) + q, tovel_failure, 0, 3},
      {"rcode 9", header(7, kReply | 9, 1, 1) + q + a, tovel_success, 1, 0},
      {"two questions", header(7, kReply, 2, 1) + q + q + a, tovel_success, 0, 0},
      {"A 0.0.0.0 skipped", header(7, kReply, 1, 2) + q + record(kToQuestion, 1, B({0, 0, 0, 0})) + a,
       tovel_success, 1, 0},
      {"question class 3", header(7, kReply, 1) + wire("example.com") + u16(1) + u16(3), tovel_failure, 0, 0},
      {"bad question name", header(7, kReply, 1) + B({0xC0, 12}) + u16(1) + u16(1), tovel_failure, 0, 2},
  };
  for (const Case& c : cases) {
    tovel_dns_message m;
    tovel_result r;
    parse(c.bytes, m, r);
    EXPECT_EQ(r, c.result) << c.what;
    EXPECT_EQ(m.a_records.size(), c.a_records) << c.what;
    EXPECT_EQ(static_cast<int>(m.flags().get_flag_rcode()), c.rcode) << c.what;
    // The first two cases have no bytes beyond the header, and their identification is left
    // unchecked.
    if (c.bytes.size() > 12) EXPECT_EQ(m.get_dns_identification(), 7) << c.what;
  }
}

TEST(DnsReply, RecordsOfEverySectionLandInTheirQueues) {
  // The counts add up to four records but six follow, and the fifth, the PTR, must still reach its
  // queue. Records are read on to the end of the packet, whatever the counts say. The last one,
  // type 6, has no queue here and does not spoil the result.
  const std::string bytes = header(9, kReply, 1, 2, 1, 1) + question("example.com", query_type_MX) +
                            record(kToQuestion, query_type_MX, u16(10) + wire("mx.example.com")) +
                            record(kToQuestion, query_type_CNAME, wire("other.example.com")) +
                            record(kToQuestion, query_type_NS, wire("ns1.example.com")) +
                            record(wire("mx.example.com"), query_type_A, B({192, 0, 2, 7}), 60) +
                            record(wire("1.2.0.192.in-addr.arpa"), query_type_PTR, wire("host.example.com")) +
                            record(kToQuestion, 6, "soa-bytes");
  tovel_dns_message m;
  tovel_result r;
  parse(bytes, m, r);
  ASSERT_EQ(r, tovel_success);
  // The sizes are ASSERTs because the lines after them index the queues, and indexing an empty one
  // is undefined.
  ASSERT_EQ(m.mx_records.size(), 1u);
  // The owner was sent as a pointer to offset 12, so this also checks that record owners are
  // resolved through the question.
  EXPECT_EQ(m.mx_records[0].domain, "example.com");
  EXPECT_EQ(m.mx_records[0].mx_host, "mx.example.com");
  EXPECT_EQ(m.mx_records[0].preference, 10);
  ASSERT_EQ(m.cname_records.size(), 1u);
  EXPECT_EQ(m.cname_records[0].canonical, "other.example.com");
  ASSERT_EQ(m.ns_records.size(), 1u);
  EXPECT_EQ(m.ns_records[0].nameserver, "ns1.example.com");
  ASSERT_EQ(m.a_records.size(), 1u);
  EXPECT_EQ(m.a_records[0].ip, 0xC0000207u);
  // Sent with 60 instead of the helper's 3600, so the value must come from this record's own
  // field.
  EXPECT_EQ(m.a_records[0].ttl, 60u);
  ASSERT_EQ(m.ptr_records.size(), 1u);
  EXPECT_EQ(m.ptr_records[0].host, "host.example.com");
  // Just these two lines of the text are pinned, spaces and line end included; the rest may change
  // freely.
  EXPECT_NE(m.to_string().find("  mx_host:    mx.example.com\n"), std::string::npos);
  EXPECT_NE(m.to_string().find("  ip:         192.0.2.7\n"), std::string::npos);
}

TEST(DnsReply, RecordBrokenOffAtEachStage) {
  // Already holds one whole A record, so each case expects at least one: a broken second record
  // does not take back the first.
  const std::string start = header(3, kReply, 1, 2) + question("example.com", query_type_A) +
                            record(kToQuestion, query_type_A, B({10, 0, 0, 1}));
  const std::string full = record(kToQuestion, query_type_A, B({10, 0, 0, 2}));
  // full: owner 2, type 2, class 2, ttl 4, length 2, data 4.
  struct Case {
    // The number of bytes left of the second record. Up to 3, the type is not complete and reading
    // ends without an error; from 4 on the record counts as begun, and anything short of all 16
    // bytes is a failure. At 14, two of the four address bytes are there.
    size_t keep;
    tovel_result result;
    size_t a_records;
  } cases[] = {
      {2, tovel_success, 1},   // right after the owner name
      {3, tovel_success, 1},   // one byte of the type
      {4, tovel_failure, 1},   // no class
      {5, tovel_failure, 1},   // one byte of the class
      {6, tovel_failure, 1},   // no TTL
      {8, tovel_failure, 1},   // half the TTL
      {10, tovel_failure, 1},  // no data length
      {11, tovel_failure, 1},  // one byte of the data length
      {14, tovel_failure, 1},  // data cut short
      {16, tovel_success, 2},  // whole
  };
  for (const Case& c : cases) {
    tovel_dns_message m;
    tovel_result r;
    parse(start + full.substr(0, c.keep), m, r);
    EXPECT_EQ(r, c.result) << c.keep;
    // After a failure the queue still holds the records read before the break, so a caller has to
    // go by the result and not by what the queue contains.
    EXPECT_EQ(m.a_records.size(), c.a_records) << c.keep;
  }
}

TEST(DnsReply, BrokenRecordDataFails) {
  // 29 bytes, so the fixed part of the record fills offsets 29 to 40 and its data starts at 41.
  const std::string start = header(3, kReply, 1, 1) + question("example.com", query_type_MX);
  struct Case {
    const char* what;
    std::string rec;
    // Separates two kinds of failure: a name that cannot be decoded sets rcode 2, while a wrong
    // length or class fails and leaves it at 0.
    int rcode;
  } cases[] = {
      {"A of 5 bytes", record(kToQuestion, query_type_A, B({1, 2, 3, 4, 5})), 0},
      {"MX name longer than its data",
       kToQuestion + u16(query_type_MX) + u16(1) + u16(0) + u16(60) + u16(5) + u16(5) + wire("mx.example.com"), 0},
      {"MX name forward pointer", record(kToQuestion, query_type_MX, u16(5) + B({0xC0, 0xFF})), 2},
      {"CNAME to a pointer loop", record(kToQuestion, query_type_CNAME, B({0xC0, 0x3F})), 2},
      {"record class 3", kToQuestion + u16(1) + u16(3) + u16(0) + u16(1) + u16(4) + B({1, 2, 3, 4}), 0},
  };
  // In the second case the length field says 5, which leaves 3 bytes for the name after the
  // preference, but the name takes 16. The bytes are all in the packet, so it is the record's own
  // length that must stop the reading. In the third, the pointer aims at offset 255, beyond the
  // packet's end.
  for (const Case& c : cases) {
    tovel_dns_message m;
    tovel_result r;
    parse(start + c.rec, m, r);
    EXPECT_EQ(r, tovel_failure) << c.what;
    EXPECT_EQ(static_cast<int>(m.flags().get_flag_rcode()), c.rcode) << c.what;
  }
}

TEST(DnsReply, OnlyQuestionReadsNameTypeAndClass) {
  tovel_dns_message m;
  // The flags carry rcode 3, with which parseMessage fails. getOnlyQuestion works on the stored
  // bytes without a parse and still has to find the question.
  m.storeMessage(header(1, kReply | 3, 1) + question("Example.com", query_type_MX));
  std::string name;
  uint16_t type = 0, qclass = 0;
  ASSERT_TRUE(m.getOnlyQuestion(name, type, qclass));
  // The name comes back in the letter case that was sent, so a comparison with another name must
  // ignore case itself.
  EXPECT_EQ(name, "Example.com");
  EXPECT_EQ(type, query_type_MX);
  EXPECT_EQ(qclass, 1);
  // Storing again replaces the earlier bytes. With two questions there is no single one to return,
  // and the call refuses instead of giving the first.
  m.storeMessage(header(1, kReply, 2) + question("a.com", 1) + question("b.com", 1));
  EXPECT_FALSE(m.getOnlyQuestion(name, type, qclass));
}

TEST(DnsRecords, MxEntryKeepsOrderOfEqualPreferences) {
  // The constructor already enters its host, which is why three hosts are expected after two more
  // are added.
  tovel_MX_CacheEntry entry("b.example.com", 10);
  entry.mx_hosts.emplace(5, "a.example.com");
  // Equal to the preference of b, and it must line up behind b because it was added later.
  entry.mx_hosts.emplace(10, "c.example.com");
  tovel_MX_CacheEntry copy = entry;
  // Goes into the copy alone. If both shared one list, "z" would come first in the order below and
  // the size would be 4.
  copy.mx_hosts.emplace(1, "z");
  std::vector<std::string> order;
  for (const auto& [pref, host] : entry.mx_hosts) order.push_back(host);
  EXPECT_EQ(order, (std::vector<std::string>{"a.example.com", "b.example.com", "c.example.com"}));
  EXPECT_EQ(entry.mx_hosts.size(), 3u);
}

}  // namespace
