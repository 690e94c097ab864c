/*
 * Walks the count database once, sorting entries into reported and pruned, and deletes the pruned
 * ones afterwards. KeepEntry makes the decision, and EntryText builds the text that screen and
 * report share. Both take a last download date no later than kNoDate as none at all, so what is
 * shown and what is kept rest on the same test.
 */
#include "counter/report.h"

#include <vector>

#include "counter/counting.h"
#include "counter/run_state.h"
#include "keyfile/dataset.h"
#include "platform/program_exit.h"
#include "platform/screen.h"
#include "platform/strkit.h"
#include "platform/text_writer.h"

namespace korvanex {

namespace {

constexpr std::string_view kNoDate = "19000000";

std::string ShownLast(const common::FILEDBREC& rec) {
  // Eight blanks, the width of a date, keep the count column in line.
  return platform::ComparePString(rec.LASTDOWNLOAD.view(), kNoDate) > 0 ? rec.LASTDOWNLOAD.str()
                                                                        : std::string(8, ' ');
}

}  // namespace

std::string EntryText(const common::FILEDBREC& rec) {
  return rec.FILENAME.str() + " " + rec.FIRSTDOWNLOAD.str() + " " + ShownLast(rec);
}

bool KeepEntry(const common::FILEDBREC& rec, const common::STR8& deletedate,
               std::int16_t mincount) {
  const bool has_last = platform::ComparePString(rec.LASTDOWNLOAD.view(), kNoDate) > 0;
  const std::string_view keep = has_last ? rec.LASTDOWNLOAD.view() : rec.FIRSTDOWNLOAD.view();
  // Both tests are strict: with mincount 5, an entry counted 5 times goes, and so does one whose
  // keep date equals deletedate. Dates are written year first, so comparing them as text orders
  // them by time.
  return rec.DLCOUNT > mincount && platform::ComparePString(keep, deletedate.view()) > 0;
}

void OUTP(const Settings& settings, RunState& run, common::STR8 deletedate) {
  platform::TextWriter report;
  // Created before the walk, so that a failure here comes before any entry is deleted.
  const int rc = report.Create(settings.REPORTFILENAME.str());
  if (rc != 0) {
    platform::RunTimeFailure(rc, settings.REPORTFILENAME.str());
  }
  report.WriteLine("  File Download Report - " + run.today.CURRENTDATE.str());
  report.WriteLine(" ");
  report.WriteLine("  File        From      To      Downloads");
  report.WriteLine(" ");
  if (!settings.QUIET) {
    platform::WriteLine();
  }

  // A deletion clears the walk's position, so the keys to prune are
  // collected first and deleted once the walk is over.
  std::vector<keyfile::AnyKey> doomed;
  common::FileDbRecBytes bytes{};
  keyfile::AnyKey key;
  keyfile::KFRESET(run.COUNTS);
  for (keyfile::KFNext(run.COUNTS, bytes.data(), key); LastCallOk(run.COUNTS);
       keyfile::KFNext(run.COUNTS, bytes.data(), key)) {
    const common::FILEDBREC rec = common::DecodeFileDbRec(bytes.data());
    if (!KeepEntry(rec, deletedate, settings.MINCOUNT)) {
      // The key is for the deletion below, the decoded record for the --pruned list.
      doomed.push_back(key);
      run.pruned.push_back(rec);
      continue;
    }
    const std::string text = EntryText(rec);
    if (!settings.QUIET) {
      platform::WriteLine(text + "  " + platform::RightAligned(rec.DLCOUNT, 4));
    }
    report.Write(text + "   ");
    report.WriteNumber(rec.DLCOUNT, 4);
    report.WriteLine();
  }
  for (keyfile::AnyKey& k : doomed) {
    keyfile::KFDelete(run.COUNTS, k);
  }
  report.Close();
}

}  // namespace korvanex
