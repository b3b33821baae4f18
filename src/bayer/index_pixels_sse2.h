// The SSE2 pixel writer of an index row (fast_interpolate.h): pixels built
// in general registers by simd/byte_insert.h, as SSE2 has no byte inserts.
// The bilinear's and the gradient-corrected demosaic's SSE2 forms share it;
// each includes this header once, and its functions are internal to that
// file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "bayer/bayer.h"
#include "bayer/fast_interpolate.h"
#include "simd/byte_insert.h"

namespace {

// A group of 8 pixels: the tables, and the column of the index row where
// it starts. The asm reads every index through the row and the column.
struct Group {
  nolcnv::simd::sse2::WordTables tables;
  const nolcnv::bayer_fast::IndexRow* row;
  std::size_t at;
};

constexpr int32_t kGroup = 8;

// Where pixel k's index of a channel lies in the index row, less the
// column of the group.
template <int32_t k>
constexpr std::size_t kBlueAt = offsetof(nolcnv::bayer_fast::IndexRow, blue) + k * sizeof(uint16_t);
template <int32_t k>
constexpr std::size_t kGreenAt =
    offsetof(nolcnv::bayer_fast::IndexRow, green) + k * sizeof(uint16_t);
template <int32_t k>
constexpr std::size_t kRedAt = offsetof(nolcnv::bayer_fast::IndexRow, red) + k * sizeof(uint16_t);

// The 0x00RRGGBB word of pixel k of a group.
template <int32_t k>
inline uint32_t pixel_word(const Group& c) {
  return nolcnv::simd::sse2::word3<kBlueAt<k>, kGreenAt<k>, kRedAt<k>>(c.tables, c.row, c.at);
}

// Pixels k and k + 1 of a group as b g r 0 b g r 0.
template <int32_t k>
inline uint64_t pixel_pair(const Group& c) {
  return nolcnv::simd::sse2::word3_pair<kBlueAt<k>, kGreenAt<k>, kRedAt<k>, kBlueAt<k + 1>,
                                        kGreenAt<k + 1>, kRedAt<k + 1>>(c.tables, c.row, c.at);
}

// A group of 8 pixels. The 24-bit pixel words overlap, each writing the
// first byte of the next; the last one instead ends at the group's end and
// begins with the red byte of the pixel before it.
template <typename Pixel, int32_t... k>
inline void group(const Group& c, uint8_t* out, std::integer_sequence<int32_t, k...>) {
  if constexpr (Pixel::kBytes == nolcnv::Pixel24::kBytes) {
    constexpr int32_t kLast = kGroup - 1;
    uint32_t w = 0;
    ((w = pixel_word<k>(c), std::memcpy(out + nolcnv::Pixel24::kBytes * k, &w, sizeof w)), ...);
    static_assert(sizeof...(k) == kLast);
    w = w >> 16 | pixel_word<kLast>(c) << 8;
    std::memcpy(out + nolcnv::Pixel24::kBytes * kGroup - sizeof w, &w, sizeof w);
  } else {
    uint64_t w = 0;
    ((w = pixel_pair<2 * k>(c), std::memcpy(out + 2 * nolcnv::Pixel32::kBytes * k, &w, sizeof w)),
     ...);
  }
}

struct Sse2Pixels {
  // Its word stores do not stream.
  static constexpr bool kStreams = false;
  template <typename Pixel>
  static void put(int32_t n, bool row_end, const nolcnv::bayer_fast::IndexRow& idx,
                  const nolcnv::Tables& t, uint8_t* out, bool /*stream*/) {
    if constexpr (Pixel::kBytes == nolcnv::Pixel32::kBytes)
      groups_apart<Pixel>(n, row_end, idx, t, out);
    else
      groups<Pixel>(n, row_end, idx, t, out);
  }

  // Inlined into the row walk, the 32-bit groups (whose asm holds more
  // registers) cost spills: measured, more instructions per pixel.
  template <typename Pixel>
  [[gnu::noinline]] static void groups_apart(int32_t n, bool row_end,
                                             const nolcnv::bayer_fast::IndexRow& idx,
                                             const nolcnv::Tables& t, uint8_t* out) {
    groups<Pixel>(n, row_end, idx, t, out);
  }

  template <typename Pixel>
  static void groups(int32_t n, bool row_end, const nolcnv::bayer_fast::IndexRow& idx,
                     const nolcnv::Tables& t, uint8_t* out) {
    // Seven overlapping words and the last, or four pairs.
    constexpr int32_t kSteps = Pixel::kBytes == nolcnv::Pixel24::kBytes ? kGroup - 1 : kGroup / 2;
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
