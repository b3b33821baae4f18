// The AVX-512 form of the gradient-corrected demosaic: the steps of
// hq_steps.h on 64-byte vectors, 32 columns a step, and the AVX2 form's
// pixel writer. Measured on one thread: the 32-bit steps at this width took
// 0.89-0.93 of the AVX2 form's time, the 16-bit ones 0.78-0.85 of theirs
// (index steps 0.22-0.29 ns a pixel against 0.45-0.53). The same widening
// for the bilinear interpolation gained nothing: its table reads, which no
// vector width changes, bound it.
#include "simd/intrinsics.h"  // first: the pixel writer's header reads the intrinsics too

#include <cstddef>
#include <cstdint>

#include "bayer/bayer.h"
#include "bayer/hq.h"
#include "bayer/hq_forms.h"
#include "bayer/hq_walk.h"
#include "bayer/index_pixels_avx2.h"
#include "simd/avx512.h"
#include "simd/target.h"

NOLCNV_TARGET_BEGIN(avx512)
#include "bayer/hq_steps.h"

namespace nolcnv {
namespace {

struct Lanes : hq::PackLanes<simd::avx512::V512> {
  // Lane k is column c + k, and c is even: the set bits are the x sites.
  template <bool kXOdd>
  static V x_sites(V at_green, V at_x) {
    return mask_blend_u16(kXOdd ? 0xAAAAAAAAu : 0x55555555u, at_green, at_x);
  }
  static V seen(V acc, V a, V b) { return ternlog<simd::avx512::kOr3>(acc, a, b); }
};

}  // namespace

void init_hq_avx512(HqForms& f) {
  using Form = hq::Steps<Lanes, Avx2Pixels>;
  f = {hq::indexed_walk<Form, Pixel24>, hq::indexed_walk<Form, Pixel32>};
}

}  // namespace nolcnv
NOLCNV_TARGET_END()
