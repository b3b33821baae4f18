// White-balance passes, AVX-512 form: the passes of passes.h and the
// float-lane second pass of float_pass.h at sixteen cells per step.
// Comparisons give masks here; the lane traits turn them into the all-ones
// lanes passes.h expects.
#include "core/avx512_intrinsics.h"

#include "core/isa.h"
// Both headers below compile their templates with this attribute, so it has to be defined before
// they are included.
#define NOLCNV_WB_TARGET NOLCNV_TARGET_AVX512
#include "white_balance/passes.h"
#include "white_balance/float_pass.h"
#include "white_balance/white_balance_forms.h"

namespace nolcnv::wb {
namespace {

// The lane operations that passes.h takes as its parameter L. There is no state, only static
// functions. Comparisons must return full vectors here, because the shared code combines them with
// and_ and subtracts them to count cells.
struct Avx512Lanes {
  using Int = __m512i;
  using Dbl = __m512d;
  // A step reads 32 samples from each of two rows. A row pair of 100 cells takes six steps for 96
  // cells, and the last 4 go to the per-cell code.
  static constexpr int32_t kCells = 16;

  NOLCNV_TARGET_AVX512 static Int load(const uint16_t* p) { return _mm512_loadu_si512(p); }
  // This store needs a 64-byte aligned target, which total provides by aligning its array to the
  // vector's size.
  NOLCNV_TARGET_AVX512 static void store(int64_t* p, Int v) { _mm512_store_si512(p, v); }
  NOLCNV_TARGET_AVX512 static Int zero() { return _mm512_setzero_si512(); }
  NOLCNV_TARGET_AVX512 static Int splat16(int16_t v) { return _mm512_set1_epi16(v); }
  NOLCNV_TARGET_AVX512 static Int splat32(int32_t v) { return _mm512_set1_epi32(v); }
  NOLCNV_TARGET_AVX512 static Int shr16(Int v, __m128i count) { return _mm512_srl_epi16(v, count); }
  template <int kBits>
  NOLCNV_TARGET_AVX512 static Int shr32(Int v) {
    return _mm512_srli_epi32(v, kBits);
  }
  NOLCNV_TARGET_AVX512 static Int sub16(Int a, Int b) { return _mm512_sub_epi16(a, b); }
  // Saturation makes this a range test: the result is zero exactly where a <= b. With a span of
  // 100, a rebased sample of 100 gives 0 and 101 gives 1.
  NOLCNV_TARGET_AVX512 static Int subs_u16(Int a, Int b) { return _mm512_subs_epu16(a, b); }
  NOLCNV_TARGET_AVX512 static Int add32(Int a, Int b) { return _mm512_add_epi32(a, b); }
  NOLCNV_TARGET_AVX512 static Int sub32(Int a, Int b) { return _mm512_sub_epi32(a, b); }
  NOLCNV_TARGET_AVX512 static Int add64(Int a, Int b) { return _mm512_add_epi64(a, b); }
  NOLCNV_TARGET_AVX512 static Int sub64(Int a, Int b) { return _mm512_sub_epi64(a, b); }
  NOLCNV_TARGET_AVX512 static Int and_(Int a, Int b) { return _mm512_and_si512(a, b); }
  NOLCNV_TARGET_AVX512 static Int or_(Int a, Int b) { return _mm512_or_si512(a, b); }
  // Each mask bit widens to a lane of 0 or -1, so subtracting the result adds one per accepted
  // cell.
  NOLCNV_TARGET_AVX512 static Int eq32(Int a, Int b) {
    return _mm512_movm_epi32(_mm512_cmpeq_epi32_mask(a, b));
  }
  NOLCNV_TARGET_AVX512 static Int gt32(Int a, Int b) {
    return _mm512_movm_epi32(_mm512_cmpgt_epi32_mask(a, b));
  }
  // Within each 128-bit quarter, as in SSE2.
  NOLCNV_TARGET_AVX512 static Int unpacklo32(Int a, Int b) { return _mm512_unpacklo_epi32(a, b); }
  // Takes cells 2, 3, 6, 7, 10, 11, 14 and 15, while unpacklo32 takes the rest. The split order
  // does not matter to the sums, since total adds up the lanes.
  NOLCNV_TARGET_AVX512 static Int unpackhi32(Int a, Int b) { return _mm512_unpackhi_epi32(a, b); }
  NOLCNV_TARGET_AVX512 static bool none(Int v) { return _mm512_test_epi32_mask(v, v) == 0; }

  // Reinterprets the bits without converting, which the 2^52 + s representation depends on.
  NOLCNV_TARGET_AVX512 static Dbl as_doubles(Int v) { return _mm512_castsi512_pd(v); }
  NOLCNV_TARGET_AVX512 static Int as_ints(Dbl v) { return _mm512_castpd_si512(v); }
  NOLCNV_TARGET_AVX512 static void store(double* p, Dbl v) { _mm512_store_pd(p, v); }
  NOLCNV_TARGET_AVX512 static Dbl zero_doubles() { return _mm512_setzero_pd(); }
  NOLCNV_TARGET_AVX512 static Dbl splat(double v) { return _mm512_set1_pd(v); }
  NOLCNV_TARGET_AVX512 static Dbl add(Dbl a, Dbl b) { return _mm512_add_pd(a, b); }
  NOLCNV_TARGET_AVX512 static Dbl sub(Dbl a, Dbl b) { return _mm512_sub_pd(a, b); }
  NOLCNV_TARGET_AVX512 static Dbl mul(Dbl a, Dbl b) { return _mm512_mul_pd(a, b); }
  NOLCNV_TARGET_AVX512 static Dbl div(Dbl a, Dbl b) { return _mm512_div_pd(a, b); }
  NOLCNV_TARGET_AVX512 static Dbl max(Dbl a, Dbl b) { return _mm512_max_pd(a, b); }
  NOLCNV_TARGET_AVX512 static Dbl and_(Dbl a, Dbl b) { return _mm512_and_pd(a, b); }
  // The mask widens to 64-bit lanes to match the doubles it is later combined with. An ordered
  // comparison is false for NaN.
  NOLCNV_TARGET_AVX512 static Dbl at_least(Dbl a, Dbl b) {
    return _mm512_castsi512_pd(_mm512_movm_epi64(_mm512_cmp_pd_mask(a, b, _CMP_GE_OQ)));
  }
  NOLCNV_TARGET_AVX512 static Dbl below(Dbl a, Dbl b) {
    return _mm512_castsi512_pd(_mm512_movm_epi64(_mm512_cmp_pd_mask(a, b, _CMP_LT_OQ)));
  }
  NOLCNV_TARGET_AVX512 static Dbl truncate(Dbl v) {
    // The upper four bits of the immediate give the number of fraction bits to keep. They are zero
    // here, so the result is a whole number.
    return _mm512_roundscale_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  }

  // The float lanes of float_pass.h, where they are exact.
  template <int Phase>
  NOLCNV_TARGET_AVX512 static bool narrow_second_pass(const Scan& s, const Filters& f,
                                                      const VectorBounds& vb, SecondSums& sums) {
    // On false, second_pass_phase goes on to the double lanes.
    return float_narrow_pass<Avx512Lanes, Phase>(s, f, vb, sums);
  }
  template <int Phase, bool Wide>
  NOLCNV_TARGET_AVX512 static void float_cells(const uint16_t* top, const uint16_t* bottom,
                                               const FloatBounds<Avx512Lanes>& fb, Int& count,
                                               Int& red_sum, Int& blue_sum);
};

// ---- Second pass in float lanes (float_pass.h) ------------------------------

NOLCNV_TARGET_AVX512 inline __m512i exact_ratio(__m512i w, __m512 per_green, __m512i a,
                                                __m512i g) {
  // The estimate must be the true floor or one more, because the next step can only lower it.
  const __m512i q = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(w), per_green));
  // Takes one off where q * g exceeds a. For w = 1 and g = 3, a is 10000: an estimate of 3334
  // gives 10002 and drops to 3333, while 3333 gives 9999 and stays.
  return _mm512_mask_sub_epi32(q, _mm512_cmpgt_epi32_mask(_mm512_mullo_epi32(q, g), a), q,
                               _mm512_set1_epi32(1));
}

NOLCNV_TARGET_AVX512 inline __mmask16 in_window(__m512i q, __m512i from, __m512i width) {
  // The difference wraps and is compared as signed, so one test covers both ends when from carries
  // a bias of 2^31. For a window of 5 to 7, from is 5 + 2^31 and width 3 - 2^31: q = 5 gives -2^31
  // and passes, q = 4 wraps to 2^31 - 1 and fails.
  return _mm512_cmpgt_epi32_mask(width, _mm512_sub_epi32(q, from));
}

// Sixteen cells: adds the retained ones to count and to the ratio sums.
// Rejected cells' lanes compute meaningless values that the masks drop;
// their greens stay at 1 or more, so that no lane divides by zero or
// converts a non-finite quotient.
template <int Phase, bool Wide>
NOLCNV_TARGET_AVX512 void Avx512Lanes::float_cells(const uint16_t* top, const uint16_t* bottom,
                                                   const FloatBounds<Avx512Lanes>& fb, Int& count,
                                                   Int& red_sum, Int& blue_sum) {
  __m512i t, u, r, g, b;
  const __m512i accepted = load_rebased<Avx512Lanes, Wide>(top, bottom, fb.rebase, t, u);
  // The samples become working values before the split, so that green is the mean of working
  // values and can be compared with half_green directly.
  split_cells<Avx512Lanes, Phase>(_mm512_add_epi16(t, fb.to_working),
                                  _mm512_add_epi16(u, fb.to_working), r, g, b);
  const __mmask16 keep = _mm512_test_epi32_mask(accepted, accepted) &
                         _mm512_cmpgt_epi32_mask(g, fb.half_green);

  const __m512i one = _mm512_set1_epi32(static_cast<int32_t>(kRatioOne));
  // A 16-bit value times 10000 is at most 655,350,000, which fits a signed 32-bit lane.
  const __m512i red_scaled = _mm512_mullo_epi32(r, one);
  const __m512i blue_scaled = _mm512_mullo_epi32(b, one);
  const __m512i divisor = _mm512_max_epi32(g, _mm512_set1_epi32(1));
  // One division per cell serves both the red and the blue ratio.
  const __m512 per_green = _mm512_div_ps(_mm512_set1_ps(kLiftedOne), _mm512_cvtepi32_ps(divisor));
  const __m512i red_green = exact_ratio(r, per_green, red_scaled, divisor);
  const __m512i blue_green = exact_ratio(b, per_green, blue_scaled, divisor);
  // Red/blue is tested by products instead of a division. Negating "greater than" lets equality
  // pass at the low end: with low1 = 5000 and b = 300, r = 150 gives 1,500,000 on both sides and
  // is kept.
  const __mmask16 in =
      in_window(red_green, fb.red_green_from, fb.red_green_width) &
      in_window(blue_green, fb.blue_green_from, fb.blue_green_width) &
      ~_mm512_cmpgt_epi32_mask(_mm512_mullo_epi32(fb.red_blue_low1, b), red_scaled) &
      _mm512_cmpgt_epi32_mask(_mm512_mullo_epi32(fb.red_blue_high, b), red_scaled);
  const __mmask16 kept = in & keep;
  // Subtracting -1 adds one in the kept lanes, and the others keep their old count.
  count = _mm512_mask_sub_epi32(count, kept, count, _mm512_set1_epi32(-1));
  // The sums stay in 32-bit lanes, so the caller has to widen them before they can overflow.
  red_sum = _mm512_mask_add_epi32(red_sum, kept, red_sum, red_green);
  blue_sum = _mm512_mask_add_epi32(blue_sum, kept, blue_sum, blue_green);
}

}  // namespace

// Results are added to sums, which stays untouched when no sample can be accepted, so the caller
// must set its starting values.
NOLCNV_TARGET_AVX512 void first_pass_avx512(const Scan& s, FirstSums& sums) {
  first_pass<Avx512Lanes>(s, sums);
}

NOLCNV_TARGET_AVX512 void second_pass_avx512(const Scan& s, const Filters& f, SecondSums& sums) {
  second_pass<Avx512Lanes>(s, f, sums);
}

// Only stores addresses, so it needs no target attribute. Calling through them requires a CPU with
// the AVX-512 subsets used above.
void init_avx512_forms(WhiteBalanceForms& forms) {
  forms.first_pass = first_pass_avx512;
  forms.second_pass = second_pass_avx512;
}

}  // namespace nolcnv::wb
