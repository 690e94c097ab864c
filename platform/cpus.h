// How many processors this process may run on.
#ifndef PLATFORM_CPUS_H_
#define PLATFORM_CPUS_H_

namespace platform {

// The processors the process may use: those of its affinity mask, fewer
// when a control group's quota allows less time (rounded up), and at least
// 1. The machine's count says nothing under taskset or in a container.
unsigned UsableCpus();

// The whole processors a quota of quota_us per period_us allows, rounded
// up, for a control group's "cpu.max" text ("max 100000" or "50000 100000");
// 0 when it sets no limit or cannot be read.
unsigned CpusOfQuota(const char* cpu_max);

}  // namespace platform

#endif  // PLATFORM_CPUS_H_
