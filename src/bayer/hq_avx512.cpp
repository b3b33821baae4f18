// The AVX-512 form of the gradient-corrected demosaic: 32 columns per step,
// and the AVX2 form's pixel writer. Measured against the AVX2 form: 7-8 %
// less time on one thread, 8-10 % at 4096x4096 on 15 threads. The same
// steps for the bilinear interpolation gained nothing: its table reads,
// which no vector width changes, bound it.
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

}  // namespace

namespace nolcnv {

void init_hq_avx512(HqForms& f) {
  f = {hq::indexed_walk<Steps<Lanes512, Avx2Pixels>, Pixel24>,
       hq::indexed_walk<Steps<Lanes512, Avx2Pixels>, Pixel32>};
}

}  // namespace nolcnv
