#include "analyser/scan.h"

#include <memory>

#include "analyser/report.h"
#include "common/arc_key.h"
#include "common/database_use.h"
#include "platform/env.h"
#include "platform/error_codes.h"
#include "platform/screen.h"
#include "platform/strkit.h"

namespace meldrake {

namespace {

// Test mode looks at this many scan-list lines; dots mark every 50th.
constexpr std::int32_t kTestModeLines = 100;
constexpr std::int32_t kLinesPerDot = 50;

bool LookUp(RunData& run, const std::string& key) {
  keyfile::AnyKey testkey(key);
  common::FileDbRecBytes bytes{};
  keyfile::KFRead(run.COUNTS, bytes.data(), testkey, keyfile::EXACTMATCH);
  if (run.COUNTS.engine->OK) {
    run.STATS = common::DecodeFileDbRec(bytes.data());
  }
  return run.COUNTS.engine->OK;
}

bool After(const common::STR8& date, const common::STR8& dead) {
  return platform::ComparePString(date.view(), dead.view()) > 0;
}

}  // namespace

std::optional<Stop> RecoverInterruptedRun(const RunSettings& settings) {
  if (const std::string why =
          common::RecoverDatabase(settings.DATASETNAME.str(), settings.INDEXFILENAME.str());
      !why.empty()) {
    platform::WriteLine(why);
    return Stop{1};
  }
  return std::nullopt;
}

std::optional<Stop> OPENDB(const RunSettings& settings, RunData& run) {
  const std::string index_name = settings.INDEXFILENAME.str();
  std::unique_ptr<platform::File> probe;
  const keyfile::FILENAME data_name(settings.DATASETNAME.view());
  if (const int rc = platform::GetEnv()->Open(index_name, platform::OpenMode::kRead, &probe);
      rc != 0 && rc != platform::kFileNotFound && rc != platform::kPathNotFound) {
    // There, but not to be read: a missing database would be the wrong advice.
    platform::WriteLine("The count index " + index_name + " cannot be read (" +
                        common::ErrorReason(rc) + ")");
    return Stop{1};
  } else if (rc != 0) {
    // Only the counter may write the index its data file lacks.
    if (keyfile::IsDataFile(data_name, common::kFileDbRecSize)) {
      platform::WriteLine("The count index " + index_name +
                          " is missing; run korvanex to rebuild it from " +
                          settings.DATASETNAME.str());
    } else {
      platform::WriteLine("Korvanex database missing");
    }
    return Stop{1};
  }
  probe->Close();
  probe.reset();

  // Read-only: the analyser changes nothing, so read-only files will do.
  keyfile::KFOpen(run.COUNTS, data_name, common::kFileDbRecSize, keyfile::FILENAME(index_name),
                  static_cast<std::uint8_t>(common::FILENAMEKEY::kCapacity),
                  {common::FileDbRecKey, true});
  if (!run.COUNTS.engine->OK) {
    // Going on would report every line and then crash closing the dataset.
    // The data file is opened first, so an open data file means the index
    // failed. Nothing is closed: closing would rewrite headers.
    const std::string failed =
        keyfile::DataFileOpen(run.COUNTS) ? index_name : settings.DATASETNAME.str();
    std::string line = "Korvanex database cannot be opened: " + failed;
    const std::string_view reason = platform::RunTimeMessage(run.COUNTS.engine->KFSTATUS);
    if (!reason.empty()) {
      line += " (" + std::string(reason) + ")";
    }
    platform::WriteLine(line);
    return Stop{1};
  }
  return std::nullopt;
}

bool CHECKDOWNLOADS(RunData& run, std::string_view NEWFILENAME, const common::STR8& DEADDATE) {
  const std::string name = platform::FIRST(12, NEWFILENAME);
  keyfile::KFRESET(run.COUNTS);
  run.found_key = name;
  bool found = LookUp(run, name);
  if (!found) {
    // A .ZIP the database does not know may still be counted under the
    // .ARC name it was converted from.
    if (const common::FILENAMEKEY arc = common::ArcKey(common::FILENAMEKEY(name)); !arc.empty()) {
      run.found_key = arc.str();
      found = LookUp(run, run.found_key);
    }
  }
  if (!found) {
    run.found_key.clear();
  }
  if (found && After(run.STATS.LASTDOWNLOAD, DEADDATE)) {
    return false;
  }
  if (found && After(run.STATS.FIRSTDOWNLOAD, DEADDATE)) {
    return false;
  }
  ++run.DOWNCOUNT;
  return true;
}

void ScanList(platform::TextReader& list, const RunSettings& settings, RunData& run,
              platform::TextWriter& report) {
  std::int16_t LINES = 0;
  ScanList(list, settings, run,
           [&](std::string_view line) { OUTP(report, run.CURRENTDATE, LINES, line); });
}

void ScanList(platform::TextReader& list, const RunSettings& settings, RunData& run,
              const CandidateWriter& write) {
  const bool show_dots = !settings.QUIET && !settings.TESTMODE;
  if (!settings.QUIET) {
    platform::WriteLine("Processing scan list " + settings.SCANLISTNAME.str());
  }
  if (show_dots) {
    platform::Write("Working");
  }
  std::string_view line;
  while (!(settings.TESTMODE && run.LOGRECS >= kTestModeLines) && list.ReadLine(&line)) {
    ++run.LOGRECS;
    if (show_dots && run.LOGRECS % kLinesPerDot == 1) {
      platform::Write(".");
    }
    if (line.empty()) {
      continue;
    }
    // The name ends at the first blank or tab of its 12 columns (one blank
    // before the description is common) and is filled as the keys are.
    const std::string_view columns = line.substr(0, 12);
    const std::string_view name = columns.substr(0, columns.find_first_of(" \t"));
    const std::string lookup_name = platform::UPPER(platform::PADLEFT(name, 12, ' '));
    if (CHECKDOWNLOADS(run, lookup_name, settings.DELETEDATE)) {
      write(line);
    }
  }
}

}  // namespace meldrake
