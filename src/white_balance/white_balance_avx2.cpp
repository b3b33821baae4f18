// White-balance passes, AVX2 form: the passes of passes.h at eight cells per
// step, and a second pass in float lanes of its own that most calls take.
#include <immintrin.h>

#include "core/isa.h"
#define NOLCNV_WB_TARGET NOLCNV_TARGET_AVX2
#include "white_balance/passes.h"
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

  // The float lanes below, where they are exact.
  template <int Phase>
  NOLCNV_TARGET_AVX2 static bool narrow_second_pass(const Scan& s, const Filters& f,
                                                    const VectorBounds& vb, SecondSums& sums);
};

// ---- Second pass in float lanes ------------------------------------------
// Where every accepted working value fits 16 bits and the red/green and
// blue/green windows end below kEstimateCap, eight cells go through one step
// in 32-bit lanes, with the ratios to green estimated in floats and made
// exact by one integer test, and the red/blue window tested by
// multiply-and-compare. Other calls take the double lanes of passes.h.
//
// Why it is exact. Accepted working values are integers 1 <= w <= 0xFFFF,
// exact in a float; let a = 10000 * w < 2^30 and q = floor(a / g). With
// u = 2^-24 and K = 10000 + 2^-8 = 10000 * (1 + l), 6u < l < 7u, the
// estimate d = fl(w * fl(K / g)) carries two roundings of at most u each, so
// a / g < a / g * (1 + l) * (1 - u)^2 <= d < a / g * (1 + 10u).
// - d < 2^20: floor(d) >= q, and q + 1 <= 2^20 so d < (q + 1) * (1 + 10u)
//   < q + 2: floor(d) is q or q + 1, and q + 1 is told by (q + 1) * g > a,
//   a product below a + g < 2^31.
// - d >= 2^20: q >= 2^20 - 1, as a / g > d / (1 + 10u) > 2^20 - 1, so the
//   cell lies outside the window. The truncation of d is at least 2^20, or
//   the indefinite 0x80000000 when d >= 2^31, and the test takes at most 1
//   off it (a wrap to 0x7FFFFFFF included): outside the window too.
// Only retained quotients are summed, and they are exact.
//
// The red/blue test is q' > low exactly when a >= (low + 1) * b and q' < high
// exactly when a < high * b; the fast form runs only where high * b < 2^31.
// A window test low < q < high is one unsigned comparison,
// q - low - 1 < high - low - 1, done signed with both sides less 2^31.
constexpr int32_t kEstimateCap = 1 << 20;
constexpr float kLiftedOne = float(kRatioOne) + 0x1p-8f;
// Steps between widenings: a 32-bit lane gains less than 2^20 per step.
constexpr int32_t kFloatChunkSteps = 1 << 10;

struct FloatBounds {
  Rebase<Avx2Lanes> rebase;
  __m256i to_working;                       // first - offset: turns a rebased sample into w
  __m256i half_green;                       // a kept cell's green exceeds it
  __m256i red_green_from, red_green_width;  // window tests (see above)
  __m256i blue_green_from, blue_green_width;
  __m256i red_blue_low1, red_blue_high;  // red/blue low end plus one, high end
};

// low + 1 and high - low - 1, less 2^31 (as unsigned 32-bit words).
inline int32_t less_half_range(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v) ^ 0x80000000u);
}

// Whether the float-lane form is exact for this call (see above), and its
// bounds.
NOLCNV_TARGET_AVX2 inline bool float_bounds(const Scan& s, const Filters& f, const VectorBounds& vb,
                                            FloatBounds& fb) {
  const int64_t most = int64_t{vb.last} - s.offset;  // largest accepted working value
  const int64_t least = int64_t{vb.first} - s.offset;
  if (most > kSampleMax || least < 1) return false;
  if (f.red_green.high > kEstimateCap - 1 || f.blue_green.high > kEstimateCap - 1) return false;
  if (f.red_blue.high * most > INT32_MAX) return false;
  fb.rebase = rebase_of<Avx2Lanes>(s, vb);
  fb.to_working = _mm256_set1_epi16(static_cast<int16_t>(least));
  fb.half_green = _mm256_set1_epi32(clamp32(f.half_green, -1, kSampleMax));
  fb.red_green_from = _mm256_set1_epi32(less_half_range(f.red_green.low + 1));
  fb.red_green_width = _mm256_set1_epi32(less_half_range(f.red_green.high - f.red_green.low - 1));
  fb.blue_green_from = _mm256_set1_epi32(less_half_range(f.blue_green.low + 1));
  fb.blue_green_width =
      _mm256_set1_epi32(less_half_range(f.blue_green.high - f.blue_green.low - 1));
  fb.red_blue_low1 = _mm256_set1_epi32(static_cast<int32_t>(f.red_blue.low + 1));
  fb.red_blue_high = _mm256_set1_epi32(static_cast<int32_t>(f.red_blue.high));
  return true;
}

// floor(10000 * w / g) where the comment above says so; a = 10000 * w.
NOLCNV_TARGET_AVX2 inline __m256i exact_ratio(__m256i w, __m256 per_green, __m256i a, __m256i g) {
  const __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(w), per_green));
  return _mm256_add_epi32(q, _mm256_cmpgt_epi32(_mm256_mullo_epi32(q, g), a));
}

// All ones where q lies inside the window.
NOLCNV_TARGET_AVX2 inline __m256i in_window(__m256i q, __m256i from, __m256i width) {
  return _mm256_cmpgt_epi32(width, _mm256_sub_epi32(q, from));
}

// The second pass on eight cells: adds the retained ones to count and to the
// 32-bit ratio sums. Lanes of rejected cells compute meaningless values,
// which the masks drop; their greens are kept at 1 or more, so that no lane
// divides by zero or converts a non-finite quotient (which would raise the
// caller's floating-point exceptions).
template <int Phase, bool Wide>
NOLCNV_TARGET_AVX2 inline void float_cells8(const uint16_t* top, const uint16_t* bottom,
                                            const FloatBounds& fb, __m256i& count, __m256i& red_sum,
                                            __m256i& blue_sum) {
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

template <int Phase, bool Wide>
NOLCNV_TARGET_AVX2 void float_second_pass(const Scan& s, const Filters& f, const FloatBounds& fb,
                                          SecondSums& sums) {
  constexpr int32_t kLanes = Avx2Lanes::kCells;
  const int32_t vector_cells = s.cells_per_pair / kLanes * kLanes;
  __m256i count = _mm256_setzero_si256(), red = count, blue = count;
  for (int32_t pair = 0; pair < s.row_pairs; ++pair) {
    const uint16_t* top = s.top_row(pair);
    const uint16_t* bottom = top + s.stride;
    for (int32_t chunk = 0; chunk < vector_cells; chunk += kFloatChunkSteps * kLanes) {
      const int32_t end = chunk_end<Avx2Lanes>(chunk, vector_cells, kFloatChunkSteps);
      __m256i n = _mm256_setzero_si256(), r = n, bl = n;
      for (int32_t c = chunk; c < end; c += kLanes) {
        const std::size_t x = column_of(c);
        float_cells8<Phase, Wide>(top + x, bottom + x, fb, n, r, bl);
      }
      count = add_wide<Avx2Lanes>(count, n);
      red = add_wide<Avx2Lanes>(red, r);
      blue = add_wide<Avx2Lanes>(blue, bl);
    }
    second_cells(s, f, pair, vector_cells, s.cells_per_pair, sums);
  }
  sums.retained += total<Avx2Lanes>(count);
  sums.red_ratio += total<Avx2Lanes>(red);
  sums.blue_ratio += total<Avx2Lanes>(blue);
}

template <int Phase>
NOLCNV_TARGET_AVX2 bool Avx2Lanes::narrow_second_pass(const Scan& s, const Filters& f,
                                                      const VectorBounds& vb, SecondSums& sums) {
  FloatBounds fb;
  if (!float_bounds(s, f, vb, fb)) return false;
  if (s.shift == 0)
    float_second_pass<Phase, false>(s, f, fb, sums);
  else
    float_second_pass<Phase, true>(s, f, fb, sums);
  return true;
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
