// The SSE2 form of the gradient-corrected demosaic: 8 columns per step, in
// 16-bit lanes where the samples fit 12 bits (hq_narrow_steps.h), else in
// the 32-bit lanes of hq_steps.h.
#include <emmintrin.h>

#include <cstdint>

#include "bayer/bayer.h"
#include "bayer/hq_forms.h"
#include "bayer/hq_walk.h"
#include "bayer/index_pixels_sse2.h"
#include "nolcnv.h"

#define NOLCNV_HQ_TARGET
#include "bayer/hq_steps.h"
#include "bayer/hq_narrow_steps.h"

namespace {

struct Lanes128 {
  using V = __m128i;
  static constexpr int32_t kColumns = 8;
  static V load(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
  static void store(uint16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
  static V and_(V a, V b) { return _mm_and_si128(a, b); }
  static V add(V a, V b) { return _mm_add_epi32(a, b); }
  static V sub(V a, V b) { return _mm_sub_epi32(a, b); }
  template <int n>
  static V shl(V v) {
    return _mm_slli_epi32(v, n);
  }
  template <int n>
  static V shr(V v) {
    return _mm_srli_epi32(v, n);
  }
  template <int n>
  static V sar(V v) {
    return _mm_srai_epi32(v, n);
  }
  static V set1(int32_t v) { return _mm_set1_epi32(v); }
  // SSE2 has no 32-bit min and max: v & ~(v < 0), then top + min(v - top, 0).
  static V clamp(V v, int32_t top) {
    const V t = _mm_set1_epi32(top);
    const V positive = _mm_andnot_si128(_mm_srai_epi32(v, 31), v);
    const V over = _mm_sub_epi32(positive, t);
    return _mm_add_epi32(_mm_and_si128(over, _mm_srai_epi32(over, 31)), t);
  }
  static V join(V even_lanes, V odd_lanes) {
    return _mm_or_si128(even_lanes, _mm_slli_epi32(odd_lanes, 16));
  }
};

// The same columns in 16-bit lanes (hq_narrow_steps.h).
struct Narrow128 {
  using V = __m128i;
  static constexpr int32_t kColumns = 8;
  static V load(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
  static void store(uint16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
  static V add(V a, V b) { return _mm_add_epi16(a, b); }
  static V sub(V a, V b) { return _mm_sub_epi16(a, b); }
  template <int n>
  static V shl(V v) {
    return _mm_slli_epi16(v, n);
  }
  template <int n>
  static V shr(V v) {
    return _mm_srli_epi16(v, n);
  }
  template <int n>
  static V sar(V v) {
    return _mm_srai_epi16(v, n);
  }
  static V set1(int16_t v) { return _mm_set1_epi16(v); }
  // SSE2 has no unsigned 16-bit minimum: min(a, top) = a - max(a - top, 0),
  // the subtraction saturating.
  static V clamp(V v, V top) {
    const V positive = _mm_max_epi16(v, _mm_setzero_si128());
    return _mm_sub_epi16(positive, _mm_subs_epu16(positive, top));
  }
  // Lane k is column c + k, and c is even; nor has SSE2 a word blend.
  template <bool kXOdd>
  static V x_sites(V at_green, V at_x) {
    const V odd = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
    const V x = kXOdd ? odd : _mm_xor_si128(odd, _mm_set1_epi32(-1));
    return _mm_or_si128(_mm_and_si128(x, at_x), _mm_andnot_si128(x, at_green));
  }
  static V seen(V acc, V a, V b) { return _mm_or_si128(acc, _mm_or_si128(a, b)); }
  static bool any_wide(V acc) {
    const V high = _mm_and_si128(acc, _mm_set1_epi16(static_cast<int16_t>(0xF000)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF;
  }
};

}  // namespace

namespace nolcnv {

void init_hq_sse2(HqForms& f) {
  using Form = NarrowSteps<Narrow128, Steps<Lanes128, Sse2Pixels>>;
  f = {hq::indexed_walk<Form, Pixel24>, hq::indexed_walk<Form, Pixel32>};
}

}  // namespace nolcnv
