// The peer comparison's multi-core part: the parallel forms on pools of 1,
// 2, 4, 8 threads and every CPU, the floors split across the same pools,
// and the peers on their own threads.
#pragma once

#include <string>

namespace nolcnv_peer {

struct ScalingOptions {
  int reps = 15;
  bool warm = true, cold = true;
  std::string csv_path;  // where the scaling numbers go as CSV; empty: nowhere
};

// Prints the scaling table and the all-CPU targets (misses counted in
// g_failures). Run it on every CPU the process may use: the pools, and the
// peers' own threads, take the calling thread's affinity mask.
void run_scaling(const ScalingOptions& options);

}  // namespace nolcnv_peer
