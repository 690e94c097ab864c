// Ending a run that cannot go on safely: one line saying why, exit code 1.
#ifndef COUNTER_REFUSAL_H_
#define COUNTER_REFUSAL_H_

#include <string>

namespace korvanex {

// Writes why as one screen line and ends the program with exit code 1.
[[noreturn]] void RefuseRun(const std::string& why);

// "error N: message" for a system or run-time code.
std::string ErrorReason(int code);

}  // namespace korvanex

#endif  // COUNTER_REFUSAL_H_
