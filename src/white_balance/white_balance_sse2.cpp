// White-balance passes, SSE2 form: four cells per step, laid out as the
// AVX2 form (white_balance_avx2.cpp) with half the lanes. Cells left over at
// the end of a row pair go through the plain per-cell code.
#include <emmintrin.h>

#include "white_balance/white_balance_cells.h"

namespace nolcnv::wb {
namespace {

constexpr int32_t kLanes = 4;
// Steps between widenings: a 32-bit lane gains at most 0xFFFF per step.
constexpr int32_t kChunkSteps = 1 << 15;

struct Cells {
  __m128i accepted;  // all ones in the lane of an accepted cell
  __m128i red, green, blue;  // scaled samples; green = floor of the mean
};

struct Bounds {
  __m128i shift;
  __m128i first, last;  // accepted range of scaled samples
};

inline Bounds bounds_of(const Scan& s, const VectorBounds& b) {
  return {_mm_cvtsi32_si128(static_cast<int>(s.shift)),
          _mm_set1_epi16(static_cast<int16_t>(b.first)),
          _mm_set1_epi16(static_cast<int16_t>(b.last))};
}

template <int Phase>
inline Cells load_cells(const uint16_t* top, const uint16_t* bottom, const Bounds& b) {
  const __m128i t = _mm_srl_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top)), b.shift);
  const __m128i u =
      _mm_srl_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom)), b.shift);
  // Non-zero where a sample lies below first or above last.
  const __m128i reject =
      _mm_or_si128(_mm_or_si128(_mm_subs_epu16(b.first, t), _mm_subs_epu16(t, b.last)),
                   _mm_or_si128(_mm_subs_epu16(b.first, u), _mm_subs_epu16(u, b.last)));
  const __m128i low = _mm_set1_epi32(0xFFFF);
  const __m128i corner[kCorners] = {_mm_and_si128(t, low), _mm_srli_epi32(t, 16),
                                    _mm_and_si128(u, low), _mm_srli_epi32(u, 16)};
  constexpr Layout kLayout = kLayouts[Phase];
  Cells c;
  c.accepted = _mm_cmpeq_epi32(reject, _mm_setzero_si128());
  c.red = corner[kLayout.red];
  c.green = _mm_srli_epi32(_mm_add_epi32(corner[kLayout.green1], corner[kLayout.green2]), 1);
  c.blue = corner[kLayout.blue];
  return c;
}

// Adds the four non-negative 32-bit lanes of v to the two 64-bit lanes of
// sum.
inline __m128i add_wide(__m128i sum, __m128i v) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_add_epi64(sum,
                       _mm_add_epi64(_mm_unpacklo_epi32(v, zero), _mm_unpackhi_epi32(v, zero)));
}

inline int64_t total(__m128i v) {
  alignas(16) int64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
  return lanes[0] + lanes[1];
}

template <int Phase>
void first_pass_phase(const Scan& s, FirstSums& sums) {
  const VectorBounds vb = vector_bounds(s, nullptr);
  if (vb.none) return;
  const Bounds b = bounds_of(s, vb);
  const int32_t vector_cells = s.cells_per_pair / kLanes * kLanes;
  __m128i count = _mm_setzero_si128(), red = count, green = count, blue = count;
  for (int32_t pair = 0; pair < s.row_pairs; ++pair) {
    const uint16_t* top = s.top_row(pair);
    const uint16_t* bottom = top + s.stride;
    for (int32_t chunk = 0; chunk < vector_cells; chunk += kChunkSteps * kLanes) {
      const int32_t end =
          vector_cells - chunk < kChunkSteps * kLanes ? vector_cells : chunk + kChunkSteps * kLanes;
      __m128i n = _mm_setzero_si128(), r = n, g = n, bl = n;
      for (int32_t c = chunk; c < end; c += kLanes) {
        const std::size_t x = 2u * static_cast<std::size_t>(c);
        const Cells cells = load_cells<Phase>(top + x, bottom + x, b);
        n = _mm_sub_epi32(n, cells.accepted);
        r = _mm_add_epi32(r, _mm_and_si128(cells.red, cells.accepted));
        g = _mm_add_epi32(g, _mm_and_si128(cells.green, cells.accepted));
        bl = _mm_add_epi32(bl, _mm_and_si128(cells.blue, cells.accepted));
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
inline __m128d lifted_reciprocal(__m128d b) {
  return _mm_mul_pd(_mm_div_pd(_mm_set1_pd(double(kRatioOne)), b), _mm_set1_pd(kReciprocalLift));
}

// floor(y) for the lanes of accepted cells, where 0 <= y < 2^31.
inline __m128d floor_of(__m128d y) { return _mm_cvtepi32_pd(_mm_cvttpd_epi32(y)); }

// All ones where low <= v < high.
inline __m128d inside(__m128d v, const __m128d& low, const __m128d& high) {
  return _mm_and_pd(_mm_cmpge_pd(v, low), _mm_cmplt_pd(v, high));
}

struct SecondBounds {
  __m128d unbias;  // 2^52 + offset
  __m128d red_green_low, red_green_high;  // ratio bounds (see RatioBounds)
  __m128d blue_green_low, blue_green_high;
  __m128d red_blue_low, red_blue_high;
};

// The second pass on two cells in 64-bit lanes, their scaled samples as
// 2^52 + s: adds the retained ones' ratios to the double sums and their
// number to the count. Lanes of rejected cells get meaningless values, which
// keep masks off; their greens are kept at 1 or more so nothing divides by
// zero.
inline void second_cells2(__m128i red, __m128i green, __m128i blue, __m128i keep,
                          const SecondBounds& sb, __m128d& red_sum, __m128d& blue_sum,
                          __m128i& count) {
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d r = _mm_sub_pd(_mm_castsi128_pd(red), sb.unbias);
  const __m128d g = _mm_max_pd(_mm_sub_pd(_mm_castsi128_pd(green), sb.unbias), one);
  const __m128d b = _mm_sub_pd(_mm_castsi128_pd(blue), sb.unbias);
  const __m128d per_green = lifted_reciprocal(g);
  const __m128d red_green = _mm_mul_pd(r, per_green);
  const __m128d blue_green = _mm_mul_pd(b, per_green);
  const __m128d red_scaled = _mm_mul_pd(r, _mm_set1_pd(double(kRatioOne)));
  __m128d in = inside(red_scaled, _mm_mul_pd(sb.red_blue_low, b), _mm_mul_pd(sb.red_blue_high, b));
  in = _mm_and_pd(in, _mm_and_pd(inside(red_green, sb.red_green_low, sb.red_green_high),
                                 inside(blue_green, sb.blue_green_low, sb.blue_green_high)));
  const __m128d kept = _mm_and_pd(in, _mm_castsi128_pd(keep));
  red_sum = _mm_add_pd(red_sum, _mm_and_pd(floor_of(red_green), kept));
  blue_sum = _mm_add_pd(blue_sum, _mm_and_pd(floor_of(blue_green), kept));
  count = _mm_sub_epi64(count, _mm_castpd_si128(kept));
}

inline int64_t total(__m128d v) {
  alignas(16) double lanes[2];
  _mm_store_pd(lanes, v);
  return static_cast<int64_t>(lanes[0]) + static_cast<int64_t>(lanes[1]);
}

template <int Phase>
void second_pass_phase(const Scan& s, const Filters& f, SecondSums& sums) {
  const VectorBounds vb = vector_bounds(s, &f);
  if (vb.none) return;
  const Bounds b = bounds_of(s, vb);
  const RatioBounds rb = ratio_bounds(f);
  const SecondBounds sb{_mm_set1_pd(kMagic + double(s.offset)),
                        _mm_set1_pd(rb.red_green_low),  _mm_set1_pd(rb.red_green_high),
                        _mm_set1_pd(rb.blue_green_low), _mm_set1_pd(rb.blue_green_high),
                        _mm_set1_pd(rb.red_blue_low),   _mm_set1_pd(rb.red_blue_high)};
  const __m128i green_above = _mm_set1_epi32(vb.green_above);
  const __m128i magic = _mm_set1_epi32(kMagicHigh);
  const int32_t vector_cells = s.cells_per_pair / kLanes * kLanes;
  __m128i count = _mm_setzero_si128();
  for (int32_t pair = 0; pair < s.row_pairs; ++pair) {
    const uint16_t* top = s.top_row(pair);
    const uint16_t* bottom = top + s.stride;
    for (int32_t chunk = 0; chunk < vector_cells; chunk += kChunkSteps * kLanes) {
      const int32_t end =
          vector_cells - chunk < kChunkSteps * kLanes ? vector_cells : chunk + kChunkSteps * kLanes;
      __m128d red = _mm_setzero_pd(), blue = red;
      for (int32_t c = chunk; c < end; c += kLanes) {
        const std::size_t x = 2u * static_cast<std::size_t>(c);
        const Cells cells = load_cells<Phase>(top + x, bottom + x, b);
        const __m128i keep =
            _mm_and_si128(cells.accepted, _mm_cmpgt_epi32(cells.green, green_above));
        if (_mm_movemask_epi8(keep) == 0) continue;
        second_cells2(
            _mm_unpacklo_epi32(cells.red, magic), _mm_unpacklo_epi32(cells.green, magic),
            _mm_unpacklo_epi32(cells.blue, magic), _mm_unpacklo_epi32(keep, keep), sb, red, blue,
            count);
        second_cells2(
            _mm_unpackhi_epi32(cells.red, magic), _mm_unpackhi_epi32(cells.green, magic),
            _mm_unpackhi_epi32(cells.blue, magic), _mm_unpackhi_epi32(keep, keep), sb, red, blue,
            count);
      }
      sums.red_ratio += total(red);
      sums.blue_ratio += total(blue);
    }
    second_cells(s, f, pair, vector_cells, s.cells_per_pair, sums);
  }
  sums.retained += total(count);
}

}  // namespace

void first_pass_sse2(const Scan& s, FirstSums& sums) {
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

void second_pass_sse2(const Scan& s, const Filters& f, SecondSums& sums) {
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
