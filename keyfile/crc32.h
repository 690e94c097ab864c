// The checksum of the journal and of the counter's log positions.
#ifndef KEYFILE_CRC32_H_
#define KEYFILE_CRC32_H_

#include <cstdint>
#include <string_view>

namespace keyfile {

// CRC-32 (the common reflected polynomial 0xEDB88320), continuing from crc.
std::uint32_t Crc32(std::string_view bytes, std::uint32_t crc = 0);

}  // namespace keyfile

#endif  // KEYFILE_CRC32_H_
