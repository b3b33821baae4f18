// White-balance passes, AVX-512 form: the passes of passes.h at sixteen
// cells per step, and the AVX2 form's float-lane second pass at sixteen
// cells (white_balance_avx2.cpp says why it is exact; the same bounds
// hold lane by lane). Comparisons give masks here; the lane traits turn
// them into the all-ones lanes passes.h expects.
#include "core/avx512_intrinsics.h"

#include "core/isa.h"
#define NOLCNV_WB_TARGET NOLCNV_TARGET_AVX512
#include "white_balance/passes.h"
#include "white_balance/white_balance_forms.h"

namespace nolcnv::wb {
namespace {

struct Avx512Lanes {
  using Int = __m512i;
  using Dbl = __m512d;
  static constexpr int32_t kCells = 16;

  NOLCNV_TARGET_AVX512 static Int load(const uint16_t* p) { return _mm512_loadu_si512(p); }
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
  NOLCNV_TARGET_AVX512 static Int subs_u16(Int a, Int b) { return _mm512_subs_epu16(a, b); }
  NOLCNV_TARGET_AVX512 static Int add32(Int a, Int b) { return _mm512_add_epi32(a, b); }
  NOLCNV_TARGET_AVX512 static Int sub32(Int a, Int b) { return _mm512_sub_epi32(a, b); }
  NOLCNV_TARGET_AVX512 static Int add64(Int a, Int b) { return _mm512_add_epi64(a, b); }
  NOLCNV_TARGET_AVX512 static Int sub64(Int a, Int b) { return _mm512_sub_epi64(a, b); }
  NOLCNV_TARGET_AVX512 static Int and_(Int a, Int b) { return _mm512_and_si512(a, b); }
  NOLCNV_TARGET_AVX512 static Int or_(Int a, Int b) { return _mm512_or_si512(a, b); }
  NOLCNV_TARGET_AVX512 static Int eq32(Int a, Int b) {
    return _mm512_movm_epi32(_mm512_cmpeq_epi32_mask(a, b));
  }
  NOLCNV_TARGET_AVX512 static Int gt32(Int a, Int b) {
    return _mm512_movm_epi32(_mm512_cmpgt_epi32_mask(a, b));
  }
  // Within each 128-bit quarter, as in SSE2.
  NOLCNV_TARGET_AVX512 static Int unpacklo32(Int a, Int b) { return _mm512_unpacklo_epi32(a, b); }
  NOLCNV_TARGET_AVX512 static Int unpackhi32(Int a, Int b) { return _mm512_unpackhi_epi32(a, b); }
  NOLCNV_TARGET_AVX512 static bool none(Int v) { return _mm512_test_epi32_mask(v, v) == 0; }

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
  NOLCNV_TARGET_AVX512 static Dbl at_least(Dbl a, Dbl b) {
    return _mm512_castsi512_pd(_mm512_movm_epi64(_mm512_cmp_pd_mask(a, b, _CMP_GE_OQ)));
  }
  NOLCNV_TARGET_AVX512 static Dbl below(Dbl a, Dbl b) {
    return _mm512_castsi512_pd(_mm512_movm_epi64(_mm512_cmp_pd_mask(a, b, _CMP_LT_OQ)));
  }
  NOLCNV_TARGET_AVX512 static Dbl truncate(Dbl v) {
    return _mm512_roundscale_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  }

  template <int Phase>
  NOLCNV_TARGET_AVX512 static bool narrow_second_pass(const Scan& s, const Filters& f,
                                                      const VectorBounds& vb, SecondSums& sums);
};

// ---- Second pass in float lanes (see white_balance_avx2.cpp) ---------------
constexpr int32_t kEstimateCap = 1 << 20;
constexpr float kLiftedOne = float(kRatioOne) + 0x1p-8f;
constexpr int32_t kFloatChunkSteps = 1 << 10;

struct FloatBounds {
  Rebase<Avx512Lanes> rebase;
  __m512i to_working;
  __m512i half_green;
  __m512i red_green_from, red_green_width;
  __m512i blue_green_from, blue_green_width;
  __m512i red_blue_low1, red_blue_high;
};

inline int32_t less_half_range(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v) ^ 0x80000000u);
}

NOLCNV_TARGET_AVX512 inline bool float_bounds(const Scan& s, const Filters& f,
                                              const VectorBounds& vb, FloatBounds& fb) {
  const int64_t most = int64_t{vb.last} - s.offset;
  const int64_t least = int64_t{vb.first} - s.offset;
  if (most > kSampleMax || least < 1) return false;
  if (f.red_green.high > kEstimateCap - 1 || f.blue_green.high > kEstimateCap - 1) return false;
  if (f.red_blue.high * most > INT32_MAX) return false;
  fb.rebase = rebase_of<Avx512Lanes>(s, vb);
  fb.to_working = _mm512_set1_epi16(static_cast<int16_t>(least));
  fb.half_green = _mm512_set1_epi32(clamp32(f.half_green, -1, kSampleMax));
  fb.red_green_from = _mm512_set1_epi32(less_half_range(f.red_green.low + 1));
  fb.red_green_width = _mm512_set1_epi32(less_half_range(f.red_green.high - f.red_green.low - 1));
  fb.blue_green_from = _mm512_set1_epi32(less_half_range(f.blue_green.low + 1));
  fb.blue_green_width =
      _mm512_set1_epi32(less_half_range(f.blue_green.high - f.blue_green.low - 1));
  fb.red_blue_low1 = _mm512_set1_epi32(static_cast<int32_t>(f.red_blue.low + 1));
  fb.red_blue_high = _mm512_set1_epi32(static_cast<int32_t>(f.red_blue.high));
  return true;
}

NOLCNV_TARGET_AVX512 inline __m512i exact_ratio(__m512i w, __m512 per_green, __m512i a,
                                                __m512i g) {
  const __m512i q = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(w), per_green));
  return _mm512_mask_sub_epi32(q, _mm512_cmpgt_epi32_mask(_mm512_mullo_epi32(q, g), a), q,
                               _mm512_set1_epi32(1));
}

NOLCNV_TARGET_AVX512 inline __mmask16 in_window(__m512i q, __m512i from, __m512i width) {
  return _mm512_cmpgt_epi32_mask(width, _mm512_sub_epi32(q, from));
}

// Sixteen cells: adds the retained ones to count and to the ratio sums.
// Rejected cells' lanes compute meaningless values that the masks drop;
// their greens stay at 1 or more, so that no lane divides by zero or
// converts a non-finite quotient.
template <int Phase, bool Wide>
NOLCNV_TARGET_AVX512 inline void float_cells16(const uint16_t* top, const uint16_t* bottom,
                                               const FloatBounds& fb, __m512i& count,
                                               __m512i& red_sum, __m512i& blue_sum) {
  __m512i t, u, r, g, b;
  const __m512i accepted = load_rebased<Avx512Lanes, Wide>(top, bottom, fb.rebase, t, u);
  split_cells<Avx512Lanes, Phase>(_mm512_add_epi16(t, fb.to_working),
                                  _mm512_add_epi16(u, fb.to_working), r, g, b);
  const __mmask16 keep = _mm512_test_epi32_mask(accepted, accepted) &
                         _mm512_cmpgt_epi32_mask(g, fb.half_green);

  const __m512i one = _mm512_set1_epi32(static_cast<int32_t>(kRatioOne));
  const __m512i red_scaled = _mm512_mullo_epi32(r, one);
  const __m512i blue_scaled = _mm512_mullo_epi32(b, one);
  const __m512i divisor = _mm512_max_epi32(g, _mm512_set1_epi32(1));
  const __m512 per_green = _mm512_div_ps(_mm512_set1_ps(kLiftedOne), _mm512_cvtepi32_ps(divisor));
  const __m512i red_green = exact_ratio(r, per_green, red_scaled, divisor);
  const __m512i blue_green = exact_ratio(b, per_green, blue_scaled, divisor);
  const __mmask16 in =
      in_window(red_green, fb.red_green_from, fb.red_green_width) &
      in_window(blue_green, fb.blue_green_from, fb.blue_green_width) &
      ~_mm512_cmpgt_epi32_mask(_mm512_mullo_epi32(fb.red_blue_low1, b), red_scaled) &
      _mm512_cmpgt_epi32_mask(_mm512_mullo_epi32(fb.red_blue_high, b), red_scaled);
  const __mmask16 kept = in & keep;
  count = _mm512_mask_sub_epi32(count, kept, count, _mm512_set1_epi32(-1));
  red_sum = _mm512_mask_add_epi32(red_sum, kept, red_sum, red_green);
  blue_sum = _mm512_mask_add_epi32(blue_sum, kept, blue_sum, blue_green);
}

template <int Phase, bool Wide>
NOLCNV_TARGET_AVX512 void float_second_pass(const Scan& s, const Filters& f,
                                            const FloatBounds& fb, SecondSums& sums) {
  constexpr int32_t kLanes = Avx512Lanes::kCells;
  const int32_t vector_cells = s.cells_per_pair / kLanes * kLanes;
  __m512i count = _mm512_setzero_si512(), red = count, blue = count;
  for (int32_t pair = 0; pair < s.row_pairs; ++pair) {
    const uint16_t* top = s.top_row(pair);
    const uint16_t* bottom = top + s.stride;
    for (int32_t chunk = 0; chunk < vector_cells; chunk += kFloatChunkSteps * kLanes) {
      const int32_t end = chunk_end<Avx512Lanes>(chunk, vector_cells, kFloatChunkSteps);
      __m512i n = _mm512_setzero_si512(), r = n, bl = n;
      for (int32_t c = chunk; c < end; c += kLanes) {
        const std::size_t x = column_of(c);
        float_cells16<Phase, Wide>(top + x, bottom + x, fb, n, r, bl);
      }
      count = add_wide<Avx512Lanes>(count, n);
      red = add_wide<Avx512Lanes>(red, r);
      blue = add_wide<Avx512Lanes>(blue, bl);
    }
    second_cells(s, f, pair, vector_cells, s.cells_per_pair, sums);
  }
  sums.retained += total<Avx512Lanes>(count);
  sums.red_ratio += total<Avx512Lanes>(red);
  sums.blue_ratio += total<Avx512Lanes>(blue);
}

template <int Phase>
NOLCNV_TARGET_AVX512 bool Avx512Lanes::narrow_second_pass(const Scan& s, const Filters& f,
                                                          const VectorBounds& vb,
                                                          SecondSums& sums) {
  FloatBounds fb;
  if (!float_bounds(s, f, vb, fb)) return false;
  if (s.shift == 0)
    float_second_pass<Phase, false>(s, f, fb, sums);
  else
    float_second_pass<Phase, true>(s, f, fb, sums);
  return true;
}

}  // namespace

NOLCNV_TARGET_AVX512 void first_pass_avx512(const Scan& s, FirstSums& sums) {
  first_pass<Avx512Lanes>(s, sums);
}

NOLCNV_TARGET_AVX512 void second_pass_avx512(const Scan& s, const Filters& f, SecondSums& sums) {
  second_pass<Avx512Lanes>(s, f, sums);
}

void init_avx512_forms(WhiteBalanceForms& forms) {
  forms.first_pass = first_pass_avx512;
  forms.second_pass = second_pass_avx512;
}

}  // namespace nolcnv::wb
