// libFuzzer target: any bytes as a .cdx file. Opening it, walking every tag
// both ways, seeking and changing it must end without a crash or a hang,
// whatever its pages claim.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "xbase/cdx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/xbase_cdx_fuzz_" + std::to_string(::getpid()) + ".cdx";
  // a new file each time (a new inode), so that no cached state is reused
  std::string temp = path + ".new";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::rename(temp.c_str(), path.c_str());
  xbase::CdxFile cdx;
  if (cdx.open(path) != tovel_success) return 0;
  for (size_t t = 0; t < cdx.tag_count() && t < 8; ++t) {
    int tag = int(t);
    cdx.set_numeric(tag, size % 2);
    xbase::CdxPosition p;
    int steps = 0;
    for (tovel_result r = cdx.first(tag, p); r == tovel_success && steps < 5000; r = cdx.next(p)) ++steps;
    steps = 0;
    for (tovel_result r = cdx.last(tag, p); r == tovel_success && steps < 5000; r = cdx.prev(p)) ++steps;
    bool exact = false;
    std::string probe(reinterpret_cast<const char*>(data), std::min<size_t>(size, 6));
    cdx.seek(tag, probe, p, exact);
    cdx.insert(tag, probe, 7);
    cdx.erase(tag, probe, 7);
  }
  cdx.close();
  ::unlink(path.c_str());
  return 0;
}
