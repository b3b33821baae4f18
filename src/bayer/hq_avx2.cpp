// The AVX2 form of the gradient-corrected demosaic: 16 columns per step, in
// 16-bit lanes where the samples fit 12 bits (hq_narrow_steps.h), else in
// the 32-bit lanes of hq_steps.h.
// Measured on the 2048x2048 frame: gathering the table bytes straight from
// the index lanes (vpgatherdd) ran no faster than the index row and its
// scalar table reads, which every CPU runs alike.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "bayer/bayer.h"
#include "bayer/hq.h"
#include "bayer/hq_forms.h"
#include "bayer/hq_walk.h"
#include "bayer/index_pixels_avx2.h"
#include "core/isa.h"
#include "nolcnv.h"

#define NOLCNV_HQ_TARGET NOLCNV_TARGET_AVX2
#include "bayer/hq_steps.h"
#include "bayer/hq_narrow_steps.h"

namespace {

struct Lanes256 {
  using V = __m256i;
  static constexpr int32_t kColumns = 16;
  NOLCNV_TARGET_AVX2 static V load(const uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const V*>(p));
  }
  NOLCNV_TARGET_AVX2 static void store(uint16_t* p, V v) {
    _mm256_storeu_si256(reinterpret_cast<V*>(p), v);
  }
  NOLCNV_TARGET_AVX2 static V and_(V a, V b) { return _mm256_and_si256(a, b); }
  NOLCNV_TARGET_AVX2 static V add(V a, V b) { return _mm256_add_epi32(a, b); }
  NOLCNV_TARGET_AVX2 static V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
  template <int n>
  NOLCNV_TARGET_AVX2 static V shl(V v) {
    return _mm256_slli_epi32(v, n);
  }
  template <int n>
  NOLCNV_TARGET_AVX2 static V shr(V v) {
    return _mm256_srli_epi32(v, n);
  }
  template <int n>
  NOLCNV_TARGET_AVX2 static V sar(V v) {
    return _mm256_srai_epi32(v, n);
  }
  NOLCNV_TARGET_AVX2 static V set1(int32_t v) { return _mm256_set1_epi32(v); }
  // The floor at 0 is join's.
  NOLCNV_TARGET_AVX2 static V clamp(V v, int32_t top) {
    return _mm256_min_epi32(v, _mm256_set1_epi32(top));
  }
  // Packing with unsigned saturation gives each 128-bit half the even
  // columns' four words, then the odd ones'; the shuffle interleaves them.
  NOLCNV_TARGET_AVX2 static V join(V even_lanes, V odd_lanes) {
    const V interleave = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0,
                                          1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    return _mm256_shuffle_epi8(_mm256_packus_epi32(even_lanes, odd_lanes), interleave);
  }
};

// The same columns in 16-bit lanes (hq_narrow_steps.h).
struct Narrow256 {
  using V = __m256i;
  static constexpr int32_t kColumns = 16;
  NOLCNV_TARGET_AVX2 static V load(const uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const V*>(p));
  }
  NOLCNV_TARGET_AVX2 static void store(uint16_t* p, V v) {
    _mm256_storeu_si256(reinterpret_cast<V*>(p), v);
  }
  NOLCNV_TARGET_AVX2 static V add(V a, V b) { return _mm256_add_epi16(a, b); }
  NOLCNV_TARGET_AVX2 static V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
  template <int n>
  NOLCNV_TARGET_AVX2 static V shl(V v) {
    return _mm256_slli_epi16(v, n);
  }
  template <int n>
  NOLCNV_TARGET_AVX2 static V shr(V v) {
    return _mm256_srli_epi16(v, n);
  }
  template <int n>
  NOLCNV_TARGET_AVX2 static V sar(V v) {
    return _mm256_srai_epi16(v, n);
  }
  NOLCNV_TARGET_AVX2 static V set1(int16_t v) { return _mm256_set1_epi16(v); }
  NOLCNV_TARGET_AVX2 static V clamp(V v, V top) {
    return _mm256_min_epu16(_mm256_max_epi16(v, _mm256_setzero_si256()), top);
  }
  // Lane k is column c + k, and c is even: the set bits (per 128-bit half)
  // are the x sites.
  template <bool kXOdd>
  NOLCNV_TARGET_AVX2 static V x_sites(V at_green, V at_x) {
    return _mm256_blend_epi16(at_green, at_x, kXOdd ? 0xAA : 0x55);
  }
  NOLCNV_TARGET_AVX2 static V seen(V acc, V a, V b) {
    return _mm256_or_si256(acc, _mm256_or_si256(a, b));
  }
  NOLCNV_TARGET_AVX2 static bool any_wide(V acc) {
    return !_mm256_testz_si256(acc, _mm256_set1_epi16(static_cast<int16_t>(0xF000)));
  }
};

}  // namespace

namespace nolcnv {

void init_hq_avx2(HqForms& f) {
  using Form = NarrowSteps<Narrow256, Steps<Lanes256, Avx2Pixels>>;
  f = {hq::indexed_walk<Form, Pixel24>, hq::indexed_walk<Form, Pixel32>};
}

}  // namespace nolcnv
