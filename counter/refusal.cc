#include "counter/refusal.h"

#include "platform/error_codes.h"
#include "platform/program_exit.h"
#include "platform/screen.h"

namespace korvanex {

void RefuseRun(const std::string& why) {
  platform::WriteLine(why);
  platform::Exit(1);
}

std::string ErrorReason(int code) {
  std::string s = "error " + std::to_string(code);
  const std::string_view message = platform::RunTimeMessage(code);
  if (!message.empty()) {
    s += ": " + std::string(message);
  }
  return s;
}

}  // namespace korvanex
