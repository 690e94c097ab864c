#include "platform/cpus.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace platform {

namespace {

unsigned AffinityCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    return 0;
  }
  return static_cast<unsigned>(CPU_COUNT(&set));
}

// The first line of a file, or empty.
std::string FirstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

unsigned QuotaCpus() {
  // cgroup v2 first, then the v1 pair of files.
  if (const std::string v2 = FirstLine("/sys/fs/cgroup/cpu.max"); !v2.empty()) {
    return CpusOfQuota(v2.c_str());
  }
  const std::string quota = FirstLine("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
  const std::string period = FirstLine("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
  if (quota.empty() || period.empty()) {
    return 0;
  }
  return CpusOfQuota((quota + " " + period).c_str());
}

}  // namespace

unsigned CpusOfQuota(const char* cpu_max) {
  long long quota = 0;
  long long period = 0;
  // "max" (or v1's -1) reads as no number, or a negative one: no limit.
  if (std::sscanf(cpu_max, "%lld %lld", &quota, &period) != 2 || quota <= 0 || period <= 0) {
    return 0;
  }
  return static_cast<unsigned>(std::max(1LL, (quota + period - 1) / period));
}

unsigned UsableCpus() {
  unsigned cpus = AffinityCpus();
  if (cpus == 0) {
    cpus = std::thread::hardware_concurrency();
  }
  if (const unsigned quota = QuotaCpus(); quota != 0 && (cpus == 0 || quota < cpus)) {
    cpus = quota;
  }
  return std::max(1u, cpus);
}

}  // namespace platform
