// The string and date helpers both programs call.
#ifndef PLATFORM_STRKIT_H_
#define PLATFORM_STRKIT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Today's date as text, e.g. "Saturday August 12, 1989": full English
// weekday, month, day without leading zero, comma, four-digit year.
std::string DATE();

// text left-justified in exactly size characters: cut when longer, filled
// on the right with fill when shorter.
std::string PADLEFT(std::string_view text, std::size_t size, char fill);

// The first count characters of text, or all of it when shorter.
std::string FIRST(std::size_t count, std::string_view text);

// Letters a to z made upper case; every other byte unchanged.
std::string UPPER(std::string_view text);

// A number right-aligned in width characters, wider when it needs more.
std::string RightAligned(long long value, int width);

// A count with a comma between each three digits, e.g. "10,212".
std::string WithThousands(unsigned long long value);

}  // namespace platform

#endif  // PLATFORM_STRKIT_H_
