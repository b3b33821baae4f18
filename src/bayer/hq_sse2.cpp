// The SSE2 form of the gradient-corrected demosaic: the steps of hq_steps.h
// on 16-byte vectors, 8 columns a step, and the register-word pixel writer.
#include <cstddef>
#include <cstdint>

#include "bayer/bayer.h"
#include "bayer/hq.h"
#include "bayer/hq_forms.h"
#include "bayer/hq_walk.h"
#include "bayer/index_pixels_sse2.h"
#include "simd/sse2.h"
#include "simd/target.h"

NOLCNV_TARGET_BEGIN(sse2)
#include "bayer/hq_steps.h"

namespace nolcnv {
namespace {

// SSE2 has no 32-bit minima and maxima, no unsigned 16-bit minimum, no
// saturating 32-bit pack and no word blend: each is spelt in the operations
// it has.
struct Lanes : simd::sse2::V128 {
  // v & ~(v < 0), then top + min(v - top, 0).
  static V clamp_wide(V v, int32_t top) {
    const V t = set1_u32(static_cast<uint32_t>(top));
    const V positive = andnot(sar_i32<31>(v), v);
    const V over = sub_u32(positive, t);
    return add_u32(and_(over, sar_i32<31>(over)), t);
  }
  static V join(V even_lanes, V odd_lanes) { return or_(even_lanes, shl_u32<16>(odd_lanes)); }
  // min(a, top) = a - max(a - top, 0), the subtraction saturating.
  static V clamp_narrow(V v, V top) {
    const V positive = max_i16(v, zero());
    return sub_u16(positive, sub_sat_u16(positive, top));
  }
  // Lane k is column c + k, and c is even.
  template <bool kXOdd>
  static V x_sites(V at_green, V at_x) {
    const V odd = set1_u32(0xFFFF0000u);
    const V x = kXOdd ? odd : xor_(odd, set1_u32(0xFFFFFFFFu));
    return or_(and_(x, at_x), andnot(x, at_green));
  }
  static V seen(V acc, V a, V b) { return or_(acc, or_(a, b)); }
  static bool any_wide(V acc) {
    const V high = and_(acc, set1_u16(0xF000));
    return movemask_u8(eq_u16(high, zero())) != 0xFFFF;
  }
};

}  // namespace

void init_hq_sse2(HqForms& f) {
  using Form = hq::Steps<Lanes, Sse2Pixels>;
  f = {hq::indexed_walk<Form, Pixel24>, hq::indexed_walk<Form, Pixel32>};
}

}  // namespace nolcnv
NOLCNV_TARGET_END()
