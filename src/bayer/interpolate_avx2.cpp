// The AVX2 form of the interpolation: 16 columns per index step, and each
// table byte inserted straight into its place in a vector
// (index_pixels_avx2.h).
#include <cstddef>
#include <cstdint>

#include "bayer/bayer.h"
#include "bayer/bayer_forms.h"
#include "bayer/fast_interpolate.h"
#include "bayer/index_pixels_avx2.h"
#include "core/streaming.h"
#include "nolcnv.h"
#include "simd/avx2.h"
#include "simd/target.h"

NOLCNV_TARGET_BEGIN(avx2)
#include "bayer/index_steps.h"
#include "bayer/interpolate_walk.h"

namespace {

struct Lanes : nolcnv::simd::avx2::V256 {
  // 0xAA takes the odd columns from the second operand.
  static V even_odd(V even, V odd) { return blend_u16<0xAA>(even, odd); }
  // alignr shifts within 16-byte halves: its pairs of halves are (now,
  // middle) or (middle, after), middle being now's upper half and after's
  // lower one.
  template <int k>
  static V lanes_on(V now, V after) {
    const V middle = upper_lower(now, after);
    if constexpr (k < kLanesU16 / 2)
      return align_bytes<2 * k>(middle, now);
    else
      return align_bytes<2 * (k - kLanesU16 / 2)>(after, middle);
  }
};

// Its pixels by the byte inserts.
using Form = nolcnv::bayer_fast::LaneForm<Lanes, Avx2Pixels>;

}  // namespace

namespace nolcnv {

void init_bayer_interpolate_avx2(BayerForms& f) {
  f.interpolate24 = bayer_fast::interpolate<Form, Pixel24, 2>;
  f.interpolate32 = bayer_fast::interpolate<Form, Pixel32, 0>;
}

}  // namespace nolcnv
NOLCNV_TARGET_END()
