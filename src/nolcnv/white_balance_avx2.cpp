// White-balance passes, AVX2 form: eight cells per step. Acceptance is
// tested on 16-bit samples; first-pass sums are kept per 32-bit lane and
// widened to 64 bits before they could overflow; the second pass works in
// double lanes with one division per cell (white_balance_cells.h says why
// its results are the integer ones). Cells left over at the end of a row
// pair go through the plain per-cell code.
#include <immintrin.h>

#include "nolcnv/white_balance_cells.h"

namespace nolcnv::wb {
namespace {

constexpr int32_t kLanes = 8;
// Steps between widenings: a 32-bit lane gains at most 0xFFFF per step.
constexpr int32_t kChunkSteps = 1 << 15;

struct Cells {
  __m256i accepted;  // all ones in the lane of an accepted cell
  __m256i red, green, blue;  // scaled samples; green = floor of the mean
};

struct Bounds {
  __m128i shift;
  __m256i first, last;  // accepted range of scaled samples
};

__attribute__((target("avx2"))) inline Bounds bounds_of(const Scan& s, const VectorBounds& b) {
  return {_mm_cvtsi32_si128(static_cast<int>(s.shift)),
          _mm256_set1_epi16(static_cast<int16_t>(b.first)),
          _mm256_set1_epi16(static_cast<int16_t>(b.last))};
}

template <int Phase>
__attribute__((target("avx2"))) inline Cells load_cells(const uint16_t* top,
                                                        const uint16_t* bottom,
                                                        const Bounds& b) {
  const __m256i t = _mm256_srl_epi16(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top)), b.shift);
  const __m256i u = _mm256_srl_epi16(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom)), b.shift);
  // Non-zero where a sample lies below first or above last.
  const __m256i reject = _mm256_or_si256(
      _mm256_or_si256(_mm256_subs_epu16(b.first, t), _mm256_subs_epu16(t, b.last)),
      _mm256_or_si256(_mm256_subs_epu16(b.first, u), _mm256_subs_epu16(u, b.last)));
  const __m256i low = _mm256_set1_epi32(0xFFFF);
  const __m256i corner[kCorners] = {_mm256_and_si256(t, low), _mm256_srli_epi32(t, 16),
                                    _mm256_and_si256(u, low), _mm256_srli_epi32(u, 16)};
  constexpr Layout kLayout = kLayouts[Phase];
  Cells c;
  c.accepted = _mm256_cmpeq_epi32(reject, _mm256_setzero_si256());
  c.red = corner[kLayout.red];
  c.green = _mm256_srli_epi32(
      _mm256_add_epi32(corner[kLayout.green1], corner[kLayout.green2]), 1);
  c.blue = corner[kLayout.blue];
  return c;
}

// Adds the eight non-negative 32-bit lanes of v to the four 64-bit lanes of
// sum.
__attribute__((target("avx2"))) inline __m256i add_wide(__m256i sum, __m256i v) {
  const __m256i zero = _mm256_setzero_si256();
  return _mm256_add_epi64(sum, _mm256_add_epi64(_mm256_unpacklo_epi32(v, zero),
                                                 _mm256_unpackhi_epi32(v, zero)));
}

__attribute__((target("avx2"))) inline int64_t total(__m256i v) {
  alignas(32) int64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

template <int Phase>
__attribute__((target("avx2"))) void first_pass_phase(const Scan& s, FirstSums& sums) {
  const VectorBounds vb = vector_bounds(s, nullptr);
  if (vb.none) return;
  const Bounds b = bounds_of(s, vb);
  const int32_t vector_cells = s.cells_per_pair / kLanes * kLanes;
  __m256i count = _mm256_setzero_si256(), red = count, green = count, blue = count;
  for (int32_t pair = 0; pair < s.row_pairs; ++pair) {
    const uint16_t* top = s.top_row(pair);
    const uint16_t* bottom = top + s.stride;
    for (int32_t chunk = 0; chunk < vector_cells; chunk += kChunkSteps * kLanes) {
      const int32_t end =
          vector_cells - chunk < kChunkSteps * kLanes ? vector_cells : chunk + kChunkSteps * kLanes;
      __m256i n = _mm256_setzero_si256(), r = n, g = n, bl = n;
      for (int32_t c = chunk; c < end; c += kLanes) {
        const std::size_t x = 2u * static_cast<std::size_t>(c);
        const Cells cells = load_cells<Phase>(top + x, bottom + x, b);
        n = _mm256_sub_epi32(n, cells.accepted);
        r = _mm256_add_epi32(r, _mm256_and_si256(cells.red, cells.accepted));
        g = _mm256_add_epi32(g, _mm256_and_si256(cells.green, cells.accepted));
        bl = _mm256_add_epi32(bl, _mm256_and_si256(cells.blue, cells.accepted));
      }
      count = add_wide(count, n);
      red = add_wide(red, r);
      green = add_wide(green, g);
      blue = add_wide(blue, bl);
    }
    first_cells(s, pair, vector_cells, s.cells_per_pair, sums);
  }
  // The vector sums are of scaled samples; each working value is that minus
  // the offset.
  const int64_t n = total(count);
  sums.accepted += n;
  sums.red += total(red) - n * s.offset;
  sums.green += total(green) - n * s.offset;
  sums.blue += total(blue) - n * s.offset;
}

// fl(fl(10000 / b) * kReciprocalLift): a working value times it, floored,
// is that value's ratio to b (white_balance_cells.h says why).
__attribute__((target("avx2"))) inline __m256d lifted_reciprocal(__m256d b) {
  return _mm256_mul_pd(_mm256_div_pd(_mm256_set1_pd(double(kRatioOne)), b),
                       _mm256_set1_pd(kReciprocalLift));
}

// All ones where low <= v < high.
__attribute__((target("avx2"))) inline __m256d inside(__m256d v, const __m256d& low,
                                                      const __m256d& high) {
  return _mm256_and_pd(_mm256_cmp_pd(v, low, _CMP_GE_OQ), _mm256_cmp_pd(v, high, _CMP_LT_OQ));
}

struct SecondBounds {
  __m256d unbias;  // 2^52 + offset
  __m256d red_green_low, red_green_high;  // ratio bounds (see RatioBounds)
  __m256d blue_green_low, blue_green_high;
  __m256d red_blue_low, red_blue_high;
};

// The second pass on four cells in 64-bit lanes, their scaled samples as
// 2^52 + s: adds the retained ones' ratios to the double sums and their
// number to the count. Lanes of rejected cells get meaningless values, which
// keep masks off; their greens are kept at 1 or more so nothing divides by
// zero.
__attribute__((target("avx2"))) inline void second_cells4(__m256i red, __m256i green,
                                                          __m256i blue, __m256i keep,
                                                          const SecondBounds& sb, __m256d& red_sum,
                                                          __m256d& blue_sum, __m256i& count) {
  const __m256d r = _mm256_sub_pd(_mm256_castsi256_pd(red), sb.unbias);
  const __m256d g = _mm256_max_pd(_mm256_sub_pd(_mm256_castsi256_pd(green), sb.unbias),
                                  _mm256_set1_pd(1.0));
  const __m256d b = _mm256_sub_pd(_mm256_castsi256_pd(blue), sb.unbias);
  const __m256d per_green = lifted_reciprocal(g);
  const __m256d red_green = _mm256_mul_pd(r, per_green);
  const __m256d blue_green = _mm256_mul_pd(b, per_green);
  const __m256d red_scaled = _mm256_mul_pd(r, _mm256_set1_pd(double(kRatioOne)));
  __m256d in = inside(red_scaled, _mm256_mul_pd(sb.red_blue_low, b), _mm256_mul_pd(sb.red_blue_high, b));
  in = _mm256_and_pd(in, _mm256_and_pd(inside(red_green, sb.red_green_low, sb.red_green_high),
                                       inside(blue_green, sb.blue_green_low, sb.blue_green_high)));
  const __m256d kept = _mm256_and_pd(in, _mm256_castsi256_pd(keep));
  constexpr int kTruncate = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
  red_sum = _mm256_add_pd(red_sum, _mm256_and_pd(_mm256_round_pd(red_green, kTruncate), kept));
  blue_sum = _mm256_add_pd(blue_sum, _mm256_and_pd(_mm256_round_pd(blue_green, kTruncate), kept));
  count = _mm256_sub_epi64(count, _mm256_castpd_si256(kept));
}

__attribute__((target("avx2"))) inline int64_t total(__m256d v) {
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, v);
  return static_cast<int64_t>(lanes[0]) + static_cast<int64_t>(lanes[1]) +
         static_cast<int64_t>(lanes[2]) + static_cast<int64_t>(lanes[3]);
}

template <int Phase>
__attribute__((target("avx2"))) void second_pass_phase(const Scan& s, const Filters& f,
                                                       SecondSums& sums) {
  const VectorBounds vb = vector_bounds(s, &f);
  if (vb.none) return;
  const Bounds b = bounds_of(s, vb);
  const RatioBounds rb = ratio_bounds(f);
  const SecondBounds sb{_mm256_set1_pd(kMagic + double(s.offset)),
                        _mm256_set1_pd(rb.red_green_low),  _mm256_set1_pd(rb.red_green_high),
                        _mm256_set1_pd(rb.blue_green_low), _mm256_set1_pd(rb.blue_green_high),
                        _mm256_set1_pd(rb.red_blue_low),   _mm256_set1_pd(rb.red_blue_high)};
  const __m256i green_above = _mm256_set1_epi32(vb.green_above);
  const __m256i magic = _mm256_set1_epi32(kMagicHigh);
  const int32_t vector_cells = s.cells_per_pair / kLanes * kLanes;
  __m256i count = _mm256_setzero_si256();
  for (int32_t pair = 0; pair < s.row_pairs; ++pair) {
    const uint16_t* top = s.top_row(pair);
    const uint16_t* bottom = top + s.stride;
    for (int32_t chunk = 0; chunk < vector_cells; chunk += kChunkSteps * kLanes) {
      const int32_t end =
          vector_cells - chunk < kChunkSteps * kLanes ? vector_cells : chunk + kChunkSteps * kLanes;
      __m256d red = _mm256_setzero_pd(), blue = red;
      for (int32_t c = chunk; c < end; c += kLanes) {
        const std::size_t x = 2u * static_cast<std::size_t>(c);
        const Cells cells = load_cells<Phase>(top + x, bottom + x, b);
        const __m256i keep =
            _mm256_and_si256(cells.accepted, _mm256_cmpgt_epi32(cells.green, green_above));
        if (_mm256_testz_si256(keep, keep)) continue;
        // Cells 0, 1, 4, 5, then 2, 3, 6, 7.
        second_cells4(
            _mm256_unpacklo_epi32(cells.red, magic), _mm256_unpacklo_epi32(cells.green, magic),
            _mm256_unpacklo_epi32(cells.blue, magic), _mm256_unpacklo_epi32(keep, keep), sb, red,
            blue, count);
        second_cells4(
            _mm256_unpackhi_epi32(cells.red, magic), _mm256_unpackhi_epi32(cells.green, magic),
            _mm256_unpackhi_epi32(cells.blue, magic), _mm256_unpackhi_epi32(keep, keep), sb, red,
            blue, count);
      }
      sums.red_ratio += total(red);
      sums.blue_ratio += total(blue);
    }
    second_cells(s, f, pair, vector_cells, s.cells_per_pair, sums);
  }
  sums.retained += total(count);
}

}  // namespace

__attribute__((target("avx2"))) void first_pass_avx2(const Scan& s, FirstSums& sums) {
  switch (s.phase) {
    case 0:
      return first_pass_phase<0>(s, sums);
    case 1:
      return first_pass_phase<1>(s, sums);
    case 2:
      return first_pass_phase<2>(s, sums);
    default:
      return first_pass_phase<3>(s, sums);
  }
}

__attribute__((target("avx2"))) void second_pass_avx2(const Scan& s, const Filters& f,
                                                      SecondSums& sums) {
  switch (s.phase) {
    case 0:
      return second_pass_phase<0>(s, f, sums);
    case 1:
      return second_pass_phase<1>(s, f, sums);
    case 2:
      return second_pass_phase<2>(s, f, sums);
    default:
      return second_pass_phase<3>(s, f, sums);
  }
}

}  // namespace nolcnv::wb
