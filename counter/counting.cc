#include "counter/counting.h"

#include <cstdint>
#include <string>

#include "common/arc_key.h"
#include "common/database_use.h"
#include "counter/conversion.h"
#include "counter/refusal.h"
#include "counter/run_state.h"
#include "counter/scanner.h"
#include "platform/env.h"
#include "platform/screen.h"
#include "platform/strkit.h"

namespace korvanex {

namespace {

constexpr std::uint16_t kRecordLength = common::kFileDbRecSize;
constexpr std::uint8_t kKeyLength = 12;
constexpr std::string_view kBlankDate = "        ";
constexpr std::string_view kNoDate = "19000000";

}  // namespace

bool ReadEntry(RunState& run, const common::FILENAMEKEY& key) {
  keyfile::AnyKey k(key.view());
  common::FileDbRecBytes bytes{};
  keyfile::KFRead(run.COUNTS, bytes.data(), k, keyfile::EXACTMATCH);
  if (!LastCallOk(run.COUNTS)) {
    return false;
  }
  run.STATS = common::DecodeFileDbRec(bytes.data());
  return true;
}

namespace {

// Every record this program writes has a zero status word and an empty
// reserved date, whatever was read.
common::FileDbRecBytes StoredBytes(const common::FILEDBREC& rec) {
  common::FILEDBREC out = rec;
  out.RECSTATUS = 0;
  out.DATEUPDATE = common::STR8();
  return common::EncodeFileDbRec(out);
}

}  // namespace

void StoreEntry(keyfile::DATASET& counts, const common::FILEDBREC& rec,
                void (*operation)(keyfile::DATASET&, const void*, keyfile::AnyKey&)) {
  const common::FileDbRecBytes bytes = StoredBytes(rec);
  keyfile::AnyKey key(rec.FILENAME.view());
  operation(counts, bytes.data(), key);
}

void StoreEntryAt(keyfile::DATASET& counts, const common::FILEDBREC& rec, std::int32_t recnum) {
  const common::FileDbRecBytes bytes = StoredBytes(rec);
  keyfile::AnyKey key(rec.FILENAME.view());
  keyfile::UpdateRecordAt(counts, recnum, bytes.data(), key);
}

Refusal OPENDB(const Settings& settings, RunState& run) {
  platform::Env* env = platform::GetEnv();
  const keyfile::FILENAME data(settings.DATASETNAME.str());
  const keyfile::FILENAME index(settings.INDEXFILENAME.str());
  if (env->Exists(settings.INDEXFILENAME.str())) {
    keyfile::KFOpen(run.COUNTS, data, kRecordLength, index, kKeyLength,
                    {common::FileDbRecKey, false});
    if (LastCallOk(run.COUNTS)) {
      return {};
    }
    // Counting into an unopened database would lose the run; say so before
    // the log is read and leave both files as they are.
    if (!env->Exists(settings.DATASETNAME.str())) {
      return "The count data file " + settings.DATASETNAME.str() + " is missing, but its index " +
             settings.INDEXFILENAME.str() + " is present: restore " + settings.DATASETNAME.str() +
             ", or remove " + settings.INDEXFILENAME.str() + " to start a new count.";
    }
    return "The count database " + settings.DATASETNAME.str() + " with its index " +
           settings.INDEXFILENAME.str() + " cannot be opened (" +
           ErrorReason(LastStatus(run.COUNTS)) + ").";
  }
  if (env->Exists(settings.DATASETNAME.str())) {
    // A data file of this format lost only its index, which its records
    // give back; read as an older count file it would turn into garbage.
    if (keyfile::IsDataFile(data, kRecordLength)) {
      const std::int32_t entries = keyfile::RebuildIndex(run.COUNTS, data, kRecordLength, index,
                                                         kKeyLength, common::FileDbRecKey);
      if (!LastCallOk(run.COUNTS)) {
        return "The count database " + settings.DATASETNAME.str() + " cannot be opened (" +
               ErrorReason(LastStatus(run.COUNTS)) + ").";
      }
      platform::WriteLine("The count index " + settings.INDEXFILENAME.str() +
                          " was missing; rebuilt from " + settings.DATASETNAME.str() + ", " +
                          platform::WithThousands(static_cast<unsigned long long>(entries)) +
                          " entries");
      return {};
    }
    return LOADSTATS(settings, run);
  }
  keyfile::KFCreate(run.COUNTS, data, kRecordLength, index, kKeyLength);
  if (!LastCallOk(run.COUNTS)) {
    return "The count database " + settings.DATASETNAME.str() + " cannot be created (" +
           ErrorReason(LastStatus(run.COUNTS)) + ").";
  }
  return {};
}

void CountInto(const Settings& settings, common::FILEDBREC& rec, const common::STR8& WORKDATE) {
  // A count that wrapped to a negative number would be pruned with its
  // history, so it stops at the top instead.
  if (rec.DLCOUNT < INT16_MAX) {
    ++rec.DLCOUNT;
  }
  if (settings.TESTMODE) {
    platform::WriteLine("Test: log = " + WORKDATE.str() + "  first= " + rec.FIRSTDOWNLOAD.str() +
                        " last= " + rec.LASTDOWNLOAD.str());
  }
  if (platform::Compare(rec.FIRSTDOWNLOAD, WORKDATE) > 0 ||
      rec.FIRSTDOWNLOAD.view() == kBlankDate) {
    // An entry without a last date keeps its old first date as the last.
    if (rec.LASTDOWNLOAD.view() == kNoDate || rec.LASTDOWNLOAD.view() == kBlankDate) {
      rec.LASTDOWNLOAD = rec.FIRSTDOWNLOAD;
    }
    rec.FIRSTDOWNLOAD = WORKDATE;
  } else if (platform::Compare(rec.LASTDOWNLOAD, WORKDATE) < 0) {
    rec.LASTDOWNLOAD = WORKDATE;
  }
}

void NewEntry(RunState& run, const common::FILENAMEKEY& name) {
  run.STATS = common::FILEDBREC();
  run.STATS.FILENAME = name;
  run.STATS.DLCOUNT = 0;
  run.STATS.FIRSTDOWNLOAD = kBlankDate;
  run.STATS.LASTDOWNLOAD = kNoDate;
}

void INCREMENT(const Settings& settings, RunState& run, const common::FILENAMEKEY& name) {
  bool found = ReadEntry(run, name);
  if (!found && settings.ZIPSWITCH) {
    const common::FILENAMEKEY arc = common::ArcKey(name);
    if (!arc.empty()) {
      found = ReadEntry(run, arc);
    }
  }
  if (!found) {
    NewEntry(run, name);
    StoreEntry(run.COUNTS, run.STATS, keyfile::KFInsert);
  }
  CountInto(settings, run.STATS, CONVERTDATE(run.LOGDATE.view(), run.today));
  StoreEntry(run.COUNTS, run.STATS, keyfile::KFUpdate);
  ++run.DOWNCOUNT;
}

}  // namespace korvanex
