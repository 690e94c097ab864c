// Arbitrary bytes as an older count file: the data file is present, its
// index is not, so the counter converts it before counting a small log.
#include <string>
#include <string_view>

#include "counter/korvanex.h"
#include "fuzz/harness.h"
#include "fuzz/targets.h"

namespace kvx_fuzz {

int FuzzConversion(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch("conversion");
  scratch.Reset();
  const std::string_view old(reinterpret_cast<const char*>(data), size);
  scratch.Write("FILENBR.DAT", old);
  // Counting after the conversion reads back what it stored.
  scratch.Write("ACTIVITY.LOG",
                "+ 21 Aug 07:24:51 OPUS DL-Z C:\\FILES\\ZIPPER21.ZIP\r\n"
                "= 22 Aug 09:10:00 MAX  DL-Z D:\\FILES\\UTIL\\PKZ110.EXE\r\n");

  const int code = RunConfined(korvanex::Main, {"ACTIVITY.LOG", "-Z"}, scratch.path());
  if (!IsCleanExit(code)) {
    Finding("korvanex ended with code " + std::to_string(code));
  }

  // Whatever happens, the old file survives: converted and kept under its
  // new name, or refused and left where it was.
  bool kept = false;
  bool left = false;
  const std::string kept_bytes = scratch.Read("OLDDATA.DAT", &kept);
  const std::string left_bytes = scratch.Read("FILENBR.DAT", &left);
  if (!(kept && kept_bytes == old) && !(left && left_bytes == old)) {
    Finding("the old count file is lost (exit code " + std::to_string(code) + ")");
  }
  if (code == 0) {
    if (!kept) {
      Finding("a converted old file was not kept as OLDDATA.DAT");
    }
    ExpectSoundDatabase(scratch, "the conversion");
  }
  return 0;
}

}  // namespace kvx_fuzz
