// Ending a run that cannot go on safely: one line saying why, exit code 1.
#ifndef COUNTER_REFUSAL_H_
#define COUNTER_REFUSAL_H_

#include <string>

#include "common/database_use.h"

namespace korvanex {

// What a step of the run returns when the run cannot go on: the one screen
// line saying why. Empty when the run goes on. The run's main sequence ends
// the run on it, so that no step deep inside ends the program itself.
using Refusal = std::string;

// Writes why as one screen line and ends the program with exit code 1.
[[noreturn]] void RefuseRun(const Refusal& why);

// "error N: message" for a system or run-time code.
using common::ErrorReason;

}  // namespace korvanex

#endif  // COUNTER_REFUSAL_H_
