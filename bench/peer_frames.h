// The peer comparison's camera-frame part: packed and padded frames through
// nolcnv_convert_frame against the 16-bit calls on the same samples, and
// against unpacking first and converting then.
#pragma once

namespace nolcnv_peer {

struct FramesOptions {
  int reps = 15;
  bool warm = true, cold = true;
};

// Prints the frames' times and their targets (misses counted in
// g_failures). Run it on every CPU the process may use: its pool takes the
// calling thread's affinity mask.
void run_frames(const FramesOptions& options);

}  // namespace nolcnv_peer
