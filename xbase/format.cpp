/*
 * Works out the layout of a DBF table from column definitions, writes it as a header and reads one
 * back, and encodes the pointers and header that tie a table to its memo file. Layouts from either
 * source number the fields from offset 1, because byte 0 of a record is the deleted flag. Each is
 * built in a local and moved to the caller only on success, so a failure leaves the output
 * untouched. The header writer does no checks and relies on a layout that passed them. All work is
 * on bytes in memory.
 */
#include "xbase/format.h"

#include <cstring>
#include <ctime>

namespace xbase {

namespace {

// FoxPro 2.x marks a table with memo columns as 0xF5, a plain one as 0x03.
constexpr uint8_t version_plain = 0x03;
constexpr uint8_t version_memo = 0xF5;
constexpr uint8_t table_flag_memo = 0x02;
// Windows ANSI: the mark FoxPro writes by default.
constexpr uint8_t code_page_ansi = 0x03;
constexpr uint32_t max_fields = 255;
// The header stores the record length in two bytes, so this is the largest value that fits.
constexpr uint32_t max_record_len = 65535;
constexpr uint32_t name_bytes = 11;

// A nonzero fixed_width overrides the length in the definition, so a D column is 8 wide whatever
// was asked for.
struct TypeRule {
  char type;
  uint32_t fixed_width;  // 0: the definition's length
  bool decimals;
};
constexpr TypeRule type_rules[] = {
    {'C', 0, false}, {'N', 0, true}, {'D', 8, false}, {'L', 0, false}, {'M', 10, false},
};

const TypeRule* rule_for(char type) {
  for (const auto& r : type_rules)
    if (r.type == type) return &r;
  return nullptr;
}

// Ten characters at most, so that the 11-byte name slot always ends in a zero.
bool valid_name(const std::string& name) {
  if (name.empty() || name.size() > 10) return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '_')) return false;
  return std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_';
}

std::string upper(std::string s) {
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Status layout_from_defs(const std::vector<FieldDef>& defs, DbfLayout& out) {
  DbfLayout layout;
  if (defs.empty() || defs.size() > max_fields) return Status::bad_argument;
  uint32_t offset = 1;
  for (const auto& d : defs) {
    const TypeRule* rule = rule_for(char(std::toupper(static_cast<unsigned char>(d.type))));
    if (!rule || !valid_name(d.name)) return Status::bad_argument;
    FieldInfo f;
    f.name = upper(d.name);
    // Compared after upper-casing, so name and NAME count as duplicates.
    for (const auto& other : layout.fields)
      if (other.name == f.name) return Status::bad_argument;
    f.type = rule->type;
    f.length = rule->fixed_width ? rule->fixed_width : d.length;
    f.decimals = rule->decimals ? d.decimals : 0;
    if (f.length < 1 || f.length > 254) return Status::bad_argument;
    // Leaves room for the point and at least one digit before it: width 5 allows 3 decimals, as in
    // 1.234, but not 4.
    if (f.decimals && f.decimals + 1 >= f.length) return Status::bad_argument;
    f.offset = offset;
    offset += f.length;
    if (f.type == 'M') layout.has_memo = true;
    layout.fields.push_back(f);
  }
  // By now offset is the full record length: columns of 20 and 8 give 1 + 20 + 8 = 29.
  if (offset > max_record_len) return Status::bad_argument;
  layout.record_len = offset;
  layout.header_len = dbf_prefix_bytes + descriptor_bytes * uint32_t(layout.fields.size()) + 1;
  layout.version = layout.has_memo ? version_memo : version_plain;
  layout.flags = layout.has_memo ? table_flag_memo : 0;
  out = std::move(layout);
  return Status::ok;
}

void today_bytes(char out[3]) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900, so 2024 is stored as 124; tm_mon counts from 0, hence the + 1 below.
  out[0] = char(local.tm_year);
  out[1] = char(local.tm_mon + 1);
  out[2] = char(local.tm_mday);
}

std::string build_dbf_header(const DbfLayout& layout) {
  // Starting from zeros pads the short names and fills the bytes that are not set below.
  std::string h(layout.header_len, '\0');
  h[0] = char(layout.version);
  today_bytes(&h[1]);
  put_le32(&h[4], 0);
  put_le16(&h[8], layout.header_len);
  put_le16(&h[10], layout.record_len);
  h[28] = char(layout.flags);
  h[29] = char(code_page_ansi);
  size_t pos = dbf_prefix_bytes;
  for (const auto& f : layout.fields) {
    std::memcpy(&h[pos], f.name.data(), f.name.size());
    h[pos + 11] = f.type;
    put_le32(&h[pos + 12], f.offset);
    h[pos + 16] = char(f.length);
    h[pos + 17] = char(f.decimals);
    pos += descriptor_bytes;
  }
  h[pos] = end_of_descriptors;
  return h;
}

Status parse_dbf_header(std::string_view bytes, uint64_t file_size, DbfLayout& out) {
  if (bytes.size() < dbf_prefix_bytes) return Status::bad_file;
  DbfLayout layout;
  layout.version = uint8_t(bytes[0]);
  layout.header_len = get_le16(&bytes[8]);
  layout.record_len = get_le16(&bytes[10]);
  layout.flags = uint8_t(bytes[28]);
  const uint32_t count = get_le32(&bytes[4]);
  if (layout.header_len < dbf_prefix_bytes + 1 || layout.header_len > bytes.size() || layout.record_len < 1)
    return Status::bad_file;
  // Widened to 64 bits because a 32-bit count times the record length can overflow 32 bits and
  // slip past the check.
  if (uint64_t(layout.header_len) + uint64_t(count) * layout.record_len > file_size) return Status::bad_file;
  uint32_t pos = dbf_prefix_bytes;
  uint32_t offset = 1;
  while (pos < layout.header_len && bytes[pos] != end_of_descriptors) {
    if (pos + descriptor_bytes > layout.header_len) return Status::bad_file;
    const char* d = &bytes[pos];
    FieldInfo f;
    f.name.assign(d, strnlen(d, name_bytes));
    f.name = upper(f.name);
    f.type = char(std::toupper(static_cast<unsigned char>(d[11])));
    f.length = uint8_t(d[16]);
    f.decimals = uint8_t(d[17]);
    if (f.length == 0) return Status::bad_file;
    // Offsets are added up from the lengths; the ones stored in the descriptors are not read.
    f.offset = offset;
    offset += f.length;
    // The fields may fill less than the record but must not run past it.
    if (offset > layout.record_len) return Status::bad_file;
    if (f.type == 'M') layout.has_memo = true;
    layout.fields.push_back(std::move(f));
    pos += descriptor_bytes;
  }
  if (layout.fields.empty()) return Status::bad_file;
  out = std::move(layout);
  return Status::ok;
}

// A field of 4 bytes is a binary little-endian number; other widths hold decimal digits with
// blanks or zero bytes around them. A blank field gives block 0.
Status parse_memo_pointer(std::string_view field, uint32_t& block) {
  block = 0;
  if (field.size() == 4) {
    block = get_le32(field.data());
    return Status::ok;
  }
  uint64_t value = 0;
  bool digits = false;
  for (char c : field) {
    if (c == ' ' || c == '\0') {
      if (digits) break;
      continue;
    }
    if (c < '0' || c > '9') return Status::bad_file;
    value = value * 10 + uint64_t(c - '0');
    // Checking after each digit also keeps value far from overflowing its 64 bits, however long
    // the field is.
    if (value > 0xFFFFFFFFu) return Status::bad_file;
    digits = true;
  }
  block = uint32_t(value);
  return Status::ok;
}

// Text pointers are right-aligned: 1234 in width 10 is six blanks and the digits. Block 0 is
// written as all blanks, which parse_memo_pointer reads back as 0.
void format_memo_pointer(uint32_t block, char* field, uint32_t width) {
  if (width == 4) {
    put_le32(field, block);
    return;
  }
  std::memset(field, ' ', width);
  if (block == 0) return;
  char digits[16];
  int n = 0;
  for (uint32_t v = block; v; v /= 10) digits[n++] = char('0' + v % 10);
  for (int i = 0; i < n && uint32_t(i) < width; ++i) field[width - 1 - i] = digits[i];
}

std::string build_fpt_header(uint32_t next_free, uint32_t block_size) {
  std::string h(fpt_header_bytes, '\0');
  put_be32(&h[0], next_free);
  // The block size goes in with the high byte first: 512 is stored as 2, 0.
  h[6] = char(block_size >> 8);
  h[7] = char(block_size);
  return h;
}

}  // namespace xbase
