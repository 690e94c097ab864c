/*
 * Checks two processor counts: one worked out from a quota text, the other from the processors the
 * calling thread may run on. The second test changes the thread's affinity mask and puts it back.
 */
#include "platform/cpus.h"

#include <sched.h>

#include <gtest/gtest.h>

namespace {

TEST(CpusOfQuota, WholeProcessorsRoundedUp) {
  // Each text is a quota and a period: 150000 over 100000 is 1.5, rounded up to 2. A result of 0
  // means no limit could be read, as for "max" or a zero period.
  const struct {
    const char* text;
    unsigned cpus;
  } cases[] = {
      {"max 100000", 0},   {"-1 100000", 0},     {"", 0},
      {"garbage", 0},      {"100000 100000", 1}, {"150000 100000", 2},
      {"50000 100000", 1}, {"200000 100000", 2}, {"800000 100000\n", 8},
      {"100000 0", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::CpusOfQuota(c.text), c.cpus) << '"' << c.text << '"';
  }
}

// Narrowed to one or two of the processors it has, the thread sees just
// those, as a process started under taskset does.
TEST(UsableCpus, FollowTheAffinityMask) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const unsigned have = platform::UsableCpus();
  EXPECT_GE(have, 1u);
  EXPECT_LE(have, static_cast<unsigned>(CPU_COUNT(&all)));
  for (int want = 1; want <= 2 && want <= CPU_COUNT(&all); ++want) {
    cpu_set_t some;
    CPU_ZERO(&some);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < want; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &some);
        ++taken;
      }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_LE(platform::UsableCpus(), static_cast<unsigned>(want));
    EXPECT_GE(platform::UsableCpus(), 1u);
  }
  // Getting the first count back also shows that UsableCpus follows the mask anew on each call.
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(platform::UsableCpus(), have);
}

}  // namespace
