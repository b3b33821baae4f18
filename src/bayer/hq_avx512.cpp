// The AVX-512 form of the gradient-corrected demosaic: 32 columns per step,
// in 16-bit lanes where the samples fit 12 bits (hq_narrow_steps.h), else in
// the 32-bit lanes of hq_steps.h; and the AVX2 form's pixel writer. Measured on one thread:
// the 32-bit steps at this width took 0.89-0.93 of the AVX2 form's time,
// the 16-bit ones 0.78-0.85 of theirs (index steps 0.22-0.29 ns a pixel
// against 0.45-0.53). The same widening for the bilinear interpolation
// gained nothing: its table reads, which no vector width changes, bound it.
#include "core/avx512_intrinsics.h"

#include <cstdint>

#include "bayer/bayer.h"
#include "bayer/hq.h"
#include "bayer/hq_forms.h"
#include "bayer/hq_walk.h"
#include "bayer/index_pixels_avx2.h"
#include "core/isa.h"
#include "nolcnv.h"

#define NOLCNV_HQ_TARGET NOLCNV_TARGET_AVX512
#include "bayer/hq_steps.h"
#include "bayer/hq_narrow_steps.h"

namespace {

struct Lanes512 {
  using V = __m512i;
  static constexpr int32_t kColumns = 32;
  NOLCNV_TARGET_AVX512 static V load(const uint16_t* p) { return _mm512_loadu_si512(p); }
  NOLCNV_TARGET_AVX512 static void store(uint16_t* p, V v) { _mm512_storeu_si512(p, v); }
  NOLCNV_TARGET_AVX512 static V and_(V a, V b) { return _mm512_and_si512(a, b); }
  NOLCNV_TARGET_AVX512 static V add(V a, V b) { return _mm512_add_epi32(a, b); }
  NOLCNV_TARGET_AVX512 static V sub(V a, V b) { return _mm512_sub_epi32(a, b); }
  template <int n>
  NOLCNV_TARGET_AVX512 static V shl(V v) {
    return _mm512_slli_epi32(v, n);
  }
  template <int n>
  NOLCNV_TARGET_AVX512 static V shr(V v) {
    return _mm512_srli_epi32(v, n);
  }
  template <int n>
  NOLCNV_TARGET_AVX512 static V sar(V v) {
    return _mm512_srai_epi32(v, n);
  }
  NOLCNV_TARGET_AVX512 static V set1(int32_t v) { return _mm512_set1_epi32(v); }
  // The floor at 0 is join's.
  NOLCNV_TARGET_AVX512 static V clamp(V v, int32_t top) {
    return _mm512_min_epi32(v, _mm512_set1_epi32(top));
  }
  // As in the AVX2 form, per 128-bit quarter: the pack gives each quarter
  // the even columns' four words, then the odd ones'; the shuffle
  // interleaves them.
  NOLCNV_TARGET_AVX512 static V join(V even_lanes, V odd_lanes) {
    const V interleave = _mm512_broadcast_i32x4(
        _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
    return _mm512_shuffle_epi8(_mm512_packus_epi32(even_lanes, odd_lanes), interleave);
  }
};

// The same columns in 16-bit lanes (hq_narrow_steps.h).
struct Narrow512 {
  using V = __m512i;
  static constexpr int32_t kColumns = 32;
  NOLCNV_TARGET_AVX512 static V load(const uint16_t* p) { return _mm512_loadu_si512(p); }
  NOLCNV_TARGET_AVX512 static void store(uint16_t* p, V v) { _mm512_storeu_si512(p, v); }
  NOLCNV_TARGET_AVX512 static V add(V a, V b) { return _mm512_add_epi16(a, b); }
  NOLCNV_TARGET_AVX512 static V sub(V a, V b) { return _mm512_sub_epi16(a, b); }
  template <int n>
  NOLCNV_TARGET_AVX512 static V shl(V v) {
    return _mm512_slli_epi16(v, n);
  }
  template <int n>
  NOLCNV_TARGET_AVX512 static V shr(V v) {
    return _mm512_srli_epi16(v, n);
  }
  template <int n>
  NOLCNV_TARGET_AVX512 static V sar(V v) {
    return _mm512_srai_epi16(v, n);
  }
  NOLCNV_TARGET_AVX512 static V set1(int16_t v) { return _mm512_set1_epi16(v); }
  NOLCNV_TARGET_AVX512 static V clamp(V v, V top) {
    return _mm512_min_epu16(_mm512_max_epi16(v, _mm512_setzero_si512()), top);
  }
  // Lane k is column c + k, and c is even: the set bits are the x sites.
  template <bool kXOdd>
  NOLCNV_TARGET_AVX512 static V x_sites(V at_green, V at_x) {
    return _mm512_mask_blend_epi16(kXOdd ? 0xAAAAAAAAu : 0x55555555u, at_green, at_x);
  }
  // 0xFE: a | b | c.
  NOLCNV_TARGET_AVX512 static V seen(V acc, V a, V b) {
    return _mm512_ternarylogic_epi32(acc, a, b, 0xFE);
  }
  NOLCNV_TARGET_AVX512 static bool any_wide(V acc) {
    return _mm512_test_epi16_mask(acc, _mm512_set1_epi16(static_cast<int16_t>(0xF000))) != 0;
  }
};

}  // namespace

namespace nolcnv {

void init_hq_avx512(HqForms& f) {
  using Form = NarrowSteps<Narrow512, Steps<Lanes512, Avx2Pixels>>;
  f = {hq::indexed_walk<Form, Pixel24>, hq::indexed_walk<Form, Pixel32>};
}

}  // namespace nolcnv
