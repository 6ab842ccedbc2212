// Feeds arbitrary bytes to every mail decoder: none may read past its input,
// and none may give more bytes than it was given (Q and RFC 2047 decoding only
// shrink a text; Base64 gives three bytes per four characters).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/encodings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string out;

  DecodeBase64(input, out);
  if (out.size() > size) std::abort();

  DecodeQ(input, out);
  if (out.size() > size) std::abort();

  DecodeRFC2047EncodedString(input, out);
  if (out.size() > size) std::abort();

  // Encoding and decoding again gives the bytes back.
  std::string encoded, decoded;
  EncodeBase64(input, encoded);
  if (DecodeBase64(encoded, decoded) != tovel_success) std::abort();
  if (decoded.substr(0, size) != input) std::abort();

  std::string escaped = input;
  QuotedPrintableEncode(escaped);
  if (escaped.size() > size * 3) std::abort();
  return 0;
}
