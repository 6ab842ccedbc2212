// Feeds arbitrary .dbf and .fpt bytes to the xbase engine's file readers:
// open, walk every row reading every field and memo, then write through the
// same files (append, assign, delete, pack, memo compaction). Input: two
// bytes (little-endian) giving the length of the .dbf part, the .dbf bytes,
// then the .fpt bytes.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "xbase/xbase.h"

namespace {

const std::string& scratch() {
  static const std::string dir = [] {
    std::string tmpl = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/xbase_fuzz_XXXXXX");
    std::string made = mkdtemp(tmpl.data());
    // The scratch files can be large and sparse: never leave them behind.
    static std::string to_remove = made;
    std::atexit([] { std::filesystem::remove_all(to_remove); });
    return made + "/t";
  }();
  return dir;
}

void put(const std::string& path, const uint8_t* data, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  (void)!write(fd, data, size);
  ::close(fd);
}

void read_everything(xbase::Table& t) {
  std::string value;
  int rows = 0;
  for (t.top(); !t.eof() && rows < 1000; t.skip(), ++rows) {
    t.deleted();
    for (size_t i = 0; i < t.fields().size(); ++i) t.get(int(i), value);
  }
  t.skip(-1);
  t.bottom();
}

void write_everything(xbase::Table& t) {
  if (t.append_start() == xbase::Status::ok) {
    for (size_t i = 0; i < t.fields().size(); ++i) t.set(int(i), "19990101 x");
    t.append();
  }
  if (t.go(1) == xbase::Status::ok) {
    for (size_t i = 0; i < t.fields().size(); ++i) t.set(int(i), std::string(100, 'y'));
    t.set_deleted(true);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t dbf_size = std::min(size - 2, size_t(data[0]) | size_t(data[1]) << 8);
  const std::string& base = scratch();
  put(base + ".dbf", data + 2, dbf_size);
  put(base + ".fpt", data + 2 + dbf_size, size - 2 - dbf_size);
  {
    xbase::Table t;
    if (t.open(base, xbase::OpenMode::read_only) == xbase::Status::ok) read_everything(t);
  }
  {
    xbase::Table t;
    if (t.open(base, xbase::OpenMode::exclusive) == xbase::Status::ok) {
      write_everything(t);
      read_everything(t);
      t.pack();
      t.compact_memos();
      read_everything(t);
    }
  }
  return 0;
}
