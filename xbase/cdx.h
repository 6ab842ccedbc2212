// The compound index file (.cdx) of a table, in the FoxPro compact format: a
// directory of named tags, each a B+ tree of 512-byte pages whose leaves hold
// bit-packed (record number, duplicate count, trailing count) entries with
// front- and back-compressed keys. Keys are fixed-length byte strings ordered
// bytewise; equal keys are kept in record-number order.
// A page that leaves a tree (emptied, or joined to its neighbour) goes to the
// file's free list, kept in the directory's header; a tree takes its new
// pages from there before the file grows. Pages pass entries to a neighbour
// before they split, so that trees of long keys (two to a branch page) stay
// as shallow as their entries allow.
// Handles of one file in this process share one page cache. Every change moves
// the directory's counter (a tag's own counter moves only with its header: a
// new root), so another process notices the change and reads its pages
// afresh. The counter is odd while a writer changes the file; a read in
// another process that meets it odd, or sees it move meanwhile, reads again
// (at last under the file's lock), so that no read follows a page into the
// tree that took it since.
// Callers serialise their calls (the database lock). A page that does not
// decode fails the operation and marks the tag corrupt; its owner rebuilds it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace xbase {

inline constexpr uint32_t cdx_page_size = 512;
inline constexpr uint32_t cdx_no_page = 0xFFFFFFFFu;
// The longest key a tag may have: two branch entries must fit in a page.
inline constexpr uint16_t cdx_max_key_length = 240;
// Decoded index pages kept in memory by the whole process: every tag's
// root and branches and the leaves in use, with room to spare; a page
// not kept is read again from the file (the system's cache) and decoded.
inline constexpr size_t cdx_default_cache_budget = size_t(2) << 20;

struct CdxTagInfo {
  std::string name;        // upper case, at most 10 characters
  std::string expression;  // the key expression as stored
  std::string filter;      // the FOR expression (empty: none)
  uint16_t key_length = 0;
  uint32_t header = 0;     // file offset of the tag's 1024-byte header
  bool numeric = false;    // keys are ordered doubles: no trailing compression
};

struct CdxEntry {
  std::string key;
  uint32_t recno = 0;
};

// A place in one tag. It stays usable after changes to the tag: a position
// whose tag changed since it was taken finds its place again by its key and
// record number.
struct CdxPosition {
  int tag = -1;
  uint32_t leaf = cdx_no_page;
  int index = -1;
  uint64_t generation = 0;
  std::string key;
  uint32_t recno = 0;
  bool valid() const { return index >= 0; }
  void clear() { index = -1; leaf = cdx_no_page; key.clear(); recno = 0; }
};

class CdxShared;

class CdxFile {
 public:
  CdxFile();
  ~CdxFile();
  CdxFile(const CdxFile&) = delete;
  CdxFile& operator=(const CdxFile&) = delete;

  // Writes a new file with an empty tag directory, replacing any file there.
  static tovel_result create(const std::string& path);
  tovel_result open(const std::string& path);
  void close();
  bool is_open() const { return shared_ != nullptr; }

  size_t tag_count() const;
  const CdxTagInfo& tag(size_t index) const;
  // Index of the tag with that name (letter case ignored), or -1.
  int find_tag(std::string_view name) const;
  // Adds an empty tag. A name already present, or a key length of 0 or above
  // cdx_max_key_length, fails.
  tovel_result add_tag(std::string_view name, const std::string& expression,
                       uint16_t key_length, bool numeric, int& index);
  // Numeric tags pad trailing bytes with NUL, character tags with blanks; a
  // table that opens a foreign file says which kind each tag holds.
  void set_numeric(int tag, bool numeric);

  // Changes made between begin_update and end_update share one file lock and
  // one counter bump per tag; the single operations below nest inside them.
  tovel_result begin_update();
  tovel_result end_update();
  tovel_result insert(int tag, std::string_view key, uint32_t recno);
  // Failure when the tag has no such entry.
  tovel_result erase(int tag, std::string_view key, uint32_t recno);
  // Replaces a tag's whole tree by these entries (sorted here).
  tovel_result replace_all(int tag, std::vector<CdxEntry>& entries);
  // Writes the file anew, compact, each tag holding its entries (packing).
  tovel_result rewrite(std::vector<std::vector<CdxEntry>>& per_tag);
  // Gives every page that no header, directory page or tag's tree uses back
  // to the file: cut off at the end of the file, on the free list anywhere
  // else (the tags' own lists then stand empty). Nothing changes when any
  // tree does not read. given_back: how many pages.
  tovel_result reclaim(uint32_t& given_back);

  // Navigation; a failure leaves the position invalid: at the end, or on a
  // tag that could not be read (see corrupt).
  tovel_result first(int tag, CdxPosition& pos);
  tovel_result last(int tag, CdxPosition& pos);
  // First entry whose key begins at or after `prefix` (cut to the key
  // length); exact tells whether that key begins with `prefix`.
  tovel_result seek(int tag, std::string_view prefix, CdxPosition& pos, bool& exact);
  tovel_result next(CdxPosition& pos);
  tovel_result prev(CdxPosition& pos);

  bool corrupt(int tag) const;
  // Re-reads the counters and drops what other handles have changed; every
  // operation above does it first.
  tovel_result refresh();

  // The bytes of decoded pages the process keeps, all files together
  // (default cdx_default_cache_budget); past it, the file in use lets its
  // least used pages go. cached_bytes() is what is kept now.
  static void set_cache_budget(size_t bytes);
  static size_t cached_bytes();

  // An 8-byte key whose bytewise order is the order of the numbers.
  static std::string numeric_key(double value);
  static double numeric_value(std::string_view key);

 private:
  std::shared_ptr<CdxShared> shared_;
};

}  // namespace xbase
