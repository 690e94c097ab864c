// Length-prefixed strings: the text form of every record field and file name.
#ifndef PLATFORM_PSTRING_H_
#define PLATFORM_PSTRING_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace platform {

// A string of at most N characters held in N+1 bytes: byte 0 is the length,
// bytes 1..N the characters. Bytes past the length carry no meaning.
// Assigning a longer text keeps its first N characters.
template <std::size_t N>
struct PString {
  static_assert(N >= 1 && N <= 255, "length byte holds 0..255");
  static constexpr std::size_t kCapacity = N;
  static constexpr std::size_t kBytes = N + 1;

  std::uint8_t len = 0;
  char chars[N] = {};

  PString() = default;
  PString(std::string_view s) { Assign(s); }  // NOLINT: implicit by design, like the original

  void Assign(std::string_view s) {
    len = static_cast<std::uint8_t>(std::min(s.size(), N));
    if (len != 0) {
      std::memcpy(chars, s.data(), len);
    }
  }
  PString& operator=(std::string_view s) {
    Assign(s);
    return *this;
  }
  template <std::size_t M>
  PString& operator=(const PString<M>& other) {
    Assign(other.view());
    return *this;
  }

  std::string_view view() const { return std::string_view(chars, len); }
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return len; }
  bool empty() const { return len == 0; }
  char operator[](std::size_t i) const { return chars[i]; }
};

// Byte-by-byte unsigned comparison; a prefix orders before the longer string.
// Returns <0, 0 or >0.
inline int ComparePString(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  if (a.size() == b.size()) {
    return 0;
  }
  return a.size() < b.size() ? -1 : 1;
}

template <std::size_t N, std::size_t M>
int Compare(const PString<N>& a, const PString<M>& b) {
  return ComparePString(a.view(), b.view());
}

template <std::size_t N, std::size_t M>
bool operator==(const PString<N>& a, const PString<M>& b) {
  return a.view() == b.view();
}

}  // namespace platform

#endif  // PLATFORM_PSTRING_H_
