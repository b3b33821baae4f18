// The CPUs the calling thread may run on, counted the way a pool of 0
// threads should count them.
#pragma once

#include <sched.h>

#include <cstdint>

namespace nolcnv_threads_test {

inline cpu_set_t affinity_mask() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  return set;
}

inline uint32_t affinity_cpus() {
  cpu_set_t set = affinity_mask();
  return static_cast<uint32_t>(CPU_COUNT(&set));
}

}  // namespace nolcnv_threads_test
