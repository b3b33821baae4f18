// The AVX2 form of the gradient-corrected demosaic: 16 columns per step.
// Measured on the 2048x2048 frame: gathering the table bytes straight from
// the index lanes (vpgatherdd) ran no faster than the index row and its
// scalar table reads, which every CPU runs alike.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "bayer/bayer.h"
#include "bayer/fast_interpolate.h"
#include "bayer/hq.h"
#include "bayer/hq_forms.h"
#include "bayer/hq_walk.h"
#include "core/isa.h"
#include "nolcnv.h"

#define NOLCNV_HQ_TARGET NOLCNV_TARGET_AVX2
#include "bayer/hq_steps.h"

namespace {

using nolcnv::hq::Channels;
using nolcnv::hq::Rows;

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
  NOLCNV_TARGET_AVX2 static V or_(V a, V b) { return _mm256_or_si256(a, b); }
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
  NOLCNV_TARGET_AVX2 static V clamp(V v, int32_t top) {
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(top));
  }
};

struct Avx2 {
  static constexpr int32_t kColumns = Lanes256::kColumns;
  template <bool kXOdd>
  NOLCNV_TARGET_AVX2 static void step(const Rows& rows, int32_t c, const Channels& ch,
                                      const nolcnv::hq::Targets& to) {
    store_indices<Lanes256, kXOdd>(rows, c, ch, to);
  }
  template <typename Pixel>
  static void put(int32_t n, bool row_end, const nolcnv::bayer_fast::IndexRow& idx,
                  const nolcnv::Tables& t, uint8_t* out) {
    nolcnv::bayer_fast::put_pixels<Pixel>(n, row_end, idx, t, out);
  }
};

}  // namespace

namespace nolcnv {

void hq_bgr24_avx2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                   const cnv_colorlut* colorlut, int pattern, int32_t first_row,
                   int32_t row_count) {
  hq::indexed_walk<Avx2, Pixel24>(width, height, frame, output, colorlut, pattern, first_row,
                                  row_count);
}

void hq_rgb32_avx2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                   const cnv_colorlut* colorlut, int pattern, int32_t first_row,
                   int32_t row_count) {
  hq::indexed_walk<Avx2, Pixel32>(width, height, frame, output, colorlut, pattern, first_row,
                                  row_count);
}

}  // namespace nolcnv
