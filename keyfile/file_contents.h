// Reading a stretch of a file whole, for the journal and its recovery.
#ifndef KEYFILE_FILE_CONTENTS_H_
#define KEYFILE_FILE_CONTENTS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/env.h"

namespace keyfile {

// The n bytes of f at offset into out; a short read is a read error.
int ReadExactly(platform::File& f, std::uint64_t offset, std::size_t n, std::string* out);

// The checksum (Crc32) of the first length bytes of f, read a piece at a time.
int FileCrc(platform::File& f, std::uint64_t length, std::uint32_t* crc);

}  // namespace keyfile

#endif  // KEYFILE_FILE_CONTENTS_H_
