/*
 * Takes a flat file of 39-byte records over into a new keyed count database. LOADSTATS makes its
 * checks while the file still has its own name, then begins a transaction that renames it, and
 * creates the database; the records are read through the handle opened before the rename. Each
 * record is decoded by fixed offsets, has its dates and count converted and is stored in
 * run.COUNTS, which stays open for the counting that follows.
 */
#include "counter/conversion.h"

#include <algorithm>
#include <memory>
#include <string>

#include "common/database_use.h"
#include "counter/counting.h"
#include "counter/refusal.h"
#include "counter/run_state.h"
#include "counter/scanner.h"
#include "keyfile/dataset.h"
#include "platform/env.h"
#include "platform/error_codes.h"
#include "platform/program_exit.h"
#include "platform/screen.h"
#include "platform/strkit.h"

namespace korvanex {

namespace {

// A string field is a length byte followed by its characters. The length is cut to N, so a damaged
// length of 200 in a 12-character field reads 12 characters and stays out of the next field.
template <std::size_t N>
platform::PString<N> DecodeString(const std::uint8_t* bytes) {
  const std::size_t len = std::min<std::size_t>(bytes[0], N);
  return platform::PString<N>(std::string_view(reinterpret_cast<const char*>(bytes + 1), len));
}

}  // namespace

// The fields lie back to back, each with one byte more than its capacity for the length: 13 + 10 +
// 10 + 6 = 39, so bytes must hold kStatRecSize bytes. first_char is taken even when the length
// byte is 0.
STATREC DecodeStatRec(const std::uint8_t* bytes) {
  STATREC rec;
  rec.FILENAME = DecodeString<12>(bytes);
  rec.first_char = static_cast<char>(bytes[1]);
  rec.FIRSTDATE = DecodeString<9>(bytes + 13);
  rec.LASTDATE = DecodeString<9>(bytes + 23);
  rec.READCOUNT = DecodeString<5>(bytes + 33);
  return rec;
}

std::int16_t CountOfReadCount(std::string_view text) {
  if (text.size() < 2) {
    return 0;
  }
  std::int32_t count = 0;
  for (const char c : text) {
    if (c == ' ') {
      continue;
    }
    count = count * 10 + (static_cast<unsigned char>(c) - 48);
    // Clamping after each digit keeps the product within 32 bits however long the text is: "99999"
    // goes 9, 99, 999, 9999, then 99999 becomes 32767. A blank is skipped without a shift, so "1
    // 2" gives 12.
    count = std::clamp<std::int32_t>(count, INT16_MIN, INT16_MAX);
  }
  return static_cast<std::int16_t>(count);
}

Refusal LOADSTATS(const Settings& settings, RunState& run) {
  platform::Env* env = platform::GetEnv();
  const std::string old_name = settings.DATASETNAME.str();
  const std::string kept_name = common::kOldDataFile;
  // Ends only the refusals made up to the rename; the one after a failed create has to say where
  // the old file is instead.
  const std::string what_to_do = " Nothing was changed.";

  // Every refusal comes before the rename, so a refused run leaves the
  // folder exactly as it was.
  if (env->Exists(kept_name)) {
    return "Cannot convert the old count file " + old_name + ": " + kept_name +
           " exists already; move it away and run again." + what_to_do;
  }
  std::unique_ptr<platform::File> file;
  int rc = env->Open(old_name, platform::OpenMode::kRead, &file);
  if (rc != 0) {
    return "Cannot convert the old count file " + old_name + ": it cannot be opened (" +
           ErrorReason(rc) + ")." + what_to_do;
  }
  std::uint64_t size = 0;
  rc = file->Size(&size);
  if (rc != 0) {
    return "Cannot convert the old count file " + old_name + ": its length cannot be read (" +
           ErrorReason(rc) + ")." + what_to_do;
  }
  // An empty file passes, as 0 leaves no remainder: the loop below then stores nothing and the new
  // database starts empty.
  if (size % kStatRecSize != 0) {
    return "Cannot convert the old count file " + old_name + ": its length of " +
           std::to_string(size) + " bytes is not a whole number of " +
           std::to_string(kStatRecSize) + "-byte records; restore a sound copy." + what_to_do;
  }
  // The open handle keeps reading the file under its new name.
  rc = keyfile::BeginTransaction(run.COUNTS, keyfile::FILENAME(settings.DATASETNAME.str()),
                                 keyfile::FILENAME(settings.INDEXFILENAME.str()), old_name,
                                 kept_name);
  if (rc != 0) {
    return "Cannot convert the old count file " + old_name + ": it cannot be renamed to " +
           kept_name + " (" + ErrorReason(rc) + ")." + what_to_do;
  }

  platform::WriteLine("Converting old data file");
  keyfile::KFCreate(run.COUNTS, keyfile::FILENAME(settings.DATASETNAME.str()),
                    common::kFileDbRecSize, keyfile::FILENAME(settings.INDEXFILENAME.str()), 12);
  if (!LastCallOk(run.COUNTS)) {
    // Saved before the transaction is abandoned, since that works on the same dataset and may
    // replace the status.
    const int code = LastStatus(run.COUNTS);
    file->Close();
    // The journal puts the old file back under its own name.
    const keyfile::RecoverResult r =
        keyfile::AbandonTransaction(run.COUNTS, keyfile::FILENAME(settings.DATASETNAME.str()),
                                    keyfile::FILENAME(settings.INDEXFILENAME.str()), kept_name);
    const std::string failed = "Cannot convert the old count file " + old_name +
                               ": the new count database cannot be created (" + ErrorReason(code) +
                               ")";
    if (r.kind == keyfile::RecoverResult::kRolledBack) {
      return failed + "; the old file keeps its name.";
    }
    // Not put back: the old file is still under the name it was given.
    const std::string why =
        common::RecoveryRefusal(r, settings.DATASETNAME.str(), settings.INDEXFILENAME.str());
    return failed + "; the old file could not be put back and is now " + kept_name +
           (why.empty() ? std::string(".") : ". " + why);
  }

  std::int32_t loaded = 0;
  std::uint8_t bytes[kStatRecSize];
  for (std::uint64_t offset = 0; offset + kStatRecSize <= size; offset += kStatRecSize) {
    std::size_t got = 0;
    rc = file->ReadAt(offset, bytes, kStatRecSize, &got);
    // A short read without an error code is reported as a disk read error. The message names
    // kept_name, the name the file has had since the rename.
    if (rc != 0 || got != kStatRecSize) {
      platform::RunTimeFailure(rc != 0 ? rc : platform::kDiskReadError, kept_name);
    }
    const STATREC old = DecodeStatRec(bytes);
    if (old.first_char == '0') {
      continue;
    }
    common::FILEDBREC rec;
    rec.FILENAME = old.FILENAME;
    rec.FIRSTDOWNLOAD = CONVERTDATE(old.FIRSTDATE.view(), run.today);
    // Blanks in the fourth to sixth characters mean no last date, stored as the "19000000" that
    // CountInto tests for. The min keeps substr from throwing on a text shorter than three
    // characters.
    if (old.LASTDATE.view().substr(std::min<std::size_t>(3, old.LASTDATE.size()), 3) == "   ") {
      rec.LASTDOWNLOAD = "19000000";
    } else {
      rec.LASTDOWNLOAD = CONVERTDATE(old.LASTDATE.view(), run.today);
    }
    rec.DLCOUNT = CountOfReadCount(old.READCOUNT.view());
    StoreEntry(run.COUNTS, rec, keyfile::KFWrite);
    ++loaded;
  }
  // Skipped records are not in this total, so it can be below size / 39.
  if (!settings.QUIET) {
    platform::WriteLine("Loaded" + platform::RightAligned(loaded, 4) + " file names");
  }
  file->Close();
  keyfile::KFFlush(run.COUNTS);
  keyfile::KFRESET(run.COUNTS);
  return {};
}

}  // namespace korvanex
