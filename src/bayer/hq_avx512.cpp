// The AVX-512 form of the gradient-corrected demosaic: 32 columns per step,
// in 16-bit lanes where the samples fit 12 bits, else in the 32-bit lanes
// of hq_steps.h; and the AVX2 form's pixel writer. Measured on one thread:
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

// ---- Steps in 16-bit lanes ---------------------------------------------------
// Where every sample a run reads is below 2^12, each column's kernels are
// computed in one 16-bit lane: no splitting into even and odd columns, no
// packing back, and 32 columns a step. The division by 16 is taken as nested
// floors (floor(floor(a / m) / n) = floor(a / mn)), which keeps every term
// and partial sum within 16 bits; with Q = H2 + V2 and >> arithmetic:
//   green at an x site   (2X + H1 + V1 + 2 - ceil(Q / 2)) >> 2
//   y at an x site       (3X + D + 2 - ceil(3Q / 4)) >> 2
//   x at a green site    (H1 + ((5X + 4 - D - H2 + floor(V2 / 2)) >> 2)) >> 1
//   y at a green site    (V1 + ((5X + 4 - D - V2 + floor(H2 / 2)) >> 2)) >> 1
// (3Q + 3 < 2^16 is shifted as unsigned). A run that read a larger sample is
// done again by the 32-bit steps.
constexpr int kNarrowBits = 12;

struct Narrow {
  __m512i x, green, y;
};

NOLCNV_TARGET_AVX512 inline __m512i at(const uint16_t* row, int32_t c) {
  return _mm512_loadu_si512(row + c);
}

// Into [0, top]: below 0 by the signed maximum, then the unsigned minimum,
// which holds for a wide table's top too.
NOLCNV_TARGET_AVX512 inline __m512i clamp16(__m512i v, __m512i top) {
  return _mm512_min_epu16(_mm512_max_epi16(v, _mm512_setzero_si512()), top);
}

// Columns [c, c + 32); seen collects every sample read.
template <bool kXOdd>
NOLCNV_TARGET_AVX512 inline Narrow narrow_step(const nolcnv::hq::Rows& r, int32_t c,
                                               const __m512i (&tops)[3], __m512i& seen) {
  const __m512i x = at(r.mid, c), hm2 = at(r.mid, c - 2), hp2 = at(r.mid, c + 2);
  const __m512i um = at(r.up1, c - 1), up = at(r.up1, c + 1);
  const __m512i dm = at(r.down1, c - 1), dp = at(r.down1, c + 1);
  const __m512i t = at(r.up2, c), b = at(r.down2, c);
  // 0xFE: a | b | c. Their columns cover every one the step reads.
  seen = _mm512_ternarylogic_epi32(seen, x, hm2, 0xFE);
  seen = _mm512_ternarylogic_epi32(seen, hp2, um, 0xFE);
  seen = _mm512_ternarylogic_epi32(seen, up, dm, 0xFE);
  seen = _mm512_ternarylogic_epi32(seen, dp, t, 0xFE);
  seen = _mm512_or_si512(seen, b);

  const __m512i h1 = _mm512_add_epi16(at(r.mid, c - 1), at(r.mid, c + 1));
  const __m512i h2 = _mm512_add_epi16(hm2, hp2);
  const __m512i v1 = _mm512_add_epi16(at(r.up1, c), at(r.down1, c));
  const __m512i v2 = _mm512_add_epi16(t, b);
  const __m512i d = _mm512_add_epi16(_mm512_add_epi16(um, up), _mm512_add_epi16(dm, dp));
  const __m512i q = _mm512_add_epi16(h2, v2);
  const __m512i one = _mm512_set1_epi16(1), two = _mm512_set1_epi16(2);
  const __m512i x2 = _mm512_add_epi16(x, x);

  const __m512i green_x = _mm512_srai_epi16(
      _mm512_sub_epi16(_mm512_add_epi16(_mm512_add_epi16(x2, _mm512_add_epi16(h1, v1)), two),
                       _mm512_srli_epi16(_mm512_add_epi16(q, one), 1)),
      2);
  const __m512i q3 = _mm512_add_epi16(_mm512_add_epi16(q, _mm512_add_epi16(q, q)),
                                      _mm512_set1_epi16(3));
  const __m512i y_x = _mm512_srai_epi16(
      _mm512_sub_epi16(_mm512_add_epi16(_mm512_add_epi16(_mm512_add_epi16(x2, x), d), two),
                       _mm512_srli_epi16(q3, 2)),
      2);
  const __m512i base =
      _mm512_sub_epi16(_mm512_add_epi16(_mm512_add_epi16(_mm512_slli_epi16(x, 2), x),
                                        _mm512_set1_epi16(4)),
                       d);
  const __m512i w_x = _mm512_add_epi16(_mm512_sub_epi16(base, h2), _mm512_srli_epi16(v2, 1));
  const __m512i x_g = _mm512_srai_epi16(_mm512_add_epi16(h1, _mm512_srai_epi16(w_x, 2)), 1);
  const __m512i w_y = _mm512_add_epi16(_mm512_sub_epi16(base, v2), _mm512_srli_epi16(h2, 1));
  const __m512i y_g = _mm512_srai_epi16(_mm512_add_epi16(v1, _mm512_srai_epi16(w_y, 2)), 1);

  // Lane k is column c + k, and c is even: the set bits are the x sites.
  constexpr __mmask32 kXSites = kXOdd ? 0xAAAAAAAAu : 0x55555555u;
  return {_mm512_mask_blend_epi16(kXSites, clamp16(x_g, tops[0]), x),
          _mm512_mask_blend_epi16(kXSites, x, clamp16(green_x, tops[1])),
          clamp16(_mm512_mask_blend_epi16(kXSites, y_g, y_x), tops[2])};
}

template <class Pixels>
struct NarrowSteps : Pixels {
  static constexpr int32_t kColumns = 32;
  template <bool kXOdd>
  NOLCNV_TARGET_AVX512 static void run(const nolcnv::hq::Rows& rows, int32_t lo, int32_t hi,
                                       const nolcnv::hq::Channels& ch,
                                       const nolcnv::hq::Targets& to) {
    const nolcnv::hq::Rows r = rows;
    const nolcnv::hq::Targets t = to;
    const __m512i tops[3] = {_mm512_set1_epi16(static_cast<int16_t>(ch.x_top)),
                             _mm512_set1_epi16(static_cast<int16_t>(ch.green_top)),
                             _mm512_set1_epi16(static_cast<int16_t>(ch.y_top))};
    __m512i seen = _mm512_setzero_si512();
    for (int32_t c = lo;; c += kColumns) {
      if (c > hi - kColumns) c = hi - kColumns;
      const int32_t o = c - lo;
      const Narrow n = narrow_step<kXOdd>(r, c, tops, seen);
      _mm512_storeu_si512(t.x + o, n.x);
      _mm512_storeu_si512(t.green + o, n.green);
      _mm512_storeu_si512(t.y + o, n.y);
      if (c == hi - kColumns) break;
    }
    const __m512i wide = _mm512_set1_epi16(static_cast<int16_t>(0xFFFF << kNarrowBits));
    if (_mm512_test_epi16_mask(seen, wide) != 0)
      Steps<Lanes512, Pixels>::template run<kXOdd>(rows, lo, hi, ch, to);
  }
};

}  // namespace

namespace nolcnv {

void init_hq_avx512(HqForms& f) {
  f = {hq::indexed_walk<NarrowSteps<Avx2Pixels>, Pixel24>,
       hq::indexed_walk<NarrowSteps<Avx2Pixels>, Pixel32>};
}

}  // namespace nolcnv
