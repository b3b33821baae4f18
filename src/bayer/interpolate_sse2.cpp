// The SSE2 form of the interpolation: 8 columns per index step, and pixels
// built in general registers (SSE2 has no byte inserts).
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "bayer/bayer.h"
#include "bayer/bayer_forms.h"
#include "bayer/fast_interpolate.h"
#include "core/byte_insert.h"
#include "nolcnv.h"

#define NOLCNV_LANES_TARGET
#include "bayer/index_steps.h"

namespace {

using nolcnv::Pixel24;
using nolcnv::Pixel32;
using nolcnv::Tables;
using nolcnv::bayer_fast::IndexRow;

struct Lanes128 {
  using V = __m128i;
  static constexpr int32_t kLanes = 8;

  template <bool kSwapColumns>
  static V load(const uint16_t* p) {
    const V v = _mm_loadu_si128(reinterpret_cast<const V*>(p));
    if constexpr (kSwapColumns) return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    return v;
  }
  static void store(uint16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
  static V add(V a, V b) { return _mm_add_epi16(a, b); }
  static V sub(V a, V b) { return _mm_sub_epi16(a, b); }
  template <int n>
  static V shr16(V v) {
    return _mm_srli_epi16(v, n);
  }
  template <int n>
  static V shl32(V v) {
    return _mm_slli_epi32(v, n);
  }
  template <int n>
  static V shr32(V v) {
    return _mm_srli_epi32(v, n);
  }
  static V avg(V a, V b) { return _mm_avg_epu16(a, b); }
  static V and_(V a, V b) { return _mm_and_si128(a, b); }
  static V or_(V a, V b) { return _mm_or_si128(a, b); }
  static V xor_(V a, V b) { return _mm_xor_si128(a, b); }
  static V ones() { return _mm_set1_epi16(1); }

  // Even columns sit in the low half of each 32-bit lane, odd in the high.
  static V even_odd(V even, V odd) {
    // Two masks, not and/andnot of one: andnot overwrites its mask operand,
    // which then costs a copy every use.
    const V low = _mm_set1_epi32(0xFFFF);
    const V high = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
    return _mm_or_si128(_mm_and_si128(even, low), _mm_and_si128(odd, high));
  }

  // The lanes that start k columns into `now`, from `now` and the vector
  // after it.
  template <int k>
  static V lanes_on(V now, V after) {
    return _mm_or_si128(_mm_srli_si128(now, 2 * k), _mm_slli_si128(after, 16 - 2 * k));
  }
};

// A group of 8 pixels: the tables, and the column of the index row where
// it starts. The asm reads every index through the row and the column.
struct Group {
  nolcnv::byte_insert::WordTables tables;
  const IndexRow* row;
  std::size_t at;
};

constexpr int32_t kGroup = 8;

// Where pixel k's index of a channel lies in the index row, less the
// column of the group.
template <int32_t k>
constexpr std::size_t kBlueAt = offsetof(IndexRow, blue) + k * sizeof(uint16_t);
template <int32_t k>
constexpr std::size_t kGreenAt = offsetof(IndexRow, green) + k * sizeof(uint16_t);
template <int32_t k>
constexpr std::size_t kRedAt = offsetof(IndexRow, red) + k * sizeof(uint16_t);

// The 0x00RRGGBB word of pixel k of a group.
template <int32_t k>
inline uint32_t pixel_word(const Group& c) {
  return nolcnv::byte_insert::word3<kBlueAt<k>, kGreenAt<k>, kRedAt<k>>(c.tables, c.row, c.at);
}

// Pixels k and k + 1 of a group as b g r 0 b g r 0.
template <int32_t k>
inline uint64_t pixel_pair(const Group& c) {
  return nolcnv::byte_insert::word3_pair<kBlueAt<k>, kGreenAt<k>, kRedAt<k>, kBlueAt<k + 1>,
                                         kGreenAt<k + 1>, kRedAt<k + 1>>(c.tables, c.row, c.at);
}

// A group of 8 pixels. The 24-bit pixel words overlap, each writing the
// first byte of the next; the last one instead ends at the group's end and
// begins with the red byte of the pixel before it.
template <typename Pixel, int32_t... k>
inline void group(const Group& c, uint8_t* out, std::integer_sequence<int32_t, k...>) {
  if constexpr (Pixel::kBytes == Pixel24::kBytes) {
    constexpr int32_t kLast = kGroup - 1;
    uint32_t w = 0;
    ((w = pixel_word<k>(c), std::memcpy(out + Pixel24::kBytes * k, &w, sizeof w)), ...);
    static_assert(sizeof...(k) == kLast);
    w = w >> 16 | pixel_word<kLast>(c) << 8;
    std::memcpy(out + Pixel24::kBytes * kGroup - sizeof w, &w, sizeof w);
  } else {
    uint64_t w = 0;
    ((w = pixel_pair<2 * k>(c), std::memcpy(out + 2 * Pixel32::kBytes * k, &w, sizeof w)), ...);
  }
}

struct Sse2 {
  static constexpr int32_t kLanes = Lanes128::kLanes;

  template <bool kSwapColumns>
  static void indices(const nolcnv::bayer_fast::Rows& rows, int32_t x, int32_t end, uint16_t* blue,
                      uint16_t* green, uint16_t* red) {
    lane_indices<Lanes128, kSwapColumns>(rows, x, end, blue, green, red);
  }

  template <typename Pixel>
  static void put(int32_t n, bool row_end, const IndexRow& idx, const Tables& t, uint8_t* out) {
    if constexpr (Pixel::kBytes == Pixel32::kBytes)
      groups_apart<Pixel>(n, row_end, idx, t, out);
    else
      groups<Pixel>(n, row_end, idx, t, out);
  }

  // Inlined into the row walk, the 32-bit groups (whose asm holds more
  // registers) cost spills: measured, more instructions per pixel.
  template <typename Pixel>
  [[gnu::noinline]] static void groups_apart(int32_t n, bool row_end, const IndexRow& idx,
                                             const Tables& t, uint8_t* out) {
    groups<Pixel>(n, row_end, idx, t, out);
  }

  template <typename Pixel>
  static void groups(int32_t n, bool row_end, const IndexRow& idx, const Tables& t, uint8_t* out) {
    // Seven overlapping words and the last, or four pairs.
    constexpr int32_t kSteps = Pixel::kBytes == Pixel24::kBytes ? kGroup - 1 : kGroup / 2;
    if (n < kGroup) return nolcnv::bayer_fast::put_pixels<Pixel>(n, row_end, idx, t, out);
    Group c{{t.blue, t.green, t.red}, &idx, 0};
    // The last group moves back to end at n and rewrites a few pixels with
    // the same bytes.
    const std::size_t last = static_cast<std::size_t>(n - kGroup);
    for (;; c.at += kGroup, out += kGroup * Pixel::kBytes) {
      if (c.at > last) {
        out -= (c.at - last) * Pixel::kBytes;
        c.at = last;
      }
      group<Pixel>(c, out, std::make_integer_sequence<int32_t, kSteps>{});
      if (c.at == last) break;
    }
  }
};

}  // namespace

namespace nolcnv {

void interpolate_bmp24_sse2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                            const cnv_colorlut* colorlut, Exchange exchange, RowRange range) {
  bayer_fast::interpolate<Sse2, Pixel24, 2>(width, height, frame, output, colorlut, exchange,
                                            range);
}

void interpolate_bmp32_sse2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                            const cnv_colorlut* colorlut, Exchange exchange, RowRange range) {
  bayer_fast::interpolate<Sse2, Pixel32, 0>(width, height, frame, output, colorlut, exchange,
                                            range);
}

}  // namespace nolcnv
