// The mail transfer encodings: Base64 (RFC 2045 6.8) without line breaks, the
// "=" escaping that text gets before it goes into a quoted-printable body, the
// "Q" decoding of RFC 2047 (upper-case hex only) and the decoding of RFC 2047
// encoded words in header texts (charset ignored, bytes kept as they are, the
// white space between adjacent words kept). Free functions over byte strings:
// no state beyond the constant alphabet, no lock. Decoders only shrink their
// input and never read past it, whatever the bytes.
#pragma once

#include <string>

#include "foundation/result.h"

// The 64 characters of the standard alphabet; a character's index is its value.
extern const std::string Base64Alphabet;

// The Base64 form of all input bytes, padded with "=". Always succeeds.
tovel_result EncodeBase64(const std::string& input, std::string& output);
// Stops at the first "=", skips bytes outside the alphabet; fails (Notice
// line, empty output) when unpadded input leaves an incomplete group.
tovel_result DecodeBase64(const std::string& input, std::string& output);
// The character's 6-bit value, or 255 when it is not in the alphabet.
unsigned char ConvertASCIICharToBase64Char(unsigned char c);
void Convert3BytesTo6Bit(unsigned char b1, unsigned char b2, unsigned char b3, unsigned char& v1,
                         unsigned char& v2, unsigned char& v3, unsigned char& v4);
void Convert4BytesOf6BitsTo8Bit(unsigned char v1, unsigned char v2, unsigned char v3,
                                unsigned char v4, unsigned char& b1, unsigned char& b2,
                                unsigned char& b3);
void AppendUChar2String(unsigned char c, std::string& text);

// In place: every "=" becomes "=3D"; nothing else changes.
void QuotedPrintableEncode(std::string& text);
// "_" becomes a blank and each "=XY" (X, Y upper-case hex) its byte.
tovel_result DecodeQ(const std::string& input, std::string& output);
// The input with every "=?charset?encoding?text?=" word decoded ("q" or "b",
// either case); a word of another encoding, or a refused "b" text, vanishes.
tovel_result DecodeRFC2047EncodedString(const std::string& input, std::string& output);
