// The byte layouts of .dbf headers, memo pointers and .fpt blocks, private
// to the engine. Parsing never trusts a length it has not checked against
// the bytes it was given or the file size it was told.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/xbase.h"

namespace xbase {

inline constexpr uint32_t dbf_prefix_bytes = 32;
inline constexpr uint32_t descriptor_bytes = 32;
inline constexpr char end_of_descriptors = 0x0D;
inline constexpr char end_of_file_mark = 0x1A;
inline constexpr uint32_t fpt_header_bytes = 512;
inline constexpr uint32_t default_memo_block = 64;
inline constexpr uint32_t memo_text_type = 1;
// Rows never reach this offset (the format's 2 GiB limit); the locks live here.
inline constexpr uint64_t dbf_size_limit = 0x7FFFFF00;

struct DbfLayout {
  uint8_t version = 0x03;
  uint32_t header_len = 0;
  uint32_t record_len = 0;
  uint8_t flags = 0;
  std::vector<FieldInfo> fields;
  bool has_memo = false;
};

inline uint32_t get_le32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}
inline uint32_t get_le16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(u[0]) | uint32_t(u[1]) << 8;
}
inline uint32_t get_be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]);
}
inline void put_le32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = char(v >> (8 * i));
}
inline void put_le16(char* p, uint32_t v) {
  p[0] = char(v);
  p[1] = char(v >> 8);
}
inline void put_be32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = char(v >> (24 - 8 * i));
}

// Checks a definition and lays it out (names upper-cased, widths fixed for
// D and M, offsets assigned).
Status layout_from_defs(const std::vector<FieldDef>& defs, DbfLayout& out);
// The header bytes of an empty table with this layout (count 0, today's date).
std::string build_dbf_header(const DbfLayout& layout);
// Reads the header from its bytes; record count and file size are checked
// against each other.
Status parse_dbf_header(std::string_view bytes, uint64_t file_size, DbfLayout& out);
// The three bytes of the last-update date: year - 1900, month, day (local).
void today_bytes(char out[3]);

// Memo pointer in a record: ASCII block number (FoxPro 2.x, 10 wide) or a
// 4-byte binary number; 0 means no memo.
Status parse_memo_pointer(std::string_view field, uint32_t& block);
void format_memo_pointer(uint32_t block, char* field, uint32_t width);

std::string build_fpt_header(uint32_t next_free, uint32_t block_size);

}  // namespace xbase
