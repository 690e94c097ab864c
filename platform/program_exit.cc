#include "platform/program_exit.h"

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
  try {
    body(args);
  } catch (const ProgramExit& e) {
    code = e.code;
  }
  EndSilence(code != 0);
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

void RunTimeFailure(int code, const std::string& file) {
  Console& console = GetEnv()->console();
  console.Flush();
  console.WriteError(RunTimeFailureLine(code, file) + "\n");
  Exit(code);
}

}  // namespace platform
