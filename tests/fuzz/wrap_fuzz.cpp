// Feeds arbitrary messages to the header and footer wrapping: the header
// block is the input up to its first blank line, the body the rest. Nothing
// may read outside the strings, and the body may grow by no more than its own
// line ends (made CR LF) and a bounded number of copies of the two texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/semaphores.h"
#include "incoming/wrap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    if (Semaphores == nullptr) Semaphores = new tovel_Semaphores;
    return true;
  }();
  (void)ready;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t blank = input.find("\n\n");
  const std::string header = blank == std::string::npos ? input : input.substr(0, blank);
  const std::string original = blank == std::string::npos ? std::string() : input.substr(blank + 2);

  std::string body = original;
  WrapHdrFooterAroundMessage("Head & <b>\r\nline", "Foot=\"x\"[OR]\r\n<HTML>f</HTML>", header, body);
  // Every closing body or html tag may take a footer; the texts escaped are under 64 bytes.
  if (body.size() > 2 * original.size() + 64 * (original.size() + 4)) std::abort();

  std::string section = original;
  WrapHdrFooterAroundSection("H", "F", header, section);
  if (section.size() > original.size() + 8 * (original.size() + 2)) std::abort();
  return 0;
}
