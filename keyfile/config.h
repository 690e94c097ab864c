// The engine's configuration constants; the file formats depend on them.
// Byte layouts: doc/file-formats.md.
#ifndef KEYFILE_CONFIG_H_
#define KEYFILE_CONFIG_H_

#include <cstdint>

// The largest record and key the engine is dimensioned for are the
// application's, given by its build.
#if !defined(KEYFILE_MAX_DATA_REC_SIZE) || !defined(KEYFILE_MAX_KEY_LEN)
#error "KEYFILE_MAX_DATA_REC_SIZE and KEYFILE_MAX_KEY_LEN: the application's largest record and key"
#endif

namespace keyfile {

inline constexpr std::uint16_t MaxDataRecSize = KEYFILE_MAX_DATA_REC_SIZE;
inline constexpr std::uint16_t MINDATARECSIZE = 14;
inline constexpr std::uint16_t FILEHEADERSIZE = 14;
inline constexpr std::uint8_t MaxKeyLen = KEYFILE_MAX_KEY_LEN;
inline constexpr int PAGESIZE = 76;
inline constexpr int ORDER = 38;
inline constexpr int PAGESTACKSIZE = 39;
// Deep enough that no tree addressable by 32-bit record numbers exceeds it;
// trees of one or two levels are laid out exactly as with a limit of 2.
inline constexpr int MAXHEIGHT = 8;
inline constexpr int ITEMOVERHEAD = 9;
inline constexpr int PAGEOVERHEAD = 5;
inline constexpr std::uint8_t DUPLICATES = 1;
inline constexpr std::uint8_t NODUPLICATES = 0;

}  // namespace keyfile

#endif  // KEYFILE_CONFIG_H_
