// The SSE2 form of the interpolation: 8 columns per index step, and pixels
// built in general registers (SSE2 has no byte inserts).
#include <cstddef>
#include <cstdint>

#include "bayer/bayer.h"
#include "bayer/bayer_forms.h"
#include "bayer/fast_interpolate.h"
#include "bayer/index_pixels_sse2.h"
#include "core/streaming.h"
#include "nolcnv.h"
#include "simd/sse2.h"
#include "simd/target.h"

NOLCNV_TARGET_BEGIN(sse2)
#include "bayer/index_steps.h"
#include "bayer/interpolate_walk.h"

namespace {

struct Lanes : nolcnv::simd::sse2::V128 {
  // Even columns sit in the low half of each 32-bit lane, odd in the high.
  static V even_odd(V even, V odd) {
    // Two masks, not and/andnot of one: andnot overwrites its mask operand,
    // which then costs a copy every use.
    const V low = set1_u32(0xFFFF);
    const V high = set1_u32(0xFFFF0000u);
    return or_(and_(even, low), and_(odd, high));
  }
  template <int k>
  static V lanes_on(V now, V after) {
    return or_(shr_bytes<2 * k>(now), shl_bytes<kBytes - 2 * k>(after));
  }
};

// Its pixels by the register words.
using Form = nolcnv::bayer_fast::LaneForm<Lanes, Sse2Pixels>;

}  // namespace

namespace nolcnv {

void init_bayer_interpolate_sse2(BayerForms& f) {
  f.interpolate24 = bayer_fast::interpolate<Form, Pixel24, 2>;
  f.interpolate32 = bayer_fast::interpolate<Form, Pixel32, 0>;
}

}  // namespace nolcnv
NOLCNV_TARGET_END()
