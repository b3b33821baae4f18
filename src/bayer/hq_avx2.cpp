// The AVX2 form of the gradient-corrected demosaic: the steps of hq_steps.h
// on 32-byte vectors, 16 columns a step, and the byte-insert pixel writer.
// Measured on the 2048x2048 frame: gathering the table bytes straight from
// the index lanes (vpgatherdd) ran no faster than the index row and its
// scalar table reads, which every CPU runs alike.
#include <cstddef>
#include <cstdint>

#include "bayer/bayer.h"
#include "bayer/hq.h"
#include "bayer/hq_forms.h"
#include "bayer/hq_walk.h"
#include "bayer/index_pixels_avx2.h"
#include "simd/avx2.h"
#include "simd/target.h"

NOLCNV_TARGET_BEGIN(avx2)
#include "bayer/hq_steps.h"

namespace nolcnv {
namespace {

struct Lanes : hq::PackLanes<simd::avx2::V256> {
  // Lane k is column c + k, and c is even: the set bits (per 16-byte block)
  // are the x sites.
  template <bool kXOdd>
  static V x_sites(V at_green, V at_x) {
    return blend_u16 < kXOdd ? 0xAA : 0x55 > (at_green, at_x);
  }
  static V seen(V acc, V a, V b) { return or_(acc, or_(a, b)); }
};

}  // namespace

void init_hq_avx2(HqForms& f) {
  using Form = hq::Steps<Lanes, Avx2Pixels>;
  f = {hq::indexed_walk<Form, Pixel24>, hq::indexed_walk<Form, Pixel32>};
}

}  // namespace nolcnv
NOLCNV_TARGET_END()
