#include "platform/clock.h"

namespace platform {
namespace {
std::optional<DateTime> g_test_clock;
}  // namespace

DateTime Now() {
  return g_test_clock ? *g_test_clock : GetEnv()->Now();
}

void SetTestClock(std::optional<DateTime> t) {
  g_test_clock = t;
}

}  // namespace platform
