// The candidate analyser: reads a scan list and the count database and
// reports the listed files that nobody downloads any more.
#ifndef ANALYSER_MELDRAKE_H_
#define ANALYSER_MELDRAKE_H_

#include <string>
#include <vector>

namespace meldrake {

// One whole run over the command-line words (without the program name).
// Ends through platform::Exit for every code but 0; run it under
// platform::RunProgram.
void Main(const std::vector<std::string>& args);

}  // namespace meldrake

#endif  // ANALYSER_MELDRAKE_H_
