// The compact compound index: page codec, B+ tree changes, navigation, and
// the per-file state shared by the handles of this process.
#include "xbase/cdx.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "xbase/table_file.h"
#include "xbase/write_faults.h"

namespace xbase {

namespace {

constexpr uint32_t header_size = 1024;
constexpr uint32_t leaf_header = 24;
constexpr uint32_t branch_header = 12;
constexpr uint16_t attr_root = 1;
constexpr uint16_t attr_leaf = 2;
constexpr uint16_t dir_key_length = 10;
// Trees deeper than this are loops, not trees.
constexpr int max_depth = 48;
// Pages an update's buffers keep room for once it ended.
constexpr size_t kKeptRoomPages = 16;
// Bytes of decoded pages the process keeps, every tag of every file
// together, and the bytes kept now. A bound per tag let a server whose
// archive and queues grow keep every page it ever wrote.
std::atomic<size_t> cache_budget{cdx_default_cache_budget};
std::atomic<size_t> kept_bytes{0};
// The byte FoxPro-style writers lock while they change the file.
constexpr off_t update_lock_offset = 0x7FFFFFFE;

std::atomic<uint64_t> next_generation{1};

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void putbe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

// Bits needed to hold every value from 0 to v.
int bits_for(uint32_t v) {
  int n = 0;
  while (v) { ++n; v >>= 1; }
  return n;
}

bool pread_all(int fd, void* buf, size_t len, uint32_t off) {
  auto* p = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < len) {
    ssize_t r = ::pread(fd, p + done, len - done, off_t(off) + off_t(done));
    if (r <= 0) return false;
    done += size_t(r);
  }
  return true;
}

bool pwrite_all(int fd, const void* buf, size_t len, uint32_t off) {
  return write_at(fd, static_cast<const char*>(buf), len, off) == Status::ok;
}

// Cuts (or grows) the file to SIZE through the write gate.
bool truncate_to(int fd, uint64_t size) {
  if (write_refused(fd, size)) return false;
  if (::ftruncate(fd, off_t(size)) == 0) return true;
  count_write_failure(errno);
  return false;
}

struct Page {
  uint32_t offset = 0;
  uint16_t attr = 0;
  uint32_t left = cdx_no_page;
  uint32_t right = cdx_no_page;
  std::string keys;               // count() keys of the tag's key length
  std::vector<uint32_t> recnos;
  std::vector<uint32_t> children;  // branch pages only
  mutable bool referenced = false; // used since the cache's last sweep
  std::string image;  // the page's bytes in the file as last read or written
  size_t counted = 0;  // bytes the cache holds it for; 0 while in none
  bool leaf() const { return attr & attr_leaf; }
  bool root() const { return attr & attr_root; }
  size_t count() const { return recnos.size(); }
  // What keeping it costs: its buffers, itself, its shared count and the
  // cache's entry for it.
  size_t bytes() const {
    return sizeof(Page) + 64 + keys.capacity() + image.capacity() +
           (recnos.capacity() + children.capacity()) * sizeof(uint32_t);
  }
};
using PagePtr = std::shared_ptr<Page>;

// The decoded pages of one tag by file offset, their bytes counted in the
// process's total while they are kept. Memory follows the pages kept, not
// the size of the file.
class PageCache {
 public:
  PageCache() = default;
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;
  PageCache(PageCache&& other) noexcept { take(other); }
  PageCache& operator=(PageCache&& other) noexcept {
    if (this != &other) {
      clear();
      take(other);
    }
    return *this;
  }
  ~PageCache() { clear(); }

  PagePtr* find(uint32_t offset) {
    auto it = pages_.find(offset);
    return it == pages_.end() ? nullptr : &it->second;
  }
  // Keeps p in place of whatever was kept at its offset, counted as it is
  // now (a page changed in place is counted again when it is written).
  void put(const PagePtr& p) {
    PagePtr& kept = pages_[p->offset];
    if (kept) uncount(*kept);
    kept = p;
    p->counted = p->bytes();
    kept_bytes.fetch_add(p->counted, std::memory_order_relaxed);
  }
  void drop(uint32_t offset) {
    auto it = pages_.find(offset);
    if (it == pages_.end()) return;
    uncount(*it->second);
    pages_.erase(it);
  }
  void clear() {
    for (auto& kept : pages_) uncount(*kept.second);
    pages_.clear();
  }
  // One turn of the clock over each page at most once, from where the last
  // turn stopped: a page used since its last turn is marked unused and
  // stays, an unused one goes, until enough() holds.
  template <class Enough>
  void sweep(const Enough& enough) {
    auto it = pages_.find(hand_);
    for (size_t left = pages_.size(); left > 0 && !enough(); --left) {
      if (it == pages_.end()) it = pages_.begin();
      if (it->second->referenced) {
        it->second->referenced = false;
        ++it;
      } else {
        uncount(*it->second);
        it = pages_.erase(it);
      }
    }
    hand_ = it == pages_.end() ? 0 : it->first;
  }

 private:
  static void uncount(Page& p) {
    kept_bytes.fetch_sub(p.counted, std::memory_order_relaxed);
    p.counted = 0;
  }
  void take(PageCache& other) {
    pages_ = std::move(other.pages_);
    other.pages_.clear();
    hand_ = other.hand_;
  }

  std::unordered_map<uint32_t, PagePtr> pages_;
  uint32_t hand_ = 0;
};

}  // namespace

struct TagState {
  CdxTagInfo info;
  uint32_t root = cdx_no_page;
  uint32_t free_list = cdx_no_page;
  uint32_t counter = 0;
  bool corrupt = false;
  // Root or free list changed: the header, with its counter bumped, is
  // written at the end of the update. A change inside the tree alone bumps
  // only the directory's counter.
  bool dirty = false;
  uint64_t generation = 0;
  PageCache pages;

  uint16_t kl() const { return info.key_length; }
  uint8_t pad() const { return info.numeric ? 0 : ' '; }
  void forget() {
    pages.clear();
    generation = next_generation.fetch_add(1);
  }
  PagePtr* slot(uint32_t off) { return pages.find(off); }
  void drop(uint32_t off) { pages.drop(off); }
};

class CdxShared {
 public:
  std::string path;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  uint32_t file_end = 0;
  TagState dir;
  std::vector<TagState> tags;
  size_t sweep_next = 0;  // the tag whose pages give_back looks at next (tags.size(): dir)
  int update_depth = 0;
  bool changed = false;

  // What the outermost update overwrote (before-images, in the order of the
  // writes) and the file's size when it began. When any write of the update
  // fails, end_update puts the images back in reverse order and cuts the
  // file to that size: a tag is then exactly as before the update, never
  // half changed.
  struct Undo {
    uint32_t offset;
    std::string bytes;
  };
  std::vector<Undo> undo;
  std::vector<Undo> headers_at_begin;  // root, free list and counter of each tag
  uint64_t size_at_begin = 0;
  uint64_t failures_at_begin = 0;
  bool undo_lost = false;  // a before-image could not be read
  bool journaling = false;  // from the outermost begin_update to its end
  // The directory's counter is odd while a writer changes the file: before
  // an update's first write it goes to the next odd number (busy), after
  // its last to the even one after that. A reader in another process that
  // finds it odd, or changed while it read, cannot trust the pages it read
  // (a page may have left one tag for the free list and another tag since):
  // it reads again, in the end under the file's lock.
  bool announced = false;
  uint32_t busy = 0;
  // Pages the update changed, as they are to stand in the file, and the
  // buffer their writes are gathered in; both keep the room of an everyday
  // update (kKeptRoomPages) from update to update.
  struct Waiting {
    uint32_t offset;
    std::array<uint8_t, cdx_page_size> bytes;
  };
  std::vector<Waiting> pending;
  std::vector<std::pair<uint32_t, size_t>> order;  // offset, place in pending
  std::string run;

  // The file's first page, mapped so that the directory's counter is read
  // without a system call on every operation.
  const uint8_t* head = nullptr;

  ~CdxShared() {
    if (head) ::munmap(const_cast<uint8_t*>(head), cdx_page_size);
    if (fd >= 0) ::close(fd);
  }

  bool map_head() {
    void* m = ::mmap(nullptr, cdx_page_size, PROT_READ, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) return false;
    head = static_cast<const uint8_t*>(m);
    return true;
  }

  bool read_dir_counter(uint32_t& counter) {
    if (head) {
      // volatile: another process may change the byte at any time
      const volatile uint8_t* c = head + 8;
      counter = (uint32_t(c[0]) << 24) | (uint32_t(c[1]) << 16) | (uint32_t(c[2]) << 8) | uint32_t(c[3]);
      return true;
    }
    uint8_t c[4];
    if (!pread_all(fd, c, 4, 8)) return false;
    counter = be32(c);
    return true;
  }

  // ---- page codec -------------------------------------------------------

  static int compare(const TagState& t, const char* a, uint32_t ra, const char* b, uint32_t rb) {
    int c = std::memcmp(a, b, t.kl());
    if (c) return c;
    return ra < rb ? -1 : (ra > rb ? 1 : 0);
  }
  static const char* key_at(const TagState& t, const Page& p, size_t i) {
    return p.keys.data() + i * t.kl();
  }

  static bool decode(const TagState& t, const uint8_t* buf, uint32_t offset, Page& p) {
    const uint16_t kl = t.kl();
    p.offset = offset;
    p.attr = le16(buf);
    size_t n = le16(buf + 2);
    p.left = le32(buf + 4);
    p.right = le32(buf + 8);
    p.keys.clear();
    p.recnos.clear();
    p.children.clear();
    if (p.attr > 3) return false;
    if (p.leaf()) {
      const int recbits = buf[20], dupbits = buf[21], trailbits = buf[22], bytes = buf[23];
      if (bytes < 1 || bytes > 8 || recbits > 32 || recbits + dupbits + trailbits > bytes * 8) return false;
      if (leaf_header + n * bytes > cdx_page_size) return false;
      const uint32_t recmask = le32(buf + 14);
      const uint8_t dupmask = buf[18], trailmask = buf[19];
      size_t pos = cdx_page_size;
      const size_t floor = leaf_header + n * bytes;
      p.keys.resize(n * kl);
      p.recnos.resize(n);
      char* out = p.keys.data();
      for (size_t i = 0; i < n; ++i) {
        uint64_t v = 0;
        for (int b = bytes - 1; b >= 0; --b) v = (v << 8) | buf[leaf_header + i * bytes + b];
        uint32_t rec = uint32_t(v) & recmask;
        uint32_t dup = uint32_t(v >> recbits) & dupmask;
        uint32_t trail = uint32_t(v >> (recbits + dupbits)) & trailmask;
        if (dup + trail > kl || (i == 0 && dup != 0)) return false;
        size_t kb = kl - dup - trail;
        if (pos < floor + kb) return false;
        pos -= kb;
        char* key = out + i * kl;
        if (dup) std::memcpy(key, key - kl, dup);
        std::memcpy(key + dup, buf + pos, kb);
        std::memset(key + dup + kb, t.pad(), trail);
        p.recnos[i] = rec;
      }
    } else {
      const size_t entry = size_t(kl) + 8;
      if (n == 0 || branch_header + n * entry > cdx_page_size) return false;
      p.keys.resize(n * kl);
      p.recnos.resize(n);
      p.children.resize(n);
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* e = buf + branch_header + i * entry;
        std::memcpy(p.keys.data() + i * kl, e, kl);
        p.recnos[i] = be32(e + kl);
        p.children[i] = be32(e + kl + 4);
        if (p.children[i] == 0 || p.children[i] % cdx_page_size) return false;
      }
    }
    return true;
  }

  struct LeafLayout {
    int recbits, dupbits, trailbits, bytes;
  };
  static LeafLayout layout_for(const TagState& t, uint32_t maxrec) {
    LeafLayout l;
    l.dupbits = l.trailbits = bits_for(t.kl());
    int need = std::max(1, bits_for(maxrec)) + l.dupbits + l.trailbits;
    l.bytes = (need + 7) / 8;
    l.recbits = std::min(32, l.bytes * 8 - l.dupbits - l.trailbits);
    return l;
  }
  static uint32_t common_prefix(const char* a, const char* b, uint32_t n) {
    uint32_t i = 0;
    for (uint64_t x, y; i + 8 <= n; i += 8) {
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) break;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
  }
  static uint32_t trailing_pad(const TagState& t, const char* key, uint32_t limit) {
    if (t.info.numeric) return 0;
    static constexpr char blanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    const char* end = key + t.kl();
    uint32_t n = 0;
    while (n + 8 <= limit && std::memcmp(end - n - 8, blanks, 8) == 0) n += 8;
    while (n < limit && end[-1 - int(n)] == ' ') ++n;
    return n;
  }
  // The trailing pad of a key and the bytes it shares with the key before it.
  // The shared bytes never reach into either key's pad: readers rebuild a
  // key from the previous key's stored bytes only.
  static void entry_counts(const TagState& t, const char* key, const char* prev, uint32_t& trail, uint32_t& dup) {
    const uint32_t kl = t.kl();
    trail = trailing_pad(t, key, kl);
    dup = 0;
    if (prev) {
      uint32_t limit = std::min(kl - trail, kl - trailing_pad(t, prev, kl));
      dup = common_prefix(key, prev, limit);
    }
  }
  static size_t branch_capacity(const TagState& t) {
    return (cdx_page_size - branch_header) / (size_t(t.kl()) + 8);
  }

  // Encodes p into buf; false when it does not fit in one page.
  static bool encode(const TagState& t, const Page& p, uint8_t* buf) {
    std::memset(buf, 0, cdx_page_size);
    const uint16_t kl = t.kl();
    const size_t n = p.count();
    put16(buf, p.attr);
    put16(buf + 2, uint16_t(n));
    put32(buf + 4, p.left);
    put32(buf + 8, p.right);
    if (!p.leaf()) {
      if (n > branch_capacity(t)) return false;
      for (size_t i = 0; i < n; ++i) {
        uint8_t* e = buf + branch_header + i * (size_t(kl) + 8);
        std::memcpy(e, key_at(t, p, i), kl);
        putbe32(e + kl, p.recnos[i]);
        putbe32(e + kl + 4, p.children[i]);
      }
      return true;
    }
    uint32_t maxrec = 0;
    for (uint32_t r : p.recnos) maxrec = std::max(maxrec, r);
    LeafLayout l = layout_for(t, maxrec);
    if (leaf_header + n * l.bytes > cdx_page_size) return false;
    size_t pos = cdx_page_size;
    const size_t floor = leaf_header + n * l.bytes;
    for (size_t i = 0; i < n; ++i) {
      const char* key = key_at(t, p, i);
      uint32_t trail = 0, dup = 0;
      entry_counts(t, key, i ? key - kl : nullptr, trail, dup);
      size_t kb = kl - dup - trail;
      if (pos < floor + kb) return false;
      pos -= kb;
      std::memcpy(buf + pos, key + dup, kb);
      uint64_t v = uint64_t(p.recnos[i]) | (uint64_t(dup) << l.recbits) |
                   (uint64_t(trail) << (l.recbits + l.dupbits));
      for (int b = 0; b < l.bytes; ++b) buf[leaf_header + i * l.bytes + b] = uint8_t(v >> (8 * b));
    }
    put16(buf + 12, uint16_t(pos - floor));
    put32(buf + 14, l.recbits >= 32 ? 0xFFFFFFFFu : ((1u << l.recbits) - 1));
    buf[18] = uint8_t((1u << l.dupbits) - 1);
    buf[19] = uint8_t((1u << l.trailbits) - 1);
    buf[20] = uint8_t(l.recbits);
    buf[21] = uint8_t(l.dupbits);
    buf[22] = uint8_t(l.trailbits);
    buf[23] = uint8_t(l.bytes);
    return true;
  }

  // Encodes a leaf whose last entry is new from the image it had without
  // that entry: the entry and its key bytes go into the free space, the rest
  // stays as it was. False when the image is not the page less its last
  // entry, when the entry needs wider fields, or when it does not fit; the
  // whole page is encoded then.
  static bool encode_appended(const TagState& t, const Page& p, uint8_t* buf) {
    const size_t n = p.count();
    if (!p.leaf() || n < 2 || p.image.size() != cdx_page_size) return false;
    const auto* was = reinterpret_cast<const uint8_t*>(p.image.data());
    if (le16(was) != p.attr || le16(was + 2) != n - 1 || le32(was + 4) != p.left || le32(was + 8) != p.right)
      return false;
    uint32_t maxrec = 0;
    for (uint32_t r : p.recnos) maxrec = std::max(maxrec, r);
    const LeafLayout l = layout_for(t, maxrec);
    if (was[20] != l.recbits || was[21] != l.dupbits || was[22] != l.trailbits || was[23] != l.bytes) return false;
    const uint16_t kl = t.kl();
    const char* key = key_at(t, p, n - 1);
    uint32_t trail = 0, dup = 0;
    entry_counts(t, key, key - kl, trail, dup);
    const size_t kb = kl - dup - trail;
    const size_t floor = leaf_header + (n - 1) * size_t(l.bytes);
    const size_t free = le16(was + 12);
    if (free < size_t(l.bytes) + kb || floor + free > cdx_page_size) return false;
    std::memcpy(buf, was, cdx_page_size);
    const size_t pos = floor + free - kb;
    std::memcpy(buf + pos, key + dup, kb);
    const uint64_t v =
        uint64_t(p.recnos[n - 1]) | (uint64_t(dup) << l.recbits) | (uint64_t(trail) << (l.recbits + l.dupbits));
    for (int b = 0; b < l.bytes; ++b) buf[floor + size_t(b)] = uint8_t(v >> (8 * b));
    put16(buf + 2, uint16_t(n));
    put16(buf + 12, uint16_t(free - size_t(l.bytes) - kb));
    return true;
  }

  // ---- page I/O ---------------------------------------------------------

  // Keeps the bytes a write over [off, off + len) is about to replace, as far
  // as they lie inside the file as the update found it.
  void keep_before(uint32_t off, uint64_t len) {
    if (!journaling || off >= size_at_begin || len == 0) return;
    const size_t n = size_t(std::min<uint64_t>(len, size_at_begin - off));
    if (kept(off, n)) return;
    Undo u{off, std::string(n, '\0')};
    if (!pread_all(fd, u.bytes.data(), n, off)) {
      undo_lost = true;
      return;
    }
    undo.push_back(std::move(u));
  }

  // An image taken earlier in the update wins anyway: it is the older one.
  bool kept(uint32_t off, size_t n) const {
    for (const Undo& u : undo)
      if (u.offset == off && u.bytes.size() >= n) return true;
    return false;
  }

  void keep(uint32_t off, std::string&& bytes) {
    if (!kept(off, bytes.size())) undo.push_back({off, std::move(bytes)});
  }

  // Every write of the tree and its headers goes through here or through
  // write_page; this one goes out at once, after the pages still waiting.
  bool write(const void* buf, size_t len, uint32_t off) {
    bool ok = announce() && flush();
    keep_before(off, len);
    return pwrite_all(fd, buf, len, off) && ok;
  }

  // A page an update changed waits for the update's end (flush), so that a
  // page changed twice is written once and neighbouring pages in one write:
  // the right-edge leaves of tags that split together lie side by side.
  bool write_page(const uint8_t* buf, uint32_t off) {
    if (!journaling) return write(buf, cdx_page_size, off);
    Waiting* waiting = waiting_page(off);
    if (!waiting) {
      keep_before(off, cdx_page_size);
      waiting = &pending.emplace_back();
      waiting->offset = off;
    }
    std::memcpy(waiting->bytes.data(), buf, cdx_page_size);
    return true;
  }

  // An update changes a few dozen pages at most: a look through all is quick.
  Waiting* waiting_page(uint32_t off) {
    for (Waiting& w : pending)
      if (w.offset == off) return &w;
    return nullptr;
  }

  // The bytes of a page as the update has left them so far.
  bool read_page(uint32_t off, void* buf, size_t len) {
    const Waiting* waiting = waiting_page(off);
    if (!waiting) return pread_all(fd, buf, len, off);
    std::memcpy(buf, waiting->bytes.data(), std::min<size_t>(len, cdx_page_size));
    return true;
  }

  // Makes the directory's counter odd before the update's first write.
  bool announce() {
    if (announced || !journaling) return true;
    announced = true;
    busy = dir.counter + ((dir.counter & 1) ? 2 : 1);
    uint8_t c[4];
    putbe32(c, busy);
    return pwrite_all(fd, c, sizeof c, 8);
  }

  // Writes the waiting pages, each run of neighbours in one write.
  bool flush() {
    if (pending.empty()) return true;
    if (!announce()) return false;
    order.clear();
    for (size_t i = 0; i < pending.size(); ++i) order.emplace_back(pending[i].offset, i);
    std::sort(order.begin(), order.end());
    bool ok = true;
    for (auto page = order.begin(); page != order.end();) {
      const uint32_t first = page->first;
      run.clear();
      for (uint32_t next = first; page != order.end() && page->first == next; ++page, next += cdx_page_size)
        run.append(reinterpret_cast<const char*>(pending[page->second].bytes.data()), cdx_page_size);
      ok = pwrite_all(fd, run.data(), run.size(), first) && ok;
    }
    pending.clear();
    return ok;
  }

  // After an update: an append or a change of a key writes a handful of
  // pages, a split a few more, but a rewrite or a long series writes a
  // whole tree. What such an update grew the buffers to goes back, so that
  // a file's lasting room follows its everyday updates, not the largest one
  // it ever saw (which grows with the table).
  void let_go_of_large_room() {
    if (pending.capacity() > kKeptRoomPages) std::vector<Waiting>().swap(pending);
    if (order.capacity() > kKeptRoomPages) std::vector<std::pair<uint32_t, size_t>>().swap(order);
    if (run.capacity() > kKeptRoomPages * cdx_page_size) std::string().swap(run);
    if (undo.capacity() > kKeptRoomPages) std::vector<Undo>().swap(undo);
  }

  bool cut(uint64_t size) {
    if (!announce()) return false;
    if (size < size_at_begin) keep_before(uint32_t(size), size_at_begin - size);
    return truncate_to(fd, size);
  }

  // After the update's refresh, so that file_end is the file's size.
  void begin_undo() {
    journaling = true;
    announced = false;
    undo.clear();
    undo_lost = false;
    failures_at_begin = write_failures();
    size_at_begin = file_end;
    headers_at_begin.clear();
    keep_header(dir);
    for (const TagState& t : tags) keep_header(t);
  }

  void keep_header(const TagState& t) {
    Undo u{t.info.header, std::string(12, '\0')};
    write_header_fields(reinterpret_cast<uint8_t*>(u.bytes.data()), t);
    headers_at_begin.push_back(std::move(u));
  }

  bool update_failed() const { return write_failures() != failures_at_begin; }

  // Puts the file back as the update found it and reads every tag afresh,
  // since the cached pages and headers may hold what failed. A tag that
  // cannot be restored is marked corrupt, so that its owner rebuilds it.
  void roll_back() {
    journaling = false;
    pending.clear();
    bool ok = !undo_lost && size_at_begin > 0;
    for (auto u = undo.rbegin(); u != undo.rend(); ++u)
      ok = pwrite_all(fd, u->bytes.data(), u->bytes.size(), u->offset) && ok;
    // Headers last: a header image kept above (a rewritten file) is older
    // only in what the update itself changed, which these fields restore.
    for (const Undo& u : headers_at_begin)
      if (u.offset < size_at_begin) ok = pwrite_all(fd, u.bytes.data(), u.bytes.size(), u.offset) && ok;
    // A counter readers have not seen: one that read while the pages were
    // changed must not take the restored file's old counter for no change.
    if (announced) {
      uint8_t c[4];
      putbe32(c, busy + 1);
      ok = pwrite_all(fd, c, sizeof c, 8) && ok;
    }
    announced = false;
    struct stat st;
    if (ok && ::fstat(fd, &st) == 0 && uint64_t(st.st_size) > size_at_begin) ok = truncate_to(fd, size_at_begin);
    undo.clear();
    for (TagState& t : tags) {
      t.forget();
      t.corrupt = true;  // keeps reload from reusing the state in memory
    }
    dir.forget();
    file_end = uint32_t((std::min<uint64_t>(size_at_begin, 0xFFFFF000) + cdx_page_size - 1) / cdx_page_size *
                        cdx_page_size);
    changed = false;
    dir.dirty = false;
    const bool reloaded = reload();
    if (!ok || !reloaded)
      for (TagState& t : tags) t.corrupt = true;
  }

  bool offset_ok(uint32_t off) {
    if (off == 0 || off % cdx_page_size || off == cdx_no_page) return false;
    if (off + cdx_page_size > file_end) {
      struct stat st;
      if (::fstat(fd, &st) == 0) file_end = uint32_t(std::min<off_t>(st.st_size, 0xFFFFF000));
    }
    return off + cdx_page_size <= file_end;
  }

  PagePtr load(TagState& t, uint32_t off) {
    if (PagePtr* hit = t.slot(off)) {
      (*hit)->referenced = true;
      return *hit;
    }
    uint8_t buf[cdx_page_size];
    auto p = std::make_shared<Page>();
    if (!offset_ok(off) || !read_page(off, buf, sizeof buf) || !decode(t, buf, off, *p)) {
      t.corrupt = true;
      return nullptr;
    }
    p->image.assign(reinterpret_cast<const char*>(buf), sizeof buf);
    remember(t, p);
    return p;
  }

  void remember(TagState& t, const PagePtr& p) {
    p->referenced = true;
    t.pages.put(p);
    if (kept_bytes.load(std::memory_order_relaxed) > cache_budget.load(std::memory_order_relaxed)) give_back();
  }

  // Over the process's budget, this file lets its coldest pages go until a
  // thirty-second of the budget is free: a full cache then pays for its
  // sweeps a little at a time, not in one long stall of a lookup now and
  // then. One turn of the clock at most, over its tags in turn. Only the
  // file in use is touched (its callers' serialisation covers it); other
  // files give back when they are next used. Where they hold the budget,
  // the turn still keeps this file's pages used since its last turn, so
  // that a file in use keeps its roots and branches beside idle ones.
  void give_back() {
    const size_t budget = cache_budget.load(std::memory_order_relaxed);
    const size_t target = budget - budget / 32;
    auto enough = [&] { return kept_bytes.load(std::memory_order_relaxed) <= target; };
    for (size_t turn = 0; turn < tags.size() + 1 && !enough(); ++turn) {
      sweep_next %= tags.size() + 1;
      TagState& t = sweep_next < tags.size() ? tags[sweep_next] : dir;
      ++sweep_next;
      t.pages.sweep(enough);
    }
  }

  bool store(TagState& t, const PagePtr& p) {
    uint8_t buf[cdx_page_size];
    return encode(t, *p, buf) && write_encoded(t, p, buf);
  }

  void touch(TagState& t) {
    changed = true;
    t.generation = next_generation.fetch_add(1);
  }

  // A page for tag t: from the tag's own free list (files whose tags keep
  // one), then from the file's, in the directory's header, and only then a
  // new page at the end of the file.
  uint32_t allocate(TagState& t) {
    uint32_t off = 0;
    if (&t != &dir && take_free(t, off)) return off;
    if (take_free(dir, off)) return off;
    off = file_end;
    file_end += cdx_page_size;
    return off;
  }

  // A free page holds the next one's offset in its first four bytes and
  // nothing else; a list whose head reads otherwise (a torn update, a file
  // another program damaged) is dropped, and its pages stay unused.
  static bool free_image(const uint8_t* buf, uint32_t& next) {
    next = le32(buf);
    if (next == 0) next = cdx_no_page;
    if (next != cdx_no_page && next % cdx_page_size) return false;
    for (uint32_t i = 4; i < cdx_page_size; ++i)
      if (buf[i]) return false;
    return true;
  }

  bool take_free(TagState& owner, uint32_t& off) {
    const uint32_t head = owner.free_list;
    if (head == cdx_no_page || head == 0) return false;
    uint8_t buf[cdx_page_size];
    uint32_t next = cdx_no_page;
    const bool ok = offset_ok(head) && read_page(head, buf, sizeof buf) && free_image(buf, next);
    owner.free_list = ok ? next : cdx_no_page;
    owner.dirty = true;
    off = head;
    return ok;
  }

  // Page off leaves tag t's tree for the file's free list.
  void release(TagState& t, uint32_t off) {
    uint8_t buf[cdx_page_size] = {};
    put32(buf, dir.free_list);
    write_page(buf, off);
    t.drop(off);
    dir.free_list = off;
    dir.dirty = true;
  }

  // Marks the pages of the headers, the directory and every tag's tree;
  // false when any of them does not read or two of them share a page.
  bool mark_used(std::vector<bool>& used) {
    const size_t pages = (file_end + cdx_page_size - 1) / cdx_page_size;
    used.assign(pages, false);
    const auto mark = [&](uint32_t off) {
      const size_t i = off / cdx_page_size;
      if (off % cdx_page_size || i >= pages || used[i]) return false;
      used[i] = true;
      return true;
    };
    const auto tree = [&](TagState& t) {
      std::vector<std::pair<uint32_t, int>> todo{{t.root, 0}};
      while (!todo.empty()) {
        const auto [off, depth] = todo.back();
        todo.pop_back();
        if (depth > max_depth || !mark(off)) return false;
        PagePtr p = load(t, off);
        if (!p) return false;
        for (uint32_t child : p->children) todo.emplace_back(child, depth + 1);
      }
      return true;
    };
    if (!mark(0) || !mark(cdx_page_size) || !tree(dir)) return false;
    for (TagState& t : tags)
      if (t.corrupt || !mark(t.info.header) || !mark(t.info.header + cdx_page_size) || !tree(t)) return false;
    return true;
  }

  // ---- headers ----------------------------------------------------------

  static void write_header_fields(uint8_t* h, const TagState& t) {
    put32(h, t.root);
    put32(h + 4, t.free_list);
    putbe32(h + 8, t.counter);
  }

  static void build_header(uint8_t* h, const TagState& t, bool directory) {
    std::memset(h, 0, header_size);
    write_header_fields(h, t);
    put16(h + 12, t.kl());
    // compact, compound; the directory is also the structural index
    h[14] = directory ? 0xE0 : 0x60;
    h[15] = 1;
    const std::string& e = t.info.expression;
    const std::string& f = t.info.filter;
    size_t elen = std::min<size_t>(e.size(), 255);
    size_t flen = std::min<size_t>(f.size(), 254 - elen);
    std::memcpy(h + 512, e.data(), elen);
    std::memcpy(h + 512 + elen + 1, f.data(), flen);
    put16(h + 506, uint16_t(flen + 1));
    put16(h + 510, uint16_t(elen + 1));
  }

  bool read_header(TagState& t, uint32_t off) {
    uint8_t h[header_size];
    if (!pread_all(fd, h, sizeof h, off)) return false;
    t.info.header = off;
    t.root = le32(h);
    t.free_list = le32(h + 4);
    t.counter = be32(h + 8);
    t.info.key_length = le16(h + 12);
    if (t.info.key_length == 0 || t.info.key_length > cdx_max_key_length) return false;
    size_t elen = le16(h + 510);
    if (elen == 0 || elen > 512) elen = 512;
    std::string pool(reinterpret_cast<const char*>(h + 512), 512);
    t.info.expression = pool.substr(0, std::min(pool.find('\0'), elen));
    size_t fstart = t.info.expression.size() + 1;
    t.info.filter = fstart < pool.size() ? std::string(pool.c_str() + fstart) : std::string();
    return true;
  }

  // The header fields are kept apart (headers_at_begin): their old values
  // are in memory when the update begins, so their undo reads nothing.
  bool write_counters(TagState& t) {
    if (!announce()) return false;
    uint8_t h[12];
    write_header_fields(h, t);
    return pwrite_all(fd, h, sizeof h, t.info.header);
  }

  // ---- tree changes -----------------------------------------------------

  struct Step {
    PagePtr page;
    size_t index;
  };

  // The child of a branch that holds (key, rec), or would: the first whose
  // largest entry is not below it; the last when every one is.
  static size_t child_for(const TagState& t, const Page& p, const char* key, uint32_t rec, bool strict) {
    size_t lo = 0, hi = p.count();
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      int c = compare(t, key_at(t, p, mid), p.recnos[mid], key, rec);
      if (c < 0 || (strict && c == 0)) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  bool descend(TagState& t, const char* key, uint32_t rec, bool strict, bool clamp,
               std::vector<Step>& path, PagePtr& leaf) {
    path.clear();
    PagePtr p = load(t, t.root);
    for (int depth = 0; p && !p->leaf(); ++depth) {
      if (depth > max_depth) { t.corrupt = true; return false; }
      size_t i = child_for(t, *p, key, rec, strict);
      if (i == p->count()) {
        if (!clamp) { leaf = nullptr; return true; }
        i = p->count() - 1;
      }
      path.push_back({p, i});
      p = load(t, p->children[i]);
    }
    leaf = p;
    return p != nullptr;
  }

  void set_entry_from_max(const TagState& t, Page& parent, size_t i, const Page& child) {
    size_t last = child.count() - 1;
    std::memcpy(parent.keys.data() + i * t.kl(), key_at(t, child, last), t.kl());
    parent.recnos[i] = child.recnos[last];
  }

  static bool entry_is_max(const TagState& t, const Page& parent, size_t i, const Page& child) {
    size_t last = child.count() - 1;
    return compare(t, key_at(t, parent, i), parent.recnos[i], key_at(t, child, last), child.recnos[last]) == 0;
  }

  bool write_encoded(TagState& t, const PagePtr& p, const uint8_t* buf) {
    // The page's last image is its before-image: no read for the undo.
    if (journaling && p->image.size() == cdx_page_size && p->offset < size_at_begin)
      keep(p->offset, std::move(p->image));
    if (!write_page(buf, p->offset)) return false;
    p->image.assign(reinterpret_cast<const char*>(buf), cdx_page_size);
    remember(t, p);
    return true;
  }

  // Writes p, splitting it when it does not fit, and makes the branches
  // above agree with its largest entry. `appended` says the change was at
  // its end, where a split leaves the old entries together; anywhere else a
  // page that does not fit first passes entries to a neighbour with room.
  // `encoded`, when given, holds p's page as encode made it.
  bool place(TagState& t, std::vector<Step>& path, const PagePtr& p, bool appended,
             const uint8_t* encoded = nullptr) {
    uint8_t page[cdx_page_size];
    const uint8_t* buf = encoded ? encoded : page;
    if (!encoded && !(appended && encode_appended(t, *p, page)) && !encode(t, *p, page)) {
      if (!appended) {
        const Shift shifted = shift(t, path, p);
        if (shifted != Shift::none) return shifted == Shift::moved;
      }
      return split(t, path, p, appended);
    }
    if (!write_encoded(t, p, buf)) return false;
    if (path.empty() || p->count() == 0) return true;
    Step up = path.back();
    if (entry_is_max(t, *up.page, up.index, *p)) return true;
    set_entry_from_max(t, *up.page, up.index, *p);
    path.pop_back();
    return place(t, path, up.page, false);
  }

  // Entries [a0, a1) of a followed by [b0, b1) of b, on a page that is
  // otherwise base (its offset, kind and neighbours).
  static Page joined(const TagState& t, const Page& base, const Page& a, size_t a0, size_t a1, const Page& b,
                     size_t b0, size_t b1) {
    Page out;
    out.offset = base.offset;
    out.attr = base.attr;
    out.left = base.left;
    out.right = base.right;
    const size_t kl = t.kl();
    for (auto [from, lo, hi] : {std::tuple{&a, a0, a1}, std::tuple{&b, b0, b1}}) {
      out.keys.append(from->keys, lo * kl, (hi - lo) * kl);
      out.recnos.insert(out.recnos.end(), from->recnos.begin() + long(lo), from->recnos.begin() + long(hi));
      if (!from->leaf())
        out.children.insert(out.children.end(), from->children.begin() + long(lo), from->children.begin() + long(hi));
    }
    return out;
  }
  static Page part(const TagState& t, const Page& p, size_t lo, size_t hi) { return joined(t, p, p, lo, hi, p, 0, 0); }
  static void take_entries(Page& to, Page&& from) {
    to.keys = std::move(from.keys);
    to.recnos = std::move(from.recnos);
    to.children = std::move(from.children);
  }

  // The branches above page p, found by its largest entry; false when that
  // way does not lead to p.
  bool path_to(TagState& t, const Page& p, std::vector<Step>& path) {
    path.clear();
    if (p.count() == 0) return false;
    const char* key = key_at(t, p, p.count() - 1);
    const uint32_t rec = p.recnos.back();
    PagePtr at = load(t, t.root);
    for (int depth = 0; at && at->offset != p.offset; ++depth) {
      if (at->leaf() || depth > max_depth) return false;
      const size_t i = child_for(t, *at, key, rec, false);
      if (i == at->count()) return false;
      path.push_back({at, i});
      at = load(t, at->children[i]);
    }
    return at != nullptr;
  }

  // The neighbour of p on its level on one side, when the two agree that
  // they stand side by side; null when there is none (one that does not
  // read sets failed).
  PagePtr level_neighbour(TagState& t, const Page& p, bool left, bool& failed) {
    failed = false;
    const uint32_t off = left ? p.left : p.right;
    if (off == cdx_no_page) return nullptr;
    PagePtr s = load(t, off);
    if (!s) {
      failed = true;
      return nullptr;
    }
    if (s->leaf() != p.leaf() || (left ? s->right : s->left) != p.offset || s->count() == 0) return nullptr;
    return s;
  }

  // A page too full for its entries passes some of them to a neighbour on
  // its level that has room: about half of what it holds more than the
  // neighbour, at least enough to fit. Without this, a branch page of long
  // keys (two entries fit) would split into pages of one entry each time,
  // and every such split reaching the root would make the tree a level
  // deeper. Nothing changes unless both pages then fit.
  enum class Shift { none, moved, failed };
  Shift shift(TagState& t, std::vector<Step>& path, const PagePtr& p) {
    const size_t n = p->count();
    if (path.empty() || n < 2) return Shift::none;
    uint8_t buf[cdx_page_size];
    for (bool left : {true, false}) {
      bool failed = false;
      PagePtr s = level_neighbour(t, *p, left, failed);
      if (failed) return Shift::failed;
      if (!s) continue;
      const auto rest = [&](size_t k) { return left ? part(t, *p, k, n) : part(t, *p, 0, n - k); };
      const auto grown = [&](size_t k) {
        return left ? joined(t, *s, *s, 0, s->count(), *p, 0, k) : joined(t, *s, *p, n - k, n, *s, 0, s->count());
      };
      size_t least = 0;
      for (size_t k = 1; k < n && !least; ++k)
        if (encode(t, rest(k), buf)) least = k;
      if (!least || !encode(t, grown(least), buf)) continue;
      // The most the neighbour takes, up to the even share.
      size_t lo = least, hi = std::max(least, std::min(n - 1, n > s->count() ? (n - s->count()) / 2 : 0));
      while (lo < hi) {
        const size_t mid = lo + (hi - lo + 1) / 2;
        if (encode(t, grown(mid), buf)) lo = mid; else hi = mid - 1;
      }
      // A left neighbour's largest entry grows: the branches above it learn
      // it, found afresh since they need not be p's.
      std::vector<Step> above;
      if (left && !path_to(t, *s, above)) continue;
      take_entries(*s, grown(lo));
      take_entries(*p, rest(lo));
      if (left) {
        if (!store(t, p)) return Shift::failed;
        return place(t, above, s, false) ? Shift::moved : Shift::failed;
      }
      if (!store(t, s)) return Shift::failed;
      return place(t, path, p, false) ? Shift::moved : Shift::failed;
    }
    return Shift::none;
  }

  static void take_range(const TagState& t, const Page& from, size_t a, size_t b, Page& to) {
    to.attr = uint16_t(from.attr & attr_leaf);
    to.keys.assign(from.keys, a * t.kl(), (b - a) * t.kl());
    to.recnos.assign(from.recnos.begin() + long(a), from.recnos.begin() + long(b));
    if (!from.leaf()) to.children.assign(from.children.begin() + long(a), from.children.begin() + long(b));
  }

  bool split(TagState& t, std::vector<Step>& path, const PagePtr& p, bool appended) {
    const size_t n = p->count();
    if (n < 2) return false;
    size_t s = appended ? n - 1 : n / 2;
    uint8_t lbuf[cdx_page_size], rbuf[cdx_page_size];
    for (size_t tries = 0;; ++tries) {
      Page l, r;
      take_range(t, *p, 0, s, l);
      take_range(t, *p, s, n, r);
      bool lf = encode(t, l, lbuf), rf = encode(t, r, rbuf);
      if (lf && rf) break;
      if (tries > n) return false;
      if (!lf && s > 1) --s;
      else if (!rf && s + 1 < n) ++s;
      else return false;
    }
    const bool was_root = p->root();
    auto right = std::make_shared<Page>();
    take_range(t, *p, s, n, *right);
    right->offset = allocate(t);
    Page left;
    take_range(t, *p, 0, s, left);
    p->keys = std::move(left.keys);
    p->recnos = std::move(left.recnos);
    p->children = std::move(left.children);
    p->attr = uint16_t(p->attr & ~attr_root);
    right->left = p->offset;
    right->right = p->right;
    if (p->right != cdx_no_page) {
      PagePtr r = load(t, p->right);
      if (!r) return false;
      r->left = right->offset;
      if (!store(t, r)) return false;
    }
    p->right = right->offset;
    if (!store(t, p) || !store(t, right)) return false;
    const uint16_t kl = t.kl();
    if (was_root) {
      auto root = std::make_shared<Page>();
      root->attr = attr_root;
      root->offset = allocate(t);
      root->keys.resize(2 * size_t(kl));
      root->recnos.resize(2);
      root->children = {p->offset, right->offset};
      set_entry_from_max(t, *root, 0, *p);
      set_entry_from_max(t, *root, 1, *right);
      if (!store(t, root)) return false;
      t.root = root->offset;
      t.dirty = true;
      return true;
    }
    // A page that is not marked as the root yet has no branch above it: the
    // index is damaged, and the split has nowhere to hang its new page.
    if (path.empty()) return false;
    Step up = path.back();
    path.pop_back();
    Page& parent = *up.page;
    set_entry_from_max(t, parent, up.index, *p);
    parent.keys.insert((up.index + 1) * kl, std::string(kl, '\0'));
    parent.recnos.insert(parent.recnos.begin() + long(up.index + 1), 0);
    parent.children.insert(parent.children.begin() + long(up.index + 1), right->offset);
    set_entry_from_max(t, parent, up.index + 1, *right);
    return place(t, path, up.page, appended && up.index + 1 == parent.count() - 1);
  }

  bool insert(TagState& t, std::string_view key, uint32_t rec) {
    std::vector<Step> path;
    PagePtr leaf;
    if (!descend(t, key.data(), rec, false, true, path, leaf)) return false;
    size_t pos = child_for(t, *leaf, key.data(), rec, false);
    leaf->keys.insert(pos * t.kl(), key.data(), t.kl());
    leaf->recnos.insert(leaf->recnos.begin() + long(pos), rec);
    touch(t);
    return place(t, path, leaf, pos + 1 == leaf->count());
  }

  bool erase(TagState& t, std::string_view key, uint32_t rec, bool& found) {
    found = false;
    std::vector<Step> path;
    PagePtr leaf;
    if (!descend(t, key.data(), rec, false, false, path, leaf)) return false;
    if (!leaf) return true;
    size_t pos = child_for(t, *leaf, key.data(), rec, false);
    if (pos == leaf->count() || compare(t, key_at(t, *leaf, pos), leaf->recnos[pos], key.data(), rec) != 0)
      return true;
    found = true;
    leaf->keys.erase(pos * t.kl(), t.kl());
    leaf->recnos.erase(leaf->recnos.begin() + long(pos));
    touch(t);
    return shrink(t, path, leaf);
  }

  // Takes page p out of its level: its neighbours link past it.
  bool unlink(TagState& t, const Page& p) {
    if (p.left != cdx_no_page) {
      PagePtr l = load(t, p.left);
      if (!l) return false;
      l->right = p.right;
      if (!store(t, l)) return false;
    }
    if (p.right != cdx_no_page) {
      PagePtr r = load(t, p.right);
      if (!r) return false;
      r->left = p.left;
      if (!store(t, r)) return false;
    }
    return true;
  }

  // Whether an encoded leaf has room for another entry of its average size.
  static bool room_for_one_more(const Page& p, const uint8_t* buf) {
    const size_t free = le16(buf + 12);
    return p.count() == 0 || free * p.count() >= cdx_page_size - leaf_header - free;
  }

  // After entries left p. An empty page leaves the tree; a page less than
  // half full joins a neighbour on its level when the two fit in one page (a
  // leaf with room for one more entry, so that the next one does not split
  // it again); a root branch left with one child gives way to it. Every
  // page that leaves the tree goes to the free list.
  bool shrink(TagState& t, std::vector<Step>& path, const PagePtr& p) {
    if (p->root()) return shrink_root(t, p);
    if (path.empty()) return false;
    const Step up = path.back();
    Page& parent = *up.page;
    const size_t i = up.index;
    if (p->count() == 0) {
      if (!unlink(t, *p)) return false;
      release(t, p->offset);
      path.pop_back();
      parent.keys.erase(i * t.kl(), t.kl());
      parent.recnos.erase(parent.recnos.begin() + long(i));
      parent.children.erase(parent.children.begin() + long(i));
      return shrink(t, path, up.page);
    }
    uint8_t own[cdx_page_size], buf[cdx_page_size];
    if (!encode(t, *p, own)) return place(t, path, p, false);
    const bool sparse = p->leaf() ? le16(own + 12) >= (cdx_page_size - leaf_header) / 2
                                  : p->count() * 2 <= branch_capacity(t);
    for (bool left : {true, false}) {
      if (!sparse) break;
      bool failed = false;
      PagePtr s = level_neighbour(t, *p, left, failed);
      if (failed) return false;
      if (!s) continue;
      const Page one = left ? joined(t, *s, *s, 0, s->count(), *p, 0, p->count())
                            : joined(t, *s, *p, 0, p->count(), *s, 0, s->count());
      if (!encode(t, one, buf) || (p->leaf() && !room_for_one_more(one, buf))) continue;
      // p empties and leaves the tree as an empty page does (the branches
      // above it may join others meanwhile); then its entries join s, whose
      // branches are found afresh.
      const uint32_t at = s->offset;
      Page moved = part(t, *p, 0, p->count());
      take_entries(*p, Page());
      if (!shrink(t, path, p)) return false;
      s = load(t, at);
      std::vector<Step> above;
      if (!s || !path_to(t, *s, above)) return false;
      take_entries(*s, left ? joined(t, *s, *s, 0, s->count(), moved, 0, moved.count())
                            : joined(t, *s, moved, 0, moved.count(), *s, 0, s->count()));
      return place(t, above, s, false);
    }
    return place(t, path, p, false, own);
  }

  bool shrink_root(TagState& t, PagePtr p) {
    for (int depth = 0; !p->leaf() && p->count() == 1; ++depth) {
      if (depth > max_depth) return false;
      PagePtr child = load(t, p->children[0]);
      if (!child) return false;
      // An only child spans its level: it has no neighbours.
      if (child->left != cdx_no_page || child->right != cdx_no_page) break;
      child->attr = uint16_t(child->attr | attr_root);
      if (!store(t, child)) return false;
      t.root = child->offset;
      t.dirty = true;
      release(t, p->offset);
      p = child;
    }
    if (p->count() == 0) {
      p->attr = attr_root | attr_leaf;
      p->children.clear();
    }
    return store(t, p);
  }

  // ---- bulk build -------------------------------------------------------

  // Lays out a whole tree for sorted entries as pages from `base` on,
  // appended to image; returns the root's offset.
  static uint32_t build_tree(const TagState& t, const std::vector<CdxEntry>& entries, uint32_t base,
                             std::string& image) {
    uint32_t next = base;
    return build_tree(
        t, entries,
        [&] {
          const uint32_t off = next;
          next += cdx_page_size;
          return off;
        },
        [&](uint32_t, const uint8_t* buf) { image.append(reinterpret_cast<const char*>(buf), cdx_page_size); });
  }

  // The same with each page's offset from `take` (level by level, leaves
  // first) and its bytes handed to `put`.
  template <typename Take, typename Put>
  static uint32_t build_tree(const TagState& t, const std::vector<CdxEntry>& entries, Take&& take, Put&& put) {
    const uint16_t kl = t.kl();
    std::vector<Page> level;
    // leaves, filled as far as they go
    size_t i = 0;
    do {
      Page p;
      p.attr = attr_leaf;
      size_t sumkb = 0;
      uint32_t maxrec = 0;
      while (i < entries.size()) {
        const std::string& key = entries[i].key;
        uint32_t trail = 0, dup = 0;
        entry_counts(t, key.data(), p.count() ? key_at(t, p, p.count() - 1) : nullptr, trail, dup);
        size_t kb = kl - dup - trail;
        uint32_t mr = std::max(maxrec, entries[i].recno);
        LeafLayout l = layout_for(t, mr);
        if (p.count() && leaf_header + (p.count() + 1) * l.bytes + sumkb + kb > cdx_page_size) break;
        p.keys.append(key.data(), kl);
        p.recnos.push_back(entries[i].recno);
        sumkb += kb;
        maxrec = mr;
        ++i;
      }
      level.push_back(std::move(p));
    } while (i < entries.size());
    const size_t cap = branch_capacity(t);
    for (;;) {
      for (Page& p : level) p.offset = take();
      for (size_t j = 0; j < level.size(); ++j) {
        level[j].left = j ? level[j - 1].offset : cdx_no_page;
        level[j].right = j + 1 < level.size() ? level[j + 1].offset : cdx_no_page;
      }
      if (level.size() == 1) level[0].attr |= attr_root;
      for (const Page& p : level) {
        uint8_t buf[cdx_page_size];
        encode(t, p, buf);
        put(p.offset, buf);
      }
      if (level.size() == 1) return level[0].offset;
      std::vector<Page> up;
      for (size_t j = 0; j < level.size(); j += cap) {
        Page b;
        b.attr = 0;
        for (size_t k = j; k < std::min(level.size(), j + cap); ++k) {
          const Page& c = level[k];
          b.keys.append(key_at(t, c, c.count() - 1), kl);
          b.recnos.push_back(c.recnos.back());
          b.children.push_back(c.offset);
        }
        up.push_back(std::move(b));
      }
      level = std::move(up);
    }
  }

  static void sort_entries(const TagState& t, std::vector<CdxEntry>& entries) {
    for (CdxEntry& e : entries) e.key.resize(t.kl(), char(t.pad()));
    std::sort(entries.begin(), entries.end(), [&](const CdxEntry& a, const CdxEntry& b) {
      return compare(t, a.key.data(), a.recno, b.key.data(), b.recno) < 0;
    });
  }

  // ---- directory --------------------------------------------------------

  static std::string dir_key(std::string_view name) {
    std::string k(name.substr(0, dir_key_length));
    for (char& c : k) c = char(std::toupper(static_cast<unsigned char>(c)));
    k.resize(dir_key_length, ' ');
    return k;
  }

  // Reads the directory and every tag header anew; no page read before stays.
  bool reload() {
    TagState fresh_dir;
    if (!read_header(fresh_dir, 0)) return false;
    dir = std::move(fresh_dir);
    dir.forget();
    std::vector<std::pair<uint32_t, std::string>> found;
    PagePtr p = load(dir, dir.root);
    for (int depth = 0; p && !p->leaf(); ++depth) {
      if (depth > max_depth) return false;
      p = load(dir, p->children.front());
    }
    for (size_t guard = 0; p && guard < 100000; ++guard) {
      for (size_t i = 0; i < p->count(); ++i) {
        std::string name(key_at(dir, *p, i), dir.kl());
        while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
        found.emplace_back(p->recnos[i], name);
      }
      if (p->right == cdx_no_page) break;
      p = load(dir, p->right);
    }
    if (!p) return false;
    std::sort(found.begin(), found.end());
    std::vector<TagState> next;
    for (size_t i = 0; i < found.size(); ++i) {
      TagState t;
      t.info.name = found[i].second;
      if (!read_header(t, found[i].first)) {
        t.corrupt = true;
        if (t.info.key_length == 0 || t.info.key_length > cdx_max_key_length) continue;
      }
      // The directory's counter moved, and a tag's own counter moves only
      // with its header: any tag may have changed, so none keeps its pages.
      for (const TagState& old : tags)
        if (old.info.header == t.info.header && old.info.name == t.info.name) t.info.numeric = old.info.numeric;
      t.forget();
      next.push_back(std::move(t));
    }
    tags = std::move(next);
    return true;
  }

  bool refresh() {
    if (update_depth > 0) return true;
    uint32_t counter = 0;
    if (!read_dir_counter(counter)) return false;
    if (counter == dir.counter) return true;
    return reload();
  }

  // An open-file-description lock, as the table's own: closing some other
  // descriptor of the file in this process does not let it go.
  bool lock(bool on, bool writing = true) {
    struct flock fl = {};
    fl.l_type = on ? (writing ? F_WRLCK : F_RDLCK) : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = update_lock_offset;
    fl.l_len = 1;
    while (::fcntl(fd, F_OFD_SETLKW, &fl) != 0)
      if (errno != EINTR) return false;
    return true;
  }
};

namespace {

// One state per file path in this process, so that short-lived handles of a
// table find the pages earlier handles read.
std::mutex registry_mutex;
std::map<std::string, std::shared_ptr<CdxShared>>& registry() {
  static auto* r = new std::map<std::string, std::shared_ptr<CdxShared>>;
  return *r;
}

std::string image_header(const TagState& t, bool directory) {
  std::string h(header_size, '\0');
  CdxShared::build_header(reinterpret_cast<uint8_t*>(h.data()), t, directory);
  return h;
}

}  // namespace

CdxFile::CdxFile() = default;
CdxFile::~CdxFile() { close(); }

tovel_result CdxFile::create(const std::string& path) {
  TagState dir;
  dir.info.key_length = dir_key_length;
  dir.root = header_size;
  dir.counter = 2;  // even: no writer midway
  std::string image = image_header(dir, true);
  std::vector<CdxEntry> none;
  CdxShared::build_tree(dir, none, header_size, image);
  // A new file under a new inode: handles still open on the old one keep a
  // consistent view of it instead of seeing it change under them.
  std::string temp = path + ".new";
  int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (fd < 0) return tovel_failure;
  bool ok = pwrite_all(fd, image.data(), image.size(), 0);
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  std::lock_guard<std::mutex> g(registry_mutex);
  registry().erase(path);
  return ok ? tovel_success : tovel_failure;
}

tovel_result CdxFile::open(const std::string& path) {
  close();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return tovel_failure;
  std::lock_guard<std::mutex> g(registry_mutex);
  auto it = registry().find(path);
  if (it != registry().end() && it->second->dev == st.st_dev && it->second->ino == st.st_ino) {
    shared_ = it->second;
    return refresh();
  }
  auto s = std::make_shared<CdxShared>();
  s->path = path;
  s->fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (s->fd < 0) s->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (s->fd < 0 || ::fstat(s->fd, &st) != 0) return tovel_failure;
  s->dev = st.st_dev;
  s->ino = st.st_ino;
  s->file_end = uint32_t(std::min<off_t>(st.st_size, 0xFFFFF000));
  s->dir.counter = 0;
  if (s->file_end >= header_size) s->map_head();
  if (!s->reload()) return tovel_failure;
  registry()[path] = s;
  shared_ = s;
  return tovel_success;
}

void CdxFile::close() { shared_.reset(); }

size_t CdxFile::tag_count() const { return shared_ ? shared_->tags.size() : 0; }
const CdxTagInfo& CdxFile::tag(size_t index) const { return shared_->tags.at(index).info; }

int CdxFile::find_tag(std::string_view name) const {
  if (!shared_) return -1;
  std::string want = CdxShared::dir_key(name);
  for (size_t i = 0; i < shared_->tags.size(); ++i)
    if (CdxShared::dir_key(shared_->tags[i].info.name) == want) return int(i);
  return -1;
}

void CdxFile::set_numeric(int tag, bool numeric) {
  if (!shared_ || tag < 0 || size_t(tag) >= shared_->tags.size()) return;
  TagState& t = shared_->tags[size_t(tag)];
  if (t.info.numeric != numeric) {
    t.info.numeric = numeric;
    t.forget();
  }
}

bool CdxFile::corrupt(int tag) const {
  if (!shared_ || tag < 0 || size_t(tag) >= shared_->tags.size()) return false;
  return shared_->tags[size_t(tag)].corrupt;
}

tovel_result CdxFile::refresh() {
  if (!shared_) return tovel_failure;
  return shared_->refresh() ? tovel_success : tovel_failure;
}

tovel_result CdxFile::begin_update() {
  if (!shared_) return tovel_failure;
  CdxShared& s = *shared_;
  if (s.update_depth++ > 0) return tovel_success;
  s.lock(true);
  s.changed = false;
  uint32_t counter = 0;
  bool ok = s.read_dir_counter(counter);
  // Only a writer that bumped the counter can have grown the file.
  if (ok && (counter != s.dir.counter || s.file_end == 0)) {
    ok = s.reload();
    struct stat st;
    if (::fstat(s.fd, &st) == 0) s.file_end = uint32_t(std::min<off_t>(st.st_size, 0xFFFFF000));
    s.file_end = (s.file_end + cdx_page_size - 1) / cdx_page_size * cdx_page_size;
  }
  if (!ok) {
    s.update_depth = 0;
    s.journaling = false;
    s.lock(false);
    return tovel_failure;
  }
  s.begin_undo();
  return tovel_success;
}

tovel_result CdxFile::end_update() {
  if (!shared_ || shared_->update_depth == 0) return tovel_failure;
  CdxShared& s = *shared_;
  if (--s.update_depth > 0) return tovel_success;
  bool ok = s.flush() && !s.update_failed();
  for (TagState& t : s.tags) {
    if (!ok || !t.dirty) continue;
    ++t.counter;
    t.dirty = false;
    ok = s.write_counters(t) && ok;
  }
  if (ok && (s.changed || s.dir.dirty || s.announced)) {
    ok = s.announce() && ok;
    s.dir.counter = s.busy + 1;
    s.dir.dirty = false;
    ok = s.write_counters(s.dir) && ok;
  }
  // A write of the update failed: none of it stays.
  if (!ok || s.update_failed()) {
    s.roll_back();
    ok = false;
  }
  s.undo.clear();
  s.let_go_of_large_room();
  s.journaling = false;
  s.changed = false;
  s.lock(false);
  return ok ? tovel_success : tovel_failure;
}

namespace {
// Runs one change inside an update of its own (or the caller's).
template <typename F>
tovel_result in_update(CdxFile& f, F&& change) {
  if (f.begin_update() != tovel_success) return tovel_failure;
  bool ok = change();
  bool ended = f.end_update() == tovel_success;
  return ok && ended ? tovel_success : tovel_failure;
}
}  // namespace

tovel_result CdxFile::add_tag(std::string_view name, const std::string& expression, uint16_t key_length,
                              bool numeric, int& index) {
  index = -1;
  if (!shared_ || name.empty() || name.size() > dir_key_length || key_length == 0 ||
      key_length > cdx_max_key_length)
    return tovel_failure;
  if (find_tag(name) >= 0) return tovel_failure;
  CdxShared& s = *shared_;
  return in_update(*this, [&] {
    if (find_tag(name) >= 0) return false;
    TagState t;
    t.info.name = CdxShared::dir_key(name);
    while (!t.info.name.empty() && t.info.name.back() == ' ') t.info.name.pop_back();
    t.info.expression = expression;
    t.info.key_length = key_length;
    t.info.numeric = numeric;
    // The header's two pages from the end of the file, the root from the
    // free list when it has a page.
    t.info.header = s.file_end;
    s.file_end += header_size;
    t.root = s.allocate(t);
    t.counter = 1;
    t.generation = next_generation.fetch_add(1);
    std::string image = image_header(t, false);
    std::string root;
    std::vector<CdxEntry> none;
    CdxShared::build_tree(t, none, t.root, root);
    if (t.root == t.info.header + header_size) {
      image += root;
    } else if (!s.write(root.data(), root.size(), t.root)) {
      return false;
    }
    if (!s.write(image.data(), image.size(), t.info.header)) return false;
    if (!s.insert(s.dir, CdxShared::dir_key(name), t.info.header)) return false;
    s.dir.dirty = true;
    s.tags.push_back(std::move(t));
    index = int(s.tags.size()) - 1;
    return true;
  });
}

tovel_result CdxFile::insert(int tag, std::string_view key, uint32_t recno) {
  if (!shared_ || tag < 0) return tovel_failure;
  return in_update(*this, [&] {
    if (size_t(tag) >= shared_->tags.size()) return false;
    TagState& t = shared_->tags[size_t(tag)];
    std::string k(key.substr(0, t.kl()));
    k.resize(t.kl(), char(t.pad()));
    if (shared_->insert(t, k, recno)) return true;
    // What is cached may now differ from the file: the owner rebuilds the tag.
    t.corrupt = true;
    t.forget();
    return false;
  });
}

tovel_result CdxFile::erase(int tag, std::string_view key, uint32_t recno) {
  if (!shared_ || tag < 0) return tovel_failure;
  return in_update(*this, [&] {
    if (size_t(tag) >= shared_->tags.size()) return false;
    TagState& t = shared_->tags[size_t(tag)];
    std::string k(key.substr(0, t.kl()));
    k.resize(t.kl(), char(t.pad()));
    bool found = false;
    if (shared_->erase(t, k, recno, found)) return found;
    t.corrupt = true;
    t.forget();
    return false;
  });
}

tovel_result CdxFile::replace_all(int tag, std::vector<CdxEntry>& entries) {
  if (!shared_ || tag < 0) return tovel_failure;
  return in_update(*this, [&] {
    CdxShared& s = *shared_;
    if (size_t(tag) >= s.tags.size()) return false;
    TagState& t = s.tags[size_t(tag)];
    CdxShared::sort_entries(t, entries);
    // A new tag's empty root goes back to the free list. The pages of any
    // other tree stay where they are: a tree that is rebuilt may be damaged,
    // and its pages may be another tag's by now. The check of a start after
    // a crash gives them back (reclaim).
    if (!t.corrupt) {
      PagePtr old = s.load(t, t.root);
      if (old && old->leaf() && old->root() && old->count() == 0) s.release(t, t.root);
    }
    t.corrupt = false;
    t.forget();
    // The new pages come from the free list first; they are written in runs
    // of neighbours, once the tree is laid out.
    std::vector<std::pair<uint32_t, std::array<uint8_t, cdx_page_size>>> pages;
    const uint32_t root = CdxShared::build_tree(
        t, entries, [&] { return s.allocate(t); },
        [&](uint32_t off, const uint8_t* buf) {
          auto& page = pages.emplace_back();
          page.first = off;
          std::memcpy(page.second.data(), buf, cdx_page_size);
        });
    std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string run;
    for (size_t i = 0; i < pages.size();) {
      run.clear();
      const uint32_t first = pages[i].first;
      for (uint32_t next = first; i < pages.size() && pages[i].first == next; ++i, next += cdx_page_size)
        run.append(reinterpret_cast<const char*>(pages[i].second.data()), cdx_page_size);
      if (!s.write(run.data(), run.size(), first)) return false;
    }
    t.root = root;
    t.dirty = true;
    s.touch(t);
    return true;
  });
}

tovel_result CdxFile::reclaim(uint32_t& given_back) {
  given_back = 0;
  if (!shared_) return tovel_failure;
  CdxShared& s = *shared_;
  // First every list is emptied: from then on a page that no tree uses is
  // nobody's, whatever the lists held.
  std::vector<bool> used;
  if (in_update(*this, [&] {
        if (!s.mark_used(used)) return false;
        s.dir.free_list = cdx_no_page;
        s.dir.dirty = true;
        for (TagState& t : s.tags)
          if (t.free_list != cdx_no_page) {
            t.free_list = cdx_no_page;
            t.dirty = true;
          }
        return true;
      }) != tovel_success)
    return tovel_failure;
  // Then a piece at a time, each piece an update of its own (whose undo
  // holds its pages' bytes): the unused end of the file is cut off, and
  // the other unused pages join the list, lowest first. A change by
  // another writer in between stops the work; what was done stands.
  constexpr size_t piece = 2048;
  size_t end = used.size();
  while (end > 2 && !used[end - 1]) --end;
  std::vector<uint32_t> unused;
  for (size_t i = 2; i < end; ++i)
    if (!used[i]) unused.push_back(uint32_t(i * cdx_page_size));
  uint32_t counter = s.dir.counter;
  const auto in_piece = [&](auto&& work) {
    const bool ok = in_update(*this, [&] { return s.dir.counter == counter && work(); }) == tovel_success;
    counter = s.dir.counter;
    return ok;
  };
  while (s.file_end > end * cdx_page_size) {
    const uint32_t pages_now = s.file_end / cdx_page_size;
    const uint32_t size = uint32_t(std::max<size_t>(end, pages_now > piece ? pages_now - piece : 0) * cdx_page_size);
    if (!in_piece([&] {
          if (!s.cut(size)) return false;
          given_back += (s.file_end - size) / cdx_page_size;
          s.file_end = size;
          s.dir.dirty = true;
          return true;
        }))
      return tovel_failure;
  }
  for (size_t hi = unused.size(); hi > 0;) {
    const size_t lo = hi > piece ? hi - piece : 0;
    if (!in_piece([&] {
          std::string run;
          for (size_t k = lo; k < hi;) {
            run.clear();
            const uint32_t first = unused[k];
            for (uint32_t next = first; k < hi && unused[k] == next; ++k, next += cdx_page_size) {
              std::string page(cdx_page_size, '\0');
              put32(reinterpret_cast<uint8_t*>(page.data()), k + 1 < hi ? unused[k + 1] : s.dir.free_list);
              run += page;
              for (TagState& t : s.tags) t.drop(unused[k]);
            }
            if (!s.write(run.data(), run.size(), first)) return false;
          }
          s.dir.free_list = unused[lo];
          s.dir.dirty = true;
          return true;
        }))
      return tovel_failure;
    given_back += uint32_t(hi - lo);
    hi = lo;
  }
  return tovel_success;
}

tovel_result CdxFile::rewrite(std::vector<std::vector<CdxEntry>>& per_tag) {
  if (!shared_) return tovel_failure;
  return in_update(*this, [&] {
    CdxShared& s = *shared_;
    if (per_tag.size() != s.tags.size()) return false;
    std::string image(header_size, '\0');
    std::vector<CdxEntry> names;
    for (size_t i = 0; i < s.tags.size(); ++i) {
      TagState& t = s.tags[i];
      t.info.header = uint32_t(image.size());
      CdxShared::sort_entries(t, per_tag[i]);
      std::string tree;
      t.root = CdxShared::build_tree(t, per_tag[i], t.info.header + header_size, tree);
      t.free_list = cdx_no_page;
      ++t.counter;
      t.dirty = false;
      t.corrupt = false;
      image += image_header(t, false);
      image += tree;
      names.push_back({CdxShared::dir_key(t.info.name), t.info.header});
      t.forget();
    }
    CdxShared::sort_entries(s.dir, names);
    s.dir.root = CdxShared::build_tree(s.dir, names, uint32_t(image.size()), image);
    s.dir.free_list = cdx_no_page;
    if (!s.announce()) return false;
    s.dir.counter = s.busy;
    s.dir.dirty = false;
    s.dir.forget();
    std::string dh = image_header(s.dir, true);
    image.replace(0, header_size, dh);
    if (!s.write(image.data(), image.size(), 0)) return false;
    if (!s.cut(image.size())) return false;
    s.file_end = uint32_t(image.size());
    s.changed = false;
    return true;
  });
}

// ---- navigation ---------------------------------------------------------

namespace {

bool set_position(const TagState& t, int tag, const Page& p, size_t i, CdxPosition& pos) {
  pos.tag = tag;
  pos.leaf = p.offset;
  pos.index = int(i);
  pos.generation = t.generation;
  pos.key.assign(p.keys.data() + i * t.kl(), t.kl());
  pos.recno = p.recnos[i];
  return true;
}

}  // namespace

// Shared walking helpers live as free functions over the state.
static tovel_result edge(CdxShared& s, int tag, bool at_end, CdxPosition& pos) {
  pos.clear();
  if (tag < 0 || size_t(tag) >= s.tags.size()) return tovel_failure;
  TagState& t = s.tags[size_t(tag)];
  PagePtr p = s.load(t, t.root);
  for (int depth = 0; p && !p->leaf(); ++depth) {
    if (depth > max_depth) { t.corrupt = true; return tovel_failure; }
    p = s.load(t, at_end ? p->children.back() : p->children.front());
  }
  if (!p || p->count() == 0) return tovel_failure;
  set_position(t, tag, *p, at_end ? p->count() - 1 : 0, pos);
  return tovel_success;
}

// Positions on the first entry at or after the probe; `prefix` compares only
// the probe's bytes, otherwise (key, recno) pairs compare, strictly after
// when `strict`.
static tovel_result find_from(CdxShared& s, int tag, std::string_view probe, uint32_t recno, bool prefix,
                              bool strict, CdxPosition& pos) {
  pos.clear();
  if (tag < 0 || size_t(tag) >= s.tags.size()) return tovel_failure;
  TagState& t = s.tags[size_t(tag)];
  const uint16_t kl = t.kl();
  std::string key(probe.substr(0, kl));
  const size_t plen = key.size();
  if (!prefix) key.resize(kl, char(t.pad()));
  auto before = [&](const Page& p, size_t i) {
    const char* k = p.keys.data() + i * kl;
    if (prefix) return std::memcmp(k, key.data(), plen) < 0;
    int c = CdxShared::compare(t, k, p.recnos[i], key.data(), recno);
    return c < 0 || (strict && c == 0);
  };
  auto first_not_before = [&](const Page& p) {
    size_t lo = 0, hi = p.count();
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (before(p, mid)) lo = mid + 1; else hi = mid;
    }
    return lo;
  };
  PagePtr p = s.load(t, t.root);
  for (int depth = 0; p && !p->leaf(); ++depth) {
    if (depth > max_depth) { t.corrupt = true; return tovel_failure; }
    size_t i = first_not_before(*p);
    if (i == p->count()) return tovel_failure;
    p = s.load(t, p->children[i]);
  }
  if (!p) return tovel_failure;
  size_t i = first_not_before(*p);
  if (i == p->count()) return tovel_failure;
  set_position(t, tag, *p, i, pos);
  return tovel_success;
}

// One step along the leaf level; a position whose tag changed finds its
// place again by key first.
static tovel_result step(CdxShared& s, CdxPosition& pos, bool forward) {
  if (!pos.valid() || pos.tag < 0 || size_t(pos.tag) >= s.tags.size()) {
    pos.clear();
    return tovel_failure;
  }
  TagState& t = s.tags[size_t(pos.tag)];
  if (pos.generation != t.generation) {
    std::string key = pos.key;
    uint32_t rec = pos.recno;
    int tag = pos.tag;
    if (forward) return find_from(s, tag, key, rec, false, true, pos);
    CdxPosition at;
    if (find_from(s, tag, key, rec, false, false, at) != tovel_success) return edge(s, tag, true, pos);
    pos = at;
    return step(s, pos, false);
  }
  // A damaged page leaves the position as it was, so that the walk can go on
  // from it once the tag is rebuilt.
  PagePtr p = s.load(t, pos.leaf);
  if (!p || !p->leaf()) {
    t.corrupt = true;
    return tovel_failure;
  }
  size_t i = size_t(pos.index);
  if (forward && i + 1 < p->count()) return set_position(t, pos.tag, *p, i + 1, pos), tovel_success;
  if (!forward && i > 0 && i - 1 < p->count()) return set_position(t, pos.tag, *p, i - 1, pos), tovel_success;
  for (int guard = 0; guard < 1 << 20; ++guard) {
    uint32_t next = forward ? p->right : p->left;
    if (next == cdx_no_page) break;
    PagePtr q = s.load(t, next);
    if (!q || !q->leaf() || (forward ? q->left : q->right) != p->offset) {
      t.corrupt = true;
      return tovel_failure;
    }
    if (q->count() > 0) {
      set_position(t, pos.tag, *q, forward ? 0 : q->count() - 1, pos);
      return tovel_success;
    }
    p = q;
  }
  pos.clear();
  return tovel_failure;
}

// Runs a read of the tags so that it sees the file as one writer left it,
// never midway through another's update: with the counter even and the same
// after the read as before it, no writer wrote in between (writers make it
// odd before their first write). Otherwise the read runs again, in the end
// under the file's lock. The caller's position is put back before each run.
template <typename F>
static tovel_result consistent(CdxShared& s, CdxPosition* pos, F&& read) {
  if (s.update_depth > 0) return s.refresh() ? read() : tovel_failure;
  const CdxPosition start = pos ? *pos : CdxPosition();
  for (int attempt = 0; attempt < 3; ++attempt) {
    uint32_t before = 0, after = 0;
    if (!s.read_dir_counter(before)) return tovel_failure;
    if (before & 1) break;
    if (pos) *pos = start;
    const tovel_result r = s.refresh() ? read() : tovel_failure;
    if (!s.read_dir_counter(after)) return tovel_failure;
    if (after == before) return r;
  }
  if (!s.lock(true, false)) return tovel_failure;
  if (pos) *pos = start;
  const tovel_result r = s.refresh() ? read() : tovel_failure;
  s.lock(false, false);
  return r;
}

tovel_result CdxFile::first(int tag, CdxPosition& pos) {
  if (!shared_) return tovel_failure;
  return consistent(*shared_, &pos, [&] { return edge(*shared_, tag, false, pos); });
}

tovel_result CdxFile::last(int tag, CdxPosition& pos) {
  if (!shared_) return tovel_failure;
  return consistent(*shared_, &pos, [&] { return edge(*shared_, tag, true, pos); });
}

tovel_result CdxFile::seek(int tag, std::string_view prefix, CdxPosition& pos, bool& exact) {
  exact = false;
  if (!shared_) return tovel_failure;
  if (consistent(*shared_, &pos, [&] { return find_from(*shared_, tag, prefix, 0, true, false, pos); }) !=
      tovel_success)
    return tovel_failure;
  size_t plen = std::min(prefix.size(), pos.key.size());
  exact = std::memcmp(pos.key.data(), prefix.data(), plen) == 0;
  return tovel_success;
}

tovel_result CdxFile::next(CdxPosition& pos) {
  if (!shared_) return tovel_failure;
  return consistent(*shared_, &pos, [&] { return step(*shared_, pos, true); });
}

tovel_result CdxFile::prev(CdxPosition& pos) {
  if (!shared_) return tovel_failure;
  return consistent(*shared_, &pos, [&] { return step(*shared_, pos, false); });
}

void CdxFile::set_cache_budget(size_t bytes) { cache_budget.store(std::max<size_t>(bytes, 8 * cdx_page_size)); }

size_t CdxFile::cached_bytes() { return kept_bytes.load(std::memory_order_relaxed); }

std::string CdxFile::numeric_key(double value) {
  if (value == 0) value = 0;  // one key for -0 and +0
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  bits = (bits >> 63) ? ~bits : (bits | (uint64_t(1) << 63));
  std::string key(8, '\0');
  for (int i = 0; i < 8; ++i) key[size_t(i)] = char(uint8_t(bits >> (56 - 8 * i)));
  return key;
}

double CdxFile::numeric_value(std::string_view key) {
  if (key.size() < 8) return 0;
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | static_cast<unsigned char>(key[size_t(i)]);
  bits = (bits >> 63) ? (bits & ~(uint64_t(1) << 63)) : ~bits;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace xbase
