// Ending a program with an exit code, in a way that in-process test runs can
// catch.
#ifndef PLATFORM_PROGRAM_EXIT_H_
#define PLATFORM_PROGRAM_EXIT_H_

#include <functional>
#include <string>
#include <vector>

namespace platform {

inline constexpr int kFailureExitCode = 255;
inline constexpr char kNoMemoryLine[] = "Not enough memory";
inline constexpr char kUnexpectedLine[] = "Unexpected error";

// Thrown by Exit(); caught only by RunProgram().
struct ProgramExit {
  int code;
};

// Ends the program with code: flushes the console and unwinds to
// RunProgram(). Code must not catch ProgramExit on the way.
[[noreturn]] void Exit(int code);

// Runs a program body with its command-line words (without the program
// name) and returns its exit code: 0 when body returns normally, else the
// code given to Exit(). Any other exception ends the run with
// kFailureExitCode and one line on standard error: kNoMemoryLine for
// std::bad_alloc, the text of any other std::exception, else
// kUnexpectedLine.
int RunProgram(const std::function<void(const std::vector<std::string>&)>& body,
               const std::vector<std::string>& args);

// The run time's I/O failure path for failures a program does not test
// itself: one line on standard error naming the code, its message and the
// file, then Exit(code).
[[noreturn]] void RunTimeFailure(int code, const std::string& file);
// Its line alone, for a caller that ends the run with code itself.
void ShowRunTimeFailure(int code, const std::string& file);

// The line RunTimeFailure() writes, without its line end, e.g.
// "Runtime error 2: File not found (ACTIVITY.LOG)". A code without a message
// gives "Runtime error 18 (NAME)"; an empty file name drops the brackets.
std::string RunTimeFailureLine(int code, const std::string& file);

}  // namespace platform

#endif  // PLATFORM_PROGRAM_EXIT_H_
