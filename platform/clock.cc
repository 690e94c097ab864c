#include "platform/clock.h"

namespace platform {
namespace {
// Process-wide beside the Env seam: it fixes the time whichever Env a test
// installs (captured, fault-injecting, power-cut), so none needs its own.
std::optional<DateTime> g_test_clock;
}  // namespace

DateTime Now() {
  return g_test_clock ? *g_test_clock : GetEnv()->Now();
}

void SetTestClock(std::optional<DateTime> t) {
  g_test_clock = t;
}

}  // namespace platform
