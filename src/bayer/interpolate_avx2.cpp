// The AVX2 form of the interpolation: 16 columns per index step, and each
// table byte inserted straight into its place in a vector
// (index_pixels_avx2.h).
#include <immintrin.h>

#include <cstdint>

#include "bayer/bayer.h"
#include "bayer/bayer_forms.h"
#include "bayer/fast_interpolate.h"
#include "bayer/index_pixels_avx2.h"
#include "core/isa.h"
#include "nolcnv.h"

#define NOLCNV_LANES_TARGET NOLCNV_TARGET_AVX2
#include "bayer/index_steps.h"

namespace {

using nolcnv::Pixel24;
using nolcnv::Pixel32;

struct Lanes256 {
  using V = __m256i;
  static constexpr int32_t kLanes = 16;

  NOLCNV_TARGET_AVX2 static V load(const uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const V*>(p));
  }
  NOLCNV_TARGET_AVX2 static void store(uint16_t* p, V v) {
    _mm256_storeu_si256(reinterpret_cast<V*>(p), v);
  }
  NOLCNV_TARGET_AVX2 static V add(V a, V b) { return _mm256_add_epi16(a, b); }
  NOLCNV_TARGET_AVX2 static V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
  template <int n>
  NOLCNV_TARGET_AVX2 static V shr16(V v) {
    return _mm256_srli_epi16(v, n);
  }
  template <int n>
  NOLCNV_TARGET_AVX2 static V shl32(V v) {
    return _mm256_slli_epi32(v, n);
  }
  template <int n>
  NOLCNV_TARGET_AVX2 static V shr32(V v) {
    return _mm256_srli_epi32(v, n);
  }
  NOLCNV_TARGET_AVX2 static V avg(V a, V b) { return _mm256_avg_epu16(a, b); }
  NOLCNV_TARGET_AVX2 static V and_(V a, V b) { return _mm256_and_si256(a, b); }
  NOLCNV_TARGET_AVX2 static V or_(V a, V b) { return _mm256_or_si256(a, b); }
  NOLCNV_TARGET_AVX2 static V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
  NOLCNV_TARGET_AVX2 static V ones() { return _mm256_set1_epi16(1); }

  // 0xAA takes the odd columns from the second operand.
  NOLCNV_TARGET_AVX2 static V even_odd(V even, V odd) {
    return _mm256_blend_epi16(even, odd, 0xAA);
  }

  // The lanes that start k columns into `now`, from `now` and the vector
  // after it. alignr shifts within 128-bit halves: its pairs of halves are
  // (now, middle) or (middle, after), middle being now's high half and
  // after's low one.
  template <int k>
  NOLCNV_TARGET_AVX2 static V lanes_on(V now, V after) {
    const V middle = _mm256_permute2x128_si256(now, after, 0x21);
    if constexpr (k < kLanes / 2) return _mm256_alignr_epi8(middle, now, 2 * k);
    return _mm256_alignr_epi8(after, middle, 2 * (k - kLanes / 2));
  }
};

// Its pixels by the byte inserts.
struct Avx2 : Avx2Pixels {
  static constexpr int32_t kLanes = Lanes256::kLanes;

  template <bool kSwapColumns>
  NOLCNV_TARGET_AVX2 static void indices(const nolcnv::bayer_fast::Rows& rows, int32_t x,
                                         int32_t end, uint16_t* blue, uint16_t* green,
                                         uint16_t* red) {
    lane_indices<Lanes256, kSwapColumns>(rows, x, end, blue, green, red);
  }
};

}  // namespace

namespace nolcnv {

void interpolate_bmp24_avx2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                            const cnv_colorlut* colorlut, Exchange exchange, RowRange range) {
  bayer_fast::interpolate<Avx2, Pixel24, 2>(width, height, frame, output, colorlut, exchange,
                                            range);
}

void interpolate_bmp32_avx2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                            const cnv_colorlut* colorlut, Exchange exchange, RowRange range) {
  bayer_fast::interpolate<Avx2, Pixel32, 0>(width, height, frame, output, colorlut, exchange,
                                            range);
}

}  // namespace nolcnv
