// Arbitrary bytes as the journal an interrupted run left beside a sound
// count database, which the counter undoes at start-up. Input layout: one
// flag byte, then the journal. Flag bit 0: give every segment correct
// checksums, so that the entries behind them are reached. Bit 1: also the
// current version and numbers in order, and in front of the entries the
// checks of the files that undoing them gives, so that recovery carries the
// undo out instead of refusing it as written for other files.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "counter/korvanex.h"
#include "fuzz/fixed_database.h"
#include "fuzz/harness.h"
#include "fuzz/targets.h"
#include "keyfile/crc32.h"
#include "keyfile/dataset.h"
#include "keyfile/index_file.h"
#include "keyfile/journal_format.h"
#include "keyfile/little_endian.h"

namespace kvx_fuzz {

namespace {

constexpr std::uintmax_t kLargestChecked = 1 << 20;

// Gives every segment that fits both checksums, as a writer would; with
// renumber, also the current version and the numbers 1, 2, 3, ...
void SealSegments(std::string& journal, bool renumber) {
  std::size_t pos = 0;
  for (std::uint32_t number = 1; pos + keyfile::kSegmentHeaderSize <= journal.size(); ++number) {
    if (renumber) {
      keyfile::Put16(journal.data() + pos + 8, 2);
      keyfile::Put32(journal.data() + pos + 12, number);
    }
    const std::size_t n = keyfile::SealSegment(std::span<char>(journal).subspan(pos));
    if (n == 0) {
      break;
    }
    pos += n;
  }
}

// The journal's entries after checks of the two files as undoing those
// entries leaves them: each file's current bytes with its saved bytes put
// back, cut to its noted length, or gone when it did not exist. Nothing
// when the journal does not decode or holds a rename or checks of its own.
std::optional<std::string> WithMatchingChecks(const std::string& journal, const Scratch& files) {
  std::vector<keyfile::JournalEntry> entries;
  int segments = 0;
  if (!keyfile::DecodeJournal(journal, &entries, &segments) || entries.empty()) {
    return std::nullopt;
  }
  struct Image {
    std::optional<std::string> bytes;  // absent: no such file after the undo
  };
  std::map<std::string, Image> undone;
  for (const char* name : {"FILENBR.DAT", "FILENBR.IDX"}) {
    bool present = false;
    std::string bytes = files.Read(name, &present);
    undone[name].bytes = present ? std::optional<std::string>(std::move(bytes)) : std::nullopt;
  }
  std::map<std::string, std::pair<bool, std::uint64_t>> states;
  for (const keyfile::JournalEntry& e : entries) {
    if (e.type == keyfile::kRename || e.type == keyfile::kCheck || undone.count(e.name) == 0) {
      return std::nullopt;
    }
    if (e.type == keyfile::kFileState) {
      states.emplace(e.name, std::make_pair(e.existed, e.length));
    } else if (e.type == keyfile::kSaved) {
      std::optional<std::string>& b = undone[e.name].bytes;
      if (!b || e.offset > (1u << 20) || e.bytes.size() > (1u << 20)) {
        return std::nullopt;
      }
      if (b->size() < e.offset + e.bytes.size()) {
        b->resize(e.offset + e.bytes.size(), '\0');
      }
      b->replace(e.offset, e.bytes.size(), e.bytes);
    }
  }
  keyfile::SegmentPayload payload;
  for (auto& [name, image] : undone) {
    if (const auto s = states.find(name); s != states.end()) {
      if (!s->second.first) {
        image.bytes = std::nullopt;
      } else if (image.bytes && s->second.second <= (1u << 20)) {
        image.bytes->resize(s->second.second, '\0');
      } else {
        return std::nullopt;
      }
    }
    payload.Check(name, image.bytes.has_value(), image.bytes ? image.bytes->size() : 0,
                  image.bytes ? keyfile::Crc32(*image.bytes) : 0);
  }
  for (const keyfile::JournalEntry& e : entries) {
    if (e.type == keyfile::kFileState) {
      payload.FileState(e.name, e.existed, e.length);
    } else {
      payload.Saved(e.name, e.offset, e.bytes);
    }
  }
  return keyfile::EncodeSegment(1, payload.bytes());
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
    const bool checks = (journal[0] & 2) != 0;
    journal.erase(0, 1);
    if (seal || checks) {
      SealSegments(journal, checks);
    }
    if (checks) {
      if (std::optional<std::string> checked = WithMatchingChecks(journal, scratch)) {
        journal = std::move(*checked);
      }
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
        keyfile::RecoverDataset(keyfile::FILENAME("FILENBR.DAT"), keyfile::FILENAME("FILENBR.IDX"),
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
