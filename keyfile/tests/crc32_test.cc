// The checksum against the bit-by-bit definition: every length around the
// eight-byte steps, every alignment, and continued over pieces.
#include "keyfile/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace keyfile {
namespace {

std::uint32_t BitByBit(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : bytes) {
    crc ^= static_cast<std::uint8_t>(ch);
    for (int k = 0; k < 8; ++k) {
      crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
  }
  return ~crc;
}

TEST(Crc32Test, AgreesWithTheDefinitionAtEveryLengthAndAlignment) {
  std::mt19937 rng(7);
  std::string buffer(80, '\0');
  for (char& c : buffer) {
    c = static_cast<char>(rng());
  }
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  for (std::size_t at = 0; at < 8; ++at) {
    for (std::size_t n = 0; n + at <= 72; ++n) {
      const std::string piece = buffer.substr(at, n);
      ASSERT_EQ(Crc32(piece), BitByBit(piece)) << "at " << at << ", " << n << " bytes";
      // Continued from the CRC of a first part, as the journal reads files.
      const std::size_t cut = n / 3;
      ASSERT_EQ(Crc32(std::string_view(piece).substr(cut), Crc32(piece.substr(0, cut))),
                BitByBit(piece))
          << "cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace keyfile
