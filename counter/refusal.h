// Ending a run that cannot go on safely: one line saying why, exit code 1.
#ifndef COUNTER_REFUSAL_H_
#define COUNTER_REFUSAL_H_

#include <string>

#include "common/database_use.h"

namespace korvanex {

// Writes why as one screen line and ends the program with exit code 1.
[[noreturn]] void RefuseRun(const std::string& why);

// "error N: message" for a system or run-time code.
using common::ErrorReason;

}  // namespace korvanex

#endif  // COUNTER_REFUSAL_H_
