// The AVX-512 form of the interpolation: 32 columns per index step, and the
// AVX2 forms' byte inserts (index_pixels_avx2.h) in four chains a vector.
//
// Measured on this set's machine (one thread, 2048x2048 frames, paired runs
// in one process): 0.87-0.92 of the AVX2 form's time, the 32-column steps
// alone 0.92-0.94 and the chains 0.95 of that. Kept out: steps at 16
// columns with the set's one-instruction lane moves and blends (alike),
// 64-byte streaming stores of four joined vectors (alike or slower), half of
// each vector's bytes joined in a general register (1.01-1.03x), each group
// written as soon as the steps had its indices (1.25-1.5x: the steps' and
// the writer's registers do not both fit), the red bytes by a 512-bit
// gather beside the other inserts (1.2x in a probe of the writer alone;
// every byte gathered, 1.9x), VBMI table steps (vpermi2b over the 32
// 128-entry pieces of a 12-bit table, 1.5x a byte in a probe), and the
// first byte of each chain broadcast or inserted into zeros rather than
// moved in (1.03-1.1x).
#include <cstddef>
#include <cstdint>

#include "bayer/bayer.h"
#include "bayer/bayer_forms.h"
#include "bayer/fast_interpolate.h"
#include "bayer/index_pixels_avx2.h"
#include "core/streaming.h"
#include "nolcnv.h"
#include "simd/avx512.h"
#include "simd/target.h"

NOLCNV_TARGET_BEGIN(avx512)
#include "bayer/index_steps.h"
#include "bayer/interpolate_walk.h"

namespace {

struct Lanes : nolcnv::simd::avx512::V512 {
  // The mask takes the odd lanes from the second operand.
  static V even_odd(V even, V odd) { return mask_blend_u16(0xAAAAAAAAu, even, odd); }
  // k is even: whole 32-bit lanes on, across the vector.
  template <int k>
  static V lanes_on(V now, V after) {
    static_assert(k % 2 == 0);
    return align_u32<k / 2>(after, now);
  }
};

using Form = nolcnv::bayer_fast::LaneForm<Lanes, InsertPixels<4>>;

}  // namespace

namespace nolcnv {

void init_bayer_interpolate_avx512(BayerForms& f) {
  f.interpolate24 = bayer_fast::interpolate<Form, Pixel24, 2>;
  f.interpolate32 = bayer_fast::interpolate<Form, Pixel32, 0>;
}

}  // namespace nolcnv
NOLCNV_TARGET_END()
