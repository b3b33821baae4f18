// The SSE2 form of the gradient-corrected demosaic: 8 columns per step.
#include <emmintrin.h>

#include <cstdint>

#include "bayer/bayer.h"
#include "bayer/fast_interpolate.h"
#include "bayer/hq_forms.h"
#include "bayer/hq_walk.h"
#include "nolcnv.h"

#define NOLCNV_HQ_TARGET
#include "bayer/hq_steps.h"

namespace {

struct Lanes128 {
  using V = __m128i;
  static constexpr int32_t kColumns = 8;
  static V load(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
  static void store(uint16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
  static V and_(V a, V b) { return _mm_and_si128(a, b); }
  static V or_(V a, V b) { return _mm_or_si128(a, b); }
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
};

struct Sse2 {
  static constexpr int32_t kColumns = Lanes128::kColumns;
  template <bool kXOdd>
  static void step(const nolcnv::hq::Rows& rows, int32_t c, const nolcnv::hq::Channels& ch,
                   const nolcnv::hq::Targets& to) {
    store_indices<Lanes128, kXOdd>(rows, c, ch, to);
  }
  template <typename Pixel>
  static void put(int32_t n, bool row_end, const nolcnv::bayer_fast::IndexRow& idx,
                  const nolcnv::Tables& t, uint8_t* out) {
    nolcnv::bayer_fast::put_pixels<Pixel>(n, row_end, idx, t, out);
  }
};

}  // namespace

namespace nolcnv {

void hq_bgr24_sse2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                   const cnv_colorlut* colorlut, int pattern, int32_t first_row,
                   int32_t row_count) {
  hq::indexed_walk<Sse2, Pixel24>(width, height, frame, output, colorlut, pattern, first_row, row_count);
}

void hq_rgb32_sse2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                   const cnv_colorlut* colorlut, int pattern, int32_t first_row,
                   int32_t row_count) {
  hq::indexed_walk<Sse2, Pixel32>(width, height, frame, output, colorlut, pattern, first_row, row_count);
}

}  // namespace nolcnv
