// White-balance passes, AVX2 form: the passes of passes.h at eight cells per
// step, and a second pass in float lanes of its own that most calls take.
#include <immintrin.h>

#include "core/isa.h"
#define NOLCNV_WB_TARGET NOLCNV_TARGET_AVX2
#include "white_balance/passes.h"
#include "white_balance/float_pass.h"
#include "white_balance/white_balance_forms.h"

namespace nolcnv::wb {
namespace {

struct Avx2Lanes {
  using Int = __m256i;
  using Dbl = __m256d;
  static constexpr int32_t kCells = 8;

  NOLCNV_TARGET_AVX2 static Int load(const uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const Int*>(p));
  }
  NOLCNV_TARGET_AVX2 static void store(int64_t* p, Int v) {
    _mm256_store_si256(reinterpret_cast<Int*>(p), v);
  }
  NOLCNV_TARGET_AVX2 static Int zero() { return _mm256_setzero_si256(); }
  NOLCNV_TARGET_AVX2 static Int splat16(int16_t v) { return _mm256_set1_epi16(v); }
  NOLCNV_TARGET_AVX2 static Int splat32(int32_t v) { return _mm256_set1_epi32(v); }
  NOLCNV_TARGET_AVX2 static Int shr16(Int v, __m128i count) { return _mm256_srl_epi16(v, count); }
  template <int kBits>
  NOLCNV_TARGET_AVX2 static Int shr32(Int v) {
    return _mm256_srli_epi32(v, kBits);
  }
  NOLCNV_TARGET_AVX2 static Int sub16(Int a, Int b) { return _mm256_sub_epi16(a, b); }
  NOLCNV_TARGET_AVX2 static Int subs_u16(Int a, Int b) { return _mm256_subs_epu16(a, b); }
  NOLCNV_TARGET_AVX2 static Int add32(Int a, Int b) { return _mm256_add_epi32(a, b); }
  NOLCNV_TARGET_AVX2 static Int sub32(Int a, Int b) { return _mm256_sub_epi32(a, b); }
  NOLCNV_TARGET_AVX2 static Int add64(Int a, Int b) { return _mm256_add_epi64(a, b); }
  NOLCNV_TARGET_AVX2 static Int sub64(Int a, Int b) { return _mm256_sub_epi64(a, b); }
  NOLCNV_TARGET_AVX2 static Int and_(Int a, Int b) { return _mm256_and_si256(a, b); }
  NOLCNV_TARGET_AVX2 static Int or_(Int a, Int b) { return _mm256_or_si256(a, b); }
  NOLCNV_TARGET_AVX2 static Int eq32(Int a, Int b) { return _mm256_cmpeq_epi32(a, b); }
  NOLCNV_TARGET_AVX2 static Int gt32(Int a, Int b) { return _mm256_cmpgt_epi32(a, b); }
  // Within each 128-bit half, as in SSE2: cells 0, 1, 4, 5, then 2, 3, 6, 7.
  NOLCNV_TARGET_AVX2 static Int unpacklo32(Int a, Int b) { return _mm256_unpacklo_epi32(a, b); }
  NOLCNV_TARGET_AVX2 static Int unpackhi32(Int a, Int b) { return _mm256_unpackhi_epi32(a, b); }
  NOLCNV_TARGET_AVX2 static bool none(Int v) { return _mm256_testz_si256(v, v); }

  NOLCNV_TARGET_AVX2 static Dbl as_doubles(Int v) { return _mm256_castsi256_pd(v); }
  NOLCNV_TARGET_AVX2 static Int as_ints(Dbl v) { return _mm256_castpd_si256(v); }
  NOLCNV_TARGET_AVX2 static void store(double* p, Dbl v) { _mm256_store_pd(p, v); }
  NOLCNV_TARGET_AVX2 static Dbl zero_doubles() { return _mm256_setzero_pd(); }
  NOLCNV_TARGET_AVX2 static Dbl splat(double v) { return _mm256_set1_pd(v); }
  NOLCNV_TARGET_AVX2 static Dbl add(Dbl a, Dbl b) { return _mm256_add_pd(a, b); }
  NOLCNV_TARGET_AVX2 static Dbl sub(Dbl a, Dbl b) { return _mm256_sub_pd(a, b); }
  NOLCNV_TARGET_AVX2 static Dbl mul(Dbl a, Dbl b) { return _mm256_mul_pd(a, b); }
  NOLCNV_TARGET_AVX2 static Dbl div(Dbl a, Dbl b) { return _mm256_div_pd(a, b); }
  NOLCNV_TARGET_AVX2 static Dbl max(Dbl a, Dbl b) { return _mm256_max_pd(a, b); }
  NOLCNV_TARGET_AVX2 static Dbl and_(Dbl a, Dbl b) { return _mm256_and_pd(a, b); }
  NOLCNV_TARGET_AVX2 static Dbl at_least(Dbl a, Dbl b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
  NOLCNV_TARGET_AVX2 static Dbl below(Dbl a, Dbl b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
  NOLCNV_TARGET_AVX2 static Dbl truncate(Dbl v) {
    return _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  }

  // The float lanes of float_pass.h, where they are exact.
  template <int Phase>
  NOLCNV_TARGET_AVX2 static bool narrow_second_pass(const Scan& s, const Filters& f,
                                                    const VectorBounds& vb, SecondSums& sums) {
    return float_narrow_pass<Avx2Lanes, Phase>(s, f, vb, sums);
  }
  template <int Phase, bool Wide>
  NOLCNV_TARGET_AVX2 static void float_cells(const uint16_t* top, const uint16_t* bottom,
                                             const FloatBounds<Avx2Lanes>& fb, Int& count,
                                             Int& red_sum, Int& blue_sum);
};

// ---- Second pass in float lanes (float_pass.h) ------------------------------
// floor(10000 * w / g) where float_pass.h says so; a = 10000 * w.
NOLCNV_TARGET_AVX2 inline __m256i exact_ratio(__m256i w, __m256 per_green, __m256i a, __m256i g) {
  const __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(w), per_green));
  return _mm256_add_epi32(q, _mm256_cmpgt_epi32(_mm256_mullo_epi32(q, g), a));
}

// All ones where q lies inside the window.
NOLCNV_TARGET_AVX2 inline __m256i in_window(__m256i q, __m256i from, __m256i width) {
  return _mm256_cmpgt_epi32(width, _mm256_sub_epi32(q, from));
}

// The float-lane second pass on eight cells: adds the retained ones to count
// and to the 32-bit ratio sums. Lanes of rejected cells compute meaningless
// values, which the masks drop; their greens are kept at 1 or more, so that
// no lane divides by zero or converts a non-finite quotient (which would
// raise the caller's floating-point exceptions).
template <int Phase, bool Wide>
NOLCNV_TARGET_AVX2 void Avx2Lanes::float_cells(const uint16_t* top, const uint16_t* bottom,
                                               const FloatBounds<Avx2Lanes>& fb, Int& count,
                                               Int& red_sum, Int& blue_sum) {
  __m256i t, u, r, g, b;
  const __m256i accepted = load_rebased<Avx2Lanes, Wide>(top, bottom, fb.rebase, t, u);
  // Working values of accepted samples, 1 .. 0xFFFF.
  split_cells<Avx2Lanes, Phase>(_mm256_add_epi16(t, fb.to_working),
                                _mm256_add_epi16(u, fb.to_working), r, g, b);
  const __m256i keep = _mm256_and_si256(accepted, _mm256_cmpgt_epi32(g, fb.half_green));

  const __m256i one = _mm256_set1_epi32(static_cast<int32_t>(kRatioOne));
  const __m256i red_scaled = _mm256_mullo_epi32(r, one);
  const __m256i blue_scaled = _mm256_mullo_epi32(b, one);
  const __m256i divisor = _mm256_max_epi32(g, _mm256_set1_epi32(1));
  const __m256 per_green = _mm256_div_ps(_mm256_set1_ps(kLiftedOne), _mm256_cvtepi32_ps(divisor));
  const __m256i red_green = exact_ratio(r, per_green, red_scaled, divisor);
  const __m256i blue_green = exact_ratio(b, per_green, blue_scaled, divisor);
  __m256i in = _mm256_and_si256(in_window(red_green, fb.red_green_from, fb.red_green_width),
                                in_window(blue_green, fb.blue_green_from, fb.blue_green_width));
  in = _mm256_and_si256(
      in,
      _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_mullo_epi32(fb.red_blue_low1, b), red_scaled),
                          _mm256_cmpgt_epi32(_mm256_mullo_epi32(fb.red_blue_high, b), red_scaled)));
  const __m256i kept = _mm256_and_si256(in, keep);
  count = _mm256_sub_epi32(count, kept);
  red_sum = _mm256_add_epi32(red_sum, _mm256_and_si256(red_green, kept));
  blue_sum = _mm256_add_epi32(blue_sum, _mm256_and_si256(blue_green, kept));
}

}  // namespace

NOLCNV_TARGET_AVX2 void first_pass_avx2(const Scan& s, FirstSums& sums) {
  first_pass<Avx2Lanes>(s, sums);
}

NOLCNV_TARGET_AVX2 void second_pass_avx2(const Scan& s, const Filters& f, SecondSums& sums) {
  second_pass<Avx2Lanes>(s, f, sums);
}

void init_avx2_forms(WhiteBalanceForms& forms) {
  forms.first_pass = first_pass_avx2;
  forms.second_pass = second_pass_avx2;
}

}  // namespace nolcnv::wb
