// The download counter: counts the downloads of an activity log into the
// count database, writes the download report and prunes the database.
#ifndef COUNTER_KORVANEX_H_
#define COUNTER_KORVANEX_H_

#include <string>
#include <vector>

namespace korvanex {

// One whole run on the command-line words args (without the program name):
// the log file, then the option words. Ends through platform::Exit for the
// help screen (1) and refusals (1); returns after a complete run (0). Every
// run starts from fresh state, so runs may follow one another in-process.
void Main(const std::vector<std::string>& args);
// The same run with the straightforward scan (SCANLOG_EACH), which Main's
// results must equal.
void MainCountingEachDownload(const std::vector<std::string>& args);

}  // namespace korvanex

#endif  // COUNTER_KORVANEX_H_
