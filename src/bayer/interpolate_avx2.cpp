// The AVX2 form of the interpolation: 16 columns per index step, and each
// table byte inserted straight into its place in a vector.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "bayer/bayer.h"
#include "bayer/bayer_forms.h"
#include "bayer/fast_interpolate.h"
#include "core/isa.h"
#include "core/word_lanes.h"
#include "nolcnv.h"

#define NOLCNV_LANES_TARGET NOLCNV_TARGET_AVX2
#include "bayer/index_steps.h"

namespace {

using nolcnv::Pixel24;
using nolcnv::Pixel32;
using nolcnv::Tables;
using nolcnv::bayer_fast::IndexRow;

struct Lanes256 {
  using V = __m256i;
  static constexpr int32_t kLanes = 16;

  template <bool kSwapColumns>
  NOLCNV_TARGET_AVX2 static V load(const uint16_t* p) {
    const V v = _mm256_loadu_si256(reinterpret_cast<const V*>(p));
    if constexpr (kSwapColumns) {
      const V pairs = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3,
                                       0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
      return _mm256_shuffle_epi8(v, pairs);
    }
    return v;
  }
  NOLCNV_TARGET_AVX2 static void store(uint16_t* p, V v) {
    _mm256_storeu_si256(reinterpret_cast<V*>(p), v);
  }
  NOLCNV_TARGET_AVX2 static V add(V a, V b) { return _mm256_add_epi16(a, b); }
  NOLCNV_TARGET_AVX2 static V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
  template <int n>
  NOLCNV_TARGET_AVX2 static V shr16(V v) {
    return _mm256_srli_epi16(v, n);
  }
  template <int n>
  NOLCNV_TARGET_AVX2 static V shl32(V v) {
    return _mm256_slli_epi32(v, n);
  }
  template <int n>
  NOLCNV_TARGET_AVX2 static V shr32(V v) {
    return _mm256_srli_epi32(v, n);
  }
  NOLCNV_TARGET_AVX2 static V avg(V a, V b) { return _mm256_avg_epu16(a, b); }
  NOLCNV_TARGET_AVX2 static V and_(V a, V b) { return _mm256_and_si256(a, b); }
  NOLCNV_TARGET_AVX2 static V or_(V a, V b) { return _mm256_or_si256(a, b); }
  NOLCNV_TARGET_AVX2 static V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
  NOLCNV_TARGET_AVX2 static V ones() { return _mm256_set1_epi16(1); }

  // 0xAA takes the odd columns from the second operand.
  NOLCNV_TARGET_AVX2 static V even_odd(V even, V odd) {
    return _mm256_blend_epi16(even, odd, 0xAA);
  }

  // The lanes that start k columns into `now`, from `now` and the vector
  // after it. alignr shifts within 128-bit halves: its pairs of halves are
  // (now, middle) or (middle, after), middle being now's high half and
  // after's low one.
  template <int k>
  NOLCNV_TARGET_AVX2 static V lanes_on(V now, V after) {
    const V middle = _mm256_permute2x128_si256(now, after, 0x21);
    if constexpr (k < kLanes / 2) return _mm256_alignr_epi8(middle, now, 2 * k);
    return _mm256_alignr_epi8(after, middle, 2 * (k - kLanes / 2));
  }
};

// The channels of a group of pixels, in the byte order of a pixel: blue,
// green, red (and the zero byte of the 32-bit pixel).
struct Channels {
  const uint8_t* table[3];
  const uint16_t* index[3];
  Channels(const Tables& t, const IndexRow& idx, int32_t i)
      : table{t.blue, t.green, t.red}, index{idx.blue + i, idx.green + i, idx.red + i} {}
};

// Byte p of the image bytes of a group that starts at the channels' column;
// the indices come four to a load.
template <std::size_t kBytes, int32_t p>
NOLCNV_TARGET_AVX2 inline uint32_t group_byte(const Channels c) {
  constexpr int32_t pixel = p / static_cast<int32_t>(kBytes);
  constexpr int32_t channel = p % static_cast<int32_t>(kBytes);
  if constexpr (channel == 3) {
    return 0;
  } else {
    constexpr int32_t lane = pixel % 4;
    uint64_t w;
    std::memcpy(&w, c.index[channel] + (pixel - lane), sizeof w);
    const uint64_t i = nolcnv::lane16_avx2<lane>(w);
    return c.table[channel][i];
  }
}

// AVX2 brings SSE4.1's byte inserts: a group of 16 pixels makes 3 or 4
// vectors, with no shifting or merging of bytes in general registers.
// Measured: with the indices read four at a time, byte inserts beat the
// register words (three byte merges a pixel) for both pixel sizes.
constexpr int32_t kGroup = 16;

template <std::size_t kBytes, int32_t first, int32_t... j>
NOLCNV_TARGET_AVX2 inline __m128i vector16(const Channels c, std::integer_sequence<int32_t, j...>) {
  __m128i v = _mm_cvtsi32_si128(static_cast<int32_t>(group_byte<kBytes, first>(c)));
  // The zero byte of a 32-bit pixel is already zero.
  ((v = (first + j + 1) % kBytes == 3
            ? v
            : _mm_insert_epi8(v, static_cast<int32_t>(group_byte<kBytes, first + j + 1>(c)),
                              j + 1)),
   ...);
  return v;
}

template <typename Pixel, int32_t... v>
NOLCNV_TARGET_AVX2 inline void group(const Channels c, uint8_t* out,
                                     std::integer_sequence<int32_t, v...>) {
  ((_mm_storeu_si128(
       reinterpret_cast<__m128i*>(out + 16 * v),
       vector16<Pixel::kBytes, 16 * v>(c, std::make_integer_sequence<int32_t, 15>{}))),
   ...);
}

struct Avx2 {
  static constexpr int32_t kLanes = Lanes256::kLanes;

  template <bool kSwapColumns>
  NOLCNV_TARGET_AVX2 static void indices(const nolcnv::bayer_fast::Rows& rows, int32_t x,
                                         int32_t end, uint16_t* blue, uint16_t* green,
                                         uint16_t* red) {
    lane_indices<Lanes256, kSwapColumns>(rows, x, end, blue, green, red);
  }

  template <typename Pixel>
  NOLCNV_TARGET_AVX2 static void put(int32_t n, bool row_end, const IndexRow& idx, const Tables& t,
                                     uint8_t* out) {
    constexpr int32_t kVectors = static_cast<int32_t>(Pixel::kBytes);
    if (n < kGroup) return nolcnv::bayer_fast::put_pixels<Pixel>(n, row_end, idx, t, out);
    const Tables tables = t;  // a local: the vector stores cannot be taken to change it
    // The last group moves back to end at n and rewrites a few pixels with
    // the same bytes.
    for (int32_t i = 0;; i += kGroup) {
      if (i > n - kGroup) i = n - kGroup;
      group<Pixel>(Channels(tables, idx, i), out + static_cast<std::size_t>(i) * Pixel::kBytes,
                   std::make_integer_sequence<int32_t, kVectors>{});
      if (i == n - kGroup) break;
    }
  }
};

}  // namespace

namespace nolcnv {

void interpolate_bmp24_avx2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                            const cnv_colorlut* colorlut, Exchange exchange, RowRange range) {
  bayer_fast::interpolate<Avx2, Pixel24, 2>(width, height, frame, output, colorlut, exchange,
                                            range);
}

void interpolate_bmp32_avx2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                            const cnv_colorlut* colorlut, Exchange exchange, RowRange range) {
  bayer_fast::interpolate<Avx2, Pixel32, 0>(width, height, frame, output, colorlut, exchange,
                                            range);
}

}  // namespace nolcnv
