// Arbitrary bytes at the end of a long log, so that they reach the places
// where the log is read in blocks: a line cut by a block end, a line end
// split from its line, an over-long line running across blocks. Input
// layout: three bytes of filler length (little-endian, taken modulo
// kMaxFiller), one byte choosing the filler, then the bytes that follow it.
#include <string>
#include <string_view>

#include "counter/korvanex.h"
#include "fuzz/harness.h"
#include "fuzz/targets.h"

namespace kvx_fuzz {

namespace {

// Past two blocks of the largest buffer the log passes through.
constexpr std::size_t kMaxFiller = 600 * 1024;

std::string Filler(std::uint8_t kind, std::size_t length) {
  std::string unit;
  switch (kind % 4) {
    case 0:
      unit = "+ 21 Aug 07:13:52 MAX  Doris Kettleworth calling\r\n";
      break;
    case 1:
      unit = "x";  // one line that never ends
      break;
    case 2:
      unit = "= 21 Aug 07:24:51 MAX  DL-Z D:\\FILES\\UTIL\\ZIPPER21.ZIP\r\n";
      break;
    default:
      unit = "\n";
      break;
  }
  std::string filler;
  filler.reserve(length + unit.size());
  while (filler.size() < length) {
    filler += unit;
  }
  filler.resize(length);
  return filler;
}

}  // namespace

int FuzzLongLog(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch("long-log");
  scratch.Reset();
  if (size < 4) {
    return 0;
  }
  const std::size_t length = (data[0] | (data[1] << 8) | (data[2] << 16)) % (kMaxFiller + 1);
  const std::string log =
      Filler(data[3], length) + std::string(reinterpret_cast<const char*>(data + 4), size - 4);
  scratch.Write("ACTIVITY.LOG", log);

  const int code = RunConfined(korvanex::Main, {"ACTIVITY.LOG", "-Q"}, scratch.path());
  if (code != 0) {
    Finding("korvanex ended with code " + std::to_string(code) + " on a long log");
  }
  ExpectSoundDatabase(scratch, "korvanex");
  return 0;
}

}  // namespace kvx_fuzz
