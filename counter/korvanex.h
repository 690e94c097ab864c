// The download counter: counts the downloads of an activity log into the
// count database, writes the download report and prunes the database.
#ifndef COUNTER_KORVANEX_H_
#define COUNTER_KORVANEX_H_

#include <chrono>
#include <string>
#include <vector>

#include "common/database_use.h"
#include "counter/log_scan.h"

namespace korvanex {

// One whole run on the command-line words args (without the program name):
// the log file, then the option words. Ends through platform::Exit for the
// help screen (1) and refusals (1); returns after a complete run (0). Every
// run makes its own settings and state, so runs may follow one another
// in-process.
void Main(const std::vector<std::string>& args);
// The same run with the straightforward scan (ScanLogEachDownload), which
// Main's results must equal.
void MainCountingEachDownload(const std::vector<std::string>& args);

// What tests may ask of a run besides its words.
struct RunOptions {
  // How the fast scan cuts the log; {0, 0} for what the machine allows.
  LogScanShape scan_shape = {0, 0};
  // The straightforward scan, as MainCountingEachDownload.
  bool count_each_download = false;
  // How long to wait for a database another run holds.
  std::chrono::milliseconds lock_wait = common::kDefaultLockWait;
};
// Main's run as options say.
void MainWith(const RunOptions& options, const std::vector<std::string>& args);

}  // namespace korvanex

#endif  // COUNTER_KORVANEX_H_
