#include <xmmintrin.h>

#include <cstddef>

#include "cnvbw/fast_rows.h"
#include "nolcnv.h"

namespace nolcnv {

namespace {

// A quarter of a 32 MiB L3. Measured there: streaming gained 2-28 % from
// 2048x2048 frames up (12 MiB and more moved), lost 5 % for 32-bit images
// of 1024x1024 (6 MiB) and up to 55 % for smaller calls.
constexpr std::size_t kStreamingBytes = CNV_STREAMING_BYTES;

#ifdef NOLCNV_TESTING
std::size_t g_threshold = kStreamingBytes;
#endif

}  // namespace

#ifdef NOLCNV_TESTING
std::size_t streaming_threshold() { return g_threshold; }
void set_streaming_threshold_for_testing(std::size_t bytes) { g_threshold = bytes; }
#else
std::size_t streaming_threshold() { return kStreamingBytes; }
#endif

// Non-temporal stores are weakly ordered: the fence orders them before
// whatever the caller does next, such as handing the image to a thread.
void stream_fence() { _mm_sfence(); }

}  // namespace nolcnv
