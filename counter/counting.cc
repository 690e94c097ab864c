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

keyfile::DATASET COUNTS;
common::FILEDBREC STATS;

namespace {

constexpr std::uint16_t kRecordLength = common::kFileDbRecSize;
constexpr std::uint8_t kKeyLength = 12;
constexpr std::string_view kBlankDate = "        ";
constexpr std::string_view kNoDate = "19000000";

}  // namespace

bool ReadEntry(const common::FILENAMEKEY& key) {
  keyfile::KFANYKEY k(key.view());
  common::FileDbRecBytes bytes{};
  keyfile::KFRead(COUNTS, bytes.data(), k, keyfile::EXACTMATCH);
  if (!COUNTS.engine->OK) {
    return false;
  }
  STATS = common::DecodeFileDbRec(bytes.data());
  return true;
}

void StoreEntry(const common::FILEDBREC& rec,
                void (*operation)(keyfile::DATASET&, const void*, keyfile::KFANYKEY&)) {
  // Every record this program writes has a zero status word and an empty
  // reserved date, whatever was read.
  common::FILEDBREC out = rec;
  out.RECSTATUS = 0;
  out.DATEUPDATE = common::STR8();
  const common::FileDbRecBytes bytes = common::EncodeFileDbRec(out);
  keyfile::KFANYKEY key(out.FILENAME.view());
  operation(COUNTS, bytes.data(), key);
}

void RECOVERDB() {
  if (const std::string why = common::RecoverDatabase(DATASETNAME.str(), INDEXFILENAME.str());
      !why.empty()) {
    RefuseRun(why);
  }
}

void OPENDB() {
  platform::Env* env = platform::GetEnv();
  const keyfile::FILENAME data(DATASETNAME.str());
  const keyfile::FILENAME index(INDEXFILENAME.str());
  if (env->Exists(INDEXFILENAME.str())) {
    keyfile::KFOpen(COUNTS, data, kRecordLength, index, kKeyLength, {common::FileDbRecKey, false});
    if (COUNTS.engine->OK) {
      return;
    }
    // Counting into an unopened database would lose the run; say so before
    // the log is read and leave both files as they are.
    if (!env->Exists(DATASETNAME.str())) {
      RefuseRun("The count data file " + DATASETNAME.str() + " is missing, but its index " +
                INDEXFILENAME.str() + " is present: restore " + DATASETNAME.str() + ", or remove " +
                INDEXFILENAME.str() + " to start a new count.");
    }
    RefuseRun("The count database " + DATASETNAME.str() + " with its index " + INDEXFILENAME.str() +
              " cannot be opened (" + ErrorReason(COUNTS.engine->KFSTATUS) + ").");
  }
  if (env->Exists(DATASETNAME.str())) {
    // A data file of this format lost only its index, which its records
    // give back; read as an older count file it would turn into garbage.
    if (keyfile::IsDataFile(data, kRecordLength)) {
      const std::int32_t entries = keyfile::RebuildIndex(COUNTS, data, kRecordLength, index,
                                                         kKeyLength, common::FileDbRecKey);
      if (!COUNTS.engine->OK) {
        RefuseRun("The count database " + DATASETNAME.str() + " cannot be opened (" +
                  ErrorReason(COUNTS.engine->KFSTATUS) + ").");
      }
      platform::WriteLine("The count index " + INDEXFILENAME.str() + " was missing; rebuilt from " +
                          DATASETNAME.str() + ", " +
                          platform::WithThousands(static_cast<unsigned long long>(entries)) +
                          " entries");
      return;
    }
    LOADSTATS();
    return;
  }
  keyfile::KFCreate(COUNTS, data, kRecordLength, index, kKeyLength);
  if (!COUNTS.engine->OK) {
    RefuseRun("The count database " + DATASETNAME.str() + " cannot be created (" +
              ErrorReason(COUNTS.engine->KFSTATUS) + ").");
  }
}

void CountInto(common::FILEDBREC& rec, const common::STR8& WORKDATE) {
  // A count that wrapped to a negative number would be pruned with its
  // history, so it stops at the top instead.
  if (rec.DLCOUNT < INT16_MAX) {
    ++rec.DLCOUNT;
  }
  if (TESTMODE) {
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

void NewEntry(const common::FILENAMEKEY& name) {
  STATS = common::FILEDBREC();
  STATS.FILENAME = name;
  STATS.DLCOUNT = 0;
  STATS.FIRSTDOWNLOAD = kBlankDate;
  STATS.LASTDOWNLOAD = kNoDate;
}

void INCREMENT(const common::FILENAMEKEY& name) {
  bool found = ReadEntry(name);
  if (!found && ZIPSWITCH) {
    const common::FILENAMEKEY arc = common::ArcKey(name);
    if (!arc.empty()) {
      found = ReadEntry(arc);
    }
  }
  if (!found) {
    NewEntry(name);
    StoreEntry(STATS, keyfile::KFInsert);
  }
  CountInto(STATS, CONVERTDATE(LOGDATE.view()));
  StoreEntry(STATS, keyfile::KFUpdate);
  ++DOWNCOUNT;
}

}  // namespace korvanex
