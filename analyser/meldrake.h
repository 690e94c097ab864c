// The candidate analyser: reads a scan list and the count database and
// reports the listed files that nobody downloads any more.
#ifndef ANALYSER_MELDRAKE_H_
#define ANALYSER_MELDRAKE_H_

#include <chrono>
#include <string>
#include <vector>

#include "common/database_use.h"

namespace meldrake {

// One whole run over the command-line words (without the program name).
// Ends through platform::Exit for every code but 0; run it under
// platform::RunProgram.
void Main(const std::vector<std::string>& args);

// What a caller may choose that the command line does not.
struct RunOptions {
  // How long to wait for a database another run holds.
  std::chrono::milliseconds lock_wait = common::kDefaultLockWait;
};
// Main's run as options say.
void MainWith(const RunOptions& options, const std::vector<std::string>& args);

}  // namespace meldrake

#endif  // ANALYSER_MELDRAKE_H_
