#include <xmmintrin.h>

#include <cstddef>

#include "core/streaming.h"
#include "nolcnv.h"

namespace nolcnv {

namespace {

// The L3's size on the measuring machine (32 MiB). On one thread streaming
// gained from 2048x2048 frames up (12 MiB and more moved), lost 5 % for
// 32-bit images of 1024x1024 (6 MiB) and up to 55 % for smaller calls; but
// on 15 threads, where a pool keeps each thread's share of a 2048x2048
// call in its core's caches from call to call, streaming made those calls
// up to a third slower warm (against the all-CPU memcpy 1.12-1.74 with an
// 8 MiB threshold, 0.86-1.47 with this one), cold and one-thread calls
// running alike.
constexpr std::size_t kStreamingBytes = CNV_STREAMING_BYTES;
// The Bayer block kernel's streaming form also keeps the two rows of a pair
// apart in the cache (performance-notes.md), which its ordinary form
// cannot: at 2048x2048 that form ran 1.4 times slower on one thread.
constexpr std::size_t kColourStreamingBytes = CNV_COLOUR_STREAMING_BYTES;

// Eight pixels per entry of a full table: a 256x256 frame, filling 4096
// entries, took 0.78-0.81 of its time without the table, a 2048x2048 one
// 0.74-0.78.
constexpr std::size_t kColourTableMinPixels = CNV_COLOUR_TABLE_MIN_PIXELS;
static_assert(kColourTableMinPixels == 8 * CNV_COLOUR_TABLE_ENTRIES);

std::size_t g_streaming = kStreamingBytes;
std::size_t g_colour_streaming = kColourStreamingBytes;
std::size_t g_colour_pixels = kColourTableMinPixels;

}  // namespace

std::size_t streaming_threshold() { return g_streaming; }
std::size_t colour_streaming_threshold() { return g_colour_streaming; }
std::size_t colour_table_min_pixels() { return g_colour_pixels; }
void set_streaming_threshold_for_testing(std::size_t bytes) { g_streaming = bytes; }
void set_colour_streaming_threshold_for_testing(std::size_t bytes) { g_colour_streaming = bytes; }
void set_colour_table_min_pixels_for_testing(std::size_t pixels) { g_colour_pixels = pixels; }

// Non-temporal stores are weakly ordered: the fence orders them before
// whatever the caller does next, such as handing the image to a thread.
void stream_fence() { _mm_sfence(); }

}  // namespace nolcnv
