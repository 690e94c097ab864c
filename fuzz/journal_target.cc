// Arbitrary bytes as the journal an interrupted run left beside a sound
// count database, which the counter undoes at start-up. Input layout: one
// flag byte (bit 0: give every segment correct checksums, so that the
// entries behind them are reached), then the journal.
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "counter/korvanex.h"
#include "fuzz/fixed_database.h"
#include "fuzz/harness.h"
#include "fuzz/targets.h"
#include "keyfile/dataset.h"
#include "keyfile/index_file.h"
#include "keyfile/journal_format.h"

namespace kvx_fuzz {

namespace {

constexpr std::uintmax_t kLargestChecked = 1 << 20;

// Gives every segment that fits both checksums, as a writer would.
void SealSegments(std::string& journal) {
  std::size_t pos = 0;
  while (const std::size_t n = keyfile::SealSegment(std::span<char>(journal).subspan(pos))) {
    pos += n;
  }
}

}  // namespace

int FuzzJournal(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch("journal");
  scratch.Reset();
  PutFixedDatabase(scratch);
  scratch.Write("ACTIVITY.LOG", "+ 21 Aug 07:24:51 OPUS DL-Z C:\\FILES\\ZIPPER21.ZIP\r\n");
  std::string journal(reinterpret_cast<const char*>(data), size);
  if (!journal.empty()) {
    const bool seal = (journal[0] & 1) != 0;
    journal.erase(0, 1);
    if (seal) {
      SealSegments(journal);
    }
  }
  scratch.Write("FILENBR.JNL", journal);

  // A journal that checks out is obeyed, and may leave any bytes in the
  // dataset's files: what the counter must keep sound is what the recovery
  // alone leaves sound, or what it creates afresh.
  static Scratch recovered("journal-recovered");
  recovered.Reset();
  PutFixedDatabase(recovered);
  recovered.Write("FILENBR.JNL", journal);
  RunConfined(
      [](const std::vector<std::string>&) {
        keyfile::INITKEYFILE();
        keyfile::KFRecover(keyfile::FILENAME("FILENBR.DAT"), keyfile::FILENAME("FILENBR.IDX"),
                           {"OLDDATA.DAT"});
      },
      {}, recovered.path());
  const bool index = std::filesystem::exists(recovered.File("FILENBR.IDX"));
  // A journal may also give a file any length; checking a file of gigabytes
  // would take seconds per input, so those runs only have to end cleanly.
  auto small_file = [&](const char* name) {
    std::error_code absent;
    const auto size = std::filesystem::file_size(recovered.File(name), absent);
    return absent || size <= kLargestChecked;
  };
  const bool small = small_file("FILENBR.DAT") && small_file("FILENBR.IDX");
  const bool must_be_sound = small && (!index || DatabaseIsSound(recovered));

  std::set<std::string> changed;
  const int code = RunConfined(korvanex::Main, {"ACTIVITY.LOG", "-Q"}, scratch.path(), &changed);
  if (!IsCleanExit(code)) {
    Finding("korvanex ended with code " + std::to_string(code) + " after a journal");
  }
  // A journal names files; undoing it may touch the dataset's own files and
  // the name a conversion renames to, and nothing else.
  static const std::set<std::string> kOwn = {"FILENBR.DAT", "FILENBR.IDX", "FILENBR.JNL",
                                             "FILENBR.LCK", "FILENBR.POS", "FILENBR.RPT",
                                             "OLDDATA.DAT", "KEYFILE.ERR"};
  for (const std::string& name : changed) {
    if (kOwn.count(name) == 0) {
      Finding("a journal made korvanex change the file '" + name + "'");
    }
  }
  if (code == 0 && must_be_sound) {
    ExpectSoundDatabase(scratch, "korvanex after a journal");
  }
  return 0;
}

}  // namespace kvx_fuzz
