// The characters code page 437 shows for its bytes above 127, for output
// that must be Unicode (a terminal, JSON, CSV) while names, frames and bars
// stay code page 437 bytes.
#ifndef PLATFORM_CP437_H_
#define PLATFORM_CP437_H_

#include <string>
#include <string_view>

namespace platform {

// The Unicode code point code page 437 shows for byte (128..255); byte
// itself below 128.
char32_t Cp437CodePoint(unsigned char byte);

// text with each byte above 127 replaced by its character in UTF-8; bytes
// below 128 unchanged.
std::string Cp437ToUtf8(std::string_view text);

// code point in UTF-8 (for code points below 0x10000).
void AppendUtf8(char32_t code_point, std::string* out);

}  // namespace platform

#endif  // PLATFORM_CP437_H_
