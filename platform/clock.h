// Today's date and time, through the environment, with a test override.
#ifndef PLATFORM_CLOCK_H_
#define PLATFORM_CLOCK_H_

#include <optional>

#include "platform/env.h"

namespace platform {

// The current local date and time: the test clock when one is set, else
// GetEnv()->Now().
DateTime Now();

// Tests only: fixes the clock at t (std::nullopt releases it). There is no
// user-visible way to set it; the programs take their configuration from the
// command line alone.
void SetTestClock(std::optional<DateTime> t);

}  // namespace platform

#endif  // PLATFORM_CLOCK_H_
