// Little-endian fields of the on-disk formats, written and read byte by
// byte so that no layout depends on the machine's. Every format of the
// system (data and index files, count records, the journal, the checker's
// view of them) codes its integers through these.
//
// Put/Get take a pointer to the field's first byte; the caller guarantees
// the field's width is there. Append adds the field to the end of a buffer.
#ifndef KEYFILE_LITTLE_ENDIAN_H_
#define KEYFILE_LITTLE_ENDIAN_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>

namespace keyfile {

// The byte types the formats are held in.
template <typename Byte>
concept FieldByte = std::same_as<Byte, char> || std::same_as<Byte, unsigned char>;

// The low width bytes of v at p, least significant first.
template <FieldByte Byte>
inline void PutLittleEndian(Byte* p, std::uint64_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    p[i] = static_cast<Byte>((v >> (8 * i)) & 0xFF);
  }
}

// The width bytes at p, least significant first.
template <FieldByte Byte>
inline std::uint64_t GetLittleEndian(const Byte* p, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) {
    v |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  }
  return v;
}

template <FieldByte Byte>
inline void Put16(Byte* p, std::uint16_t v) {
  PutLittleEndian(p, v, 2);
}
template <FieldByte Byte>
inline void Put32(Byte* p, std::uint32_t v) {
  PutLittleEndian(p, v, 4);
}
template <FieldByte Byte>
inline void Put64(Byte* p, std::uint64_t v) {
  PutLittleEndian(p, v, 8);
}
// A signed field, in two's complement.
template <FieldByte Byte>
inline void PutI32(Byte* p, std::int32_t v) {
  PutLittleEndian(p, static_cast<std::uint32_t>(v), 4);
}

template <FieldByte Byte>
inline std::uint16_t Get16(const Byte* p) {
  return static_cast<std::uint16_t>(GetLittleEndian(p, 2));
}
template <FieldByte Byte>
inline std::uint32_t Get32(const Byte* p) {
  return static_cast<std::uint32_t>(GetLittleEndian(p, 4));
}
template <FieldByte Byte>
inline std::uint64_t Get64(const Byte* p) {
  return GetLittleEndian(p, 8);
}
template <FieldByte Byte>
inline std::int32_t GetI32(const Byte* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(GetLittleEndian(p, 4)));
}

inline void AppendLittleEndian(std::string& out, std::uint64_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
}
inline void Append8(std::string& out, std::uint8_t v) {
  out.push_back(static_cast<char>(v));
}
inline void Append16(std::string& out, std::uint16_t v) {
  AppendLittleEndian(out, v, 2);
}
inline void Append32(std::string& out, std::uint32_t v) {
  AppendLittleEndian(out, v, 4);
}
inline void Append64(std::string& out, std::uint64_t v) {
  AppendLittleEndian(out, v, 8);
}

}  // namespace keyfile

#endif  // KEYFILE_LITTLE_ENDIAN_H_
