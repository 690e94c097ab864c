// Arbitrary bytes as the counter's activity log: binary garbage, lines past
// the buffer, stray Ctrl-Z and carriage returns, markers cut short.
#include <string>
#include <string_view>

#include "counter/korvanex.h"
#include "fuzz/harness.h"
#include "fuzz/targets.h"

namespace kvx_fuzz {

int FuzzLog(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch("log");
  scratch.Reset();
  const std::string_view log(reinterpret_cast<const char*>(data), size);
  scratch.Write("ACTIVITY.LOG", log);

  // -Z takes the .ARC fallback path and -D2 prunes the single downloads, so
  // deletion runs on every input that counts something.
  const int code = RunConfined(korvanex::Main, {"ACTIVITY.LOG", "-Z", "-D2"}, scratch.path());
  // No log, however damaged, is a reason to refuse or crash.
  if (code != 0) {
    Finding("korvanex ended with code " + std::to_string(code) + " on a log");
  }
  ExpectSoundDatabase(scratch, "korvanex");
  if (scratch.Read("ACTIVITY.LOG") != log) {
    Finding("korvanex changed its log");
  }
  return 0;
}

}  // namespace kvx_fuzz
