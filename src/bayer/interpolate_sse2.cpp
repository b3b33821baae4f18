// The SSE2 form of the interpolation: 8 columns per index step, and pixels
// built in general registers (SSE2 has no byte inserts).
#include <emmintrin.h>

#include <cstdint>

#include "bayer/bayer.h"
#include "bayer/bayer_forms.h"
#include "bayer/fast_interpolate.h"
#include "bayer/index_pixels_sse2.h"
#include "nolcnv.h"

#define NOLCNV_LANES_TARGET
#include "bayer/index_steps.h"

namespace {

using nolcnv::Pixel24;
using nolcnv::Pixel32;

struct Lanes128 {
  using V = __m128i;
  static constexpr int32_t kLanes = 8;

  static V load(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
  static void store(uint16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
  static V add(V a, V b) { return _mm_add_epi16(a, b); }
  static V sub(V a, V b) { return _mm_sub_epi16(a, b); }
  template <int n>
  static V shr16(V v) {
    return _mm_srli_epi16(v, n);
  }
  template <int n>
  static V shl32(V v) {
    return _mm_slli_epi32(v, n);
  }
  template <int n>
  static V shr32(V v) {
    return _mm_srli_epi32(v, n);
  }
  static V avg(V a, V b) { return _mm_avg_epu16(a, b); }
  static V and_(V a, V b) { return _mm_and_si128(a, b); }
  static V or_(V a, V b) { return _mm_or_si128(a, b); }
  static V xor_(V a, V b) { return _mm_xor_si128(a, b); }
  static V ones() { return _mm_set1_epi16(1); }

  // Even columns sit in the low half of each 32-bit lane, odd in the high.
  static V even_odd(V even, V odd) {
    // Two masks, not and/andnot of one: andnot overwrites its mask operand,
    // which then costs a copy every use.
    const V low = _mm_set1_epi32(0xFFFF);
    const V high = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
    return _mm_or_si128(_mm_and_si128(even, low), _mm_and_si128(odd, high));
  }

  // The lanes that start k columns into `now`, from `now` and the vector
  // after it.
  template <int k>
  static V lanes_on(V now, V after) {
    return _mm_or_si128(_mm_srli_si128(now, 2 * k), _mm_slli_si128(after, 16 - 2 * k));
  }
};

// Its pixels by the register words.
struct Sse2 : Sse2Pixels {
  static constexpr int32_t kLanes = Lanes128::kLanes;

  template <bool kSwapColumns>
  static void indices(const nolcnv::bayer_fast::Rows& rows, int32_t x, int32_t end, uint16_t* blue,
                      uint16_t* green, uint16_t* red) {
    lane_indices<Lanes128, kSwapColumns>(rows, x, end, blue, green, red);
  }
};

}  // namespace

namespace nolcnv {

void interpolate_bmp24_sse2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                            const cnv_colorlut* colorlut, Exchange exchange, RowRange range) {
  bayer_fast::interpolate<Sse2, Pixel24, 2>(width, height, frame, output, colorlut, exchange,
                                            range);
}

void interpolate_bmp32_sse2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                            const cnv_colorlut* colorlut, Exchange exchange, RowRange range) {
  bayer_fast::interpolate<Sse2, Pixel32, 0>(width, height, frame, output, colorlut, exchange,
                                            range);
}

}  // namespace nolcnv
