/*
 * Turns the end of a program into an exception: Exit throws, and RunProgram catches it and returns
 * the code, so the calling process carries on. Other exceptions become a failure code and a line
 * on standard error.
 */
#include "platform/program_exit.h"

#include <exception>
#include <new>

#include "platform/env.h"
#include "platform/error_codes.h"
#include "platform/screen.h"

namespace platform {

void Exit(int code) {
  GetEnv()->console().Flush();
  throw ProgramExit{code};
}

int RunProgram(const std::function<void(const std::vector<std::string>&)>& body,
               const std::vector<std::string>& args) {
  int code = 0;
  // Set when the body ended on an exception: the one line that says why.
  const char* failure = nullptr;
  // Holds a copy of the exception's text, because failure may point into it after the handler has
  // ended and the exception is gone.
  std::string what;
  try {
    body(args);
  } catch (const ProgramExit& e) {
    code = e.code;
  } catch (const std::bad_alloc&) {
    failure = kNoMemoryLine;
  } catch (const std::exception& e) {
    what = e.what();
    failure = what.empty() ? kUnexpectedLine : what.c_str();
  } catch (...) {
    failure = kUnexpectedLine;
  }
  if (failure != nullptr) {
    code = kFailureExitCode;
  }
  // Comes before the reason line: it prints the held texts of a failed run first and switches
  // silence off.
  EndSilence(code != 0);
  if (failure != nullptr) {
    WriteErrorLine(failure);
  }
  GetEnv()->console().Flush();
  return code;
}

std::string RunTimeFailureLine(int code, const std::string& file) {
  std::string line = "Runtime error " + std::to_string(code);
  const std::string_view message = RunTimeMessage(code);
  if (!message.empty()) {
    line += ": ";
    line += message;
  }
  if (!file.empty()) {
    line += " (";
    line += file;
    line += ')';
  }
  return line;
}

void ShowRunTimeFailure(int code, const std::string& file) {
  Console& console = GetEnv()->console();
  // Flushed first, so that earlier output comes out ahead of the error line.
  console.Flush();
  console.WriteError(RunTimeFailureLine(code, file) + "\n");
}

void RunTimeFailure(int code, const std::string& file) {
  ShowRunTimeFailure(code, file);
  Exit(code);
}

}  // namespace platform
