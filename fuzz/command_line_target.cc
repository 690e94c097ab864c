// Arbitrary bytes as command-line words (cut at NUL and line feed) for both
// programs, in a folder holding a log, a scan list and a small database, so
// that the files a word names can be opened.
#include <string>
#include <string_view>
#include <vector>

#include "analyser/meldrake.h"
#include "counter/korvanex.h"
#include "fuzz/fixed_database.h"
#include "fuzz/harness.h"
#include "fuzz/targets.h"

namespace kvx_fuzz {

namespace {

// Enough for every option of either program and a few repeats.
constexpr std::size_t kMaxWords = 16;

}  // namespace

int FuzzCommandLine(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch("command-line");
  scratch.Reset();
  PutFixedDatabase(scratch);
  scratch.Write("ACTIVITY.LOG", FixedLog());
  scratch.Write("OKDATA.DAT",
                "ZIPPER21.ZIP  A packer\r\nOLDIE.ZIP  old\r\nGONE.ZIP  never fetched\r\n");

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  if (!bytes.empty()) {
    words = Split(bytes, std::string_view("\0\n", 2), kMaxWords);
  }

  const int counter = RunConfined(korvanex::Main, words, scratch.path());
  if (!IsCleanExit(counter)) {
    Finding("korvanex ended with code " + std::to_string(counter));
  }
  const int analyser = RunConfined(meldrake::Main, words, scratch.path());
  if (!IsCleanExit(analyser)) {
    Finding("meldrake ended with code " + std::to_string(analyser));
  }
  return 0;
}

}  // namespace kvx_fuzz
