// The pixel writer of an index row (fast_interpolate.h) for the sets with
// byte inserts: each table byte inserted straight into its place in a
// vector. The bilinear's and the gradient-corrected demosaic's AVX2 and
// AVX-512 forms share it; each includes this header once, before its own
// target region, and its functions are internal to that file. The writer
// opens the AVX2 region of its own, which the forms of a set above inline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "bayer/bayer.h"
#include "bayer/fast_interpolate.h"
#include "core/streaming.h"
#include "simd/avx2.h"
#include "simd/target.h"

NOLCNV_TARGET_BEGIN(avx2)
namespace {

// The channels of a group of pixels, in the byte order of a pixel: blue,
// green, red (and the zero byte of the 32-bit pixel). The three index rows
// are reached from one address at fixed offsets, which leaves the writer a
// register more than a pointer each (measured: the writer alone 3-4 %
// faster).
struct GroupChannels {
  const uint8_t* table[3];
  const uint8_t* index;  // the group's column in the index row
  GroupChannels(const nolcnv::Tables& t, const nolcnv::bayer_fast::IndexRow& idx, int32_t i)
      : table{t.blue, t.green, t.red},
        index{reinterpret_cast<const uint8_t*>(&idx) + sizeof(uint16_t) * i} {}
};

constexpr std::size_t kIndexOffset[3] = {offsetof(nolcnv::bayer_fast::IndexRow, blue),
                                         offsetof(nolcnv::bayer_fast::IndexRow, green),
                                         offsetof(nolcnv::bayer_fast::IndexRow, red)};

// Byte p of the image bytes of a group that starts at the channels' column;
// the indices come four to a load.
template <std::size_t kBytes, int32_t p>
inline uint32_t group_byte(const GroupChannels c) {
  constexpr int32_t pixel = p / static_cast<int32_t>(kBytes);
  constexpr int32_t channel = p % static_cast<int32_t>(kBytes);
  if constexpr (channel == 3) {
    return 0;
  } else {
    constexpr int32_t lane = pixel % 4;
    const uint64_t w =
        nolcnv::simd::load_u64(c.index + kIndexOffset[channel] + sizeof(uint16_t) * (pixel - lane));
    return c.table[channel][nolcnv::simd::avx2::lane16<lane>(w)];
  }
}

// AVX2 brings SSE4.1's byte inserts: a group of 16 pixels makes 3 or 4
// vectors, with no shifting or merging of bytes in general registers.
// Measured: with the indices read four at a time, byte inserts beat the
// register words (three byte merges a pixel) for both pixel sizes.
constexpr int32_t kGroup = 16;

// Bytes [first, first + 1 + sizeof...(j)) of a group's image bytes in the
// low lanes of a vector, the rest zero: the first moved in, the others
// inserted one after another.
template <std::size_t kBytes, int32_t first, int32_t... j>
inline __m128i chain(const GroupChannels c, std::integer_sequence<int32_t, j...>) {
  using H = nolcnv::simd::avx2::V128;
  H::V v = H::from_u32(group_byte<kBytes, first>(c));
  // The zero byte of a 32-bit pixel is already zero.
  ((v = (first + j + 1) % kBytes == 3
            ? v
            : H::template insert_u8<j + 1>(v, group_byte<kBytes, first + j + 1>(c))),
   ...);
  return v;
}

// The 16 bytes at first, in kChains chains of inserts joined by unpacks.
// Each insert waits for the one before it; shorter chains let more of them
// run at a time, for three more unpacks and moves a vector.
template <std::size_t kBytes, int32_t first, int kChains>
inline __m128i vector16(const GroupChannels c) {
  using H = nolcnv::simd::avx2::V128;
  if constexpr (kChains == 1) {
    return chain<kBytes, first>(c, std::make_integer_sequence<int32_t, 15>{});
  } else {
    static_assert(kChains == 4);
    constexpr auto three = std::make_integer_sequence<int32_t, 3>{};
    return H::unpacklo_u64(
        H::unpacklo_u32(chain<kBytes, first>(c, three), chain<kBytes, first + 4>(c, three)),
        H::unpacklo_u32(chain<kBytes, first + 8>(c, three), chain<kBytes, first + 12>(c, three)));
  }
}

// kStream: the group's vectors go around the caches (out is then 16-byte
// aligned).
template <typename Pixel, bool kStream, int kChains, int32_t... v>
inline void group(const GroupChannels c, uint8_t* out, std::integer_sequence<int32_t, v...>) {
  using H = nolcnv::simd::avx2::V128;
  (H::store_or_stream<kStream>(out + 16 * v, vector16<Pixel::kBytes, 16 * v, kChains>(c)), ...);
}

// The group of pixels [i, i + kGroup) of a run.
template <typename Pixel, bool kStream, int kChains>
inline void group_at(int32_t i, const nolcnv::bayer_fast::IndexRow& idx,
                     const nolcnv::Tables& tables, uint8_t* out) {
  group<Pixel, kStream, kChains>(
      GroupChannels(tables, idx, i), out + static_cast<std::size_t>(i) * Pixel::kBytes,
      std::make_integer_sequence<int32_t, static_cast<int32_t>(Pixel::kBytes)>{});
}

// The whole groups of a run from its start; returns the first pixel left.
template <typename Pixel, bool kStream, int kChains>
inline int32_t whole_groups(int32_t n, const nolcnv::bayer_fast::IndexRow& idx,
                            const nolcnv::Tables& tables, uint8_t* out) {
  int32_t i = 0;
  for (; i <= n - kGroup; i += kGroup) group_at<Pixel, kStream, kChains>(i, idx, tables, out);
  return i;
}

// The writer, each vector's bytes in kChains chains: four in the bilinear
// AVX-512 form, whose frames they made 5 % faster (one thread, 2048x2048,
// paired runs in one process); one in the AVX2 forms, where four ran 6 %
// faster too but take an instruction a pixel more.
template <int kChains>
struct InsertPixels {
  static constexpr bool kStreams = true;
  // Pixels [0, n) of a run from its index row; with `stream`, the run's
  // whole groups go around the caches when the run starts on a 16-byte
  // boundary (a group is 48 or 64 bytes, so then every one does), and the
  // call ends with stream_fence().
  template <typename Pixel>
  static void put(int32_t n, bool row_end, const nolcnv::bayer_fast::IndexRow& idx,
                  const nolcnv::Tables& t, uint8_t* out, bool stream) {
    static_assert(kGroup * Pixel::kBytes % nolcnv::kStreamAlignment == 0);
    if (n < kGroup) return nolcnv::bayer_fast::put_pixels<Pixel>(n, row_end, idx, t, out);
    const nolcnv::Tables tables = t;  // a local: the vector stores cannot be taken to change it
    // One decision a run, and no test a group: with the streaming test and
    // the move-back test in every group, the writer ran 5-9 % slower.
    const int32_t done =
        stream && reinterpret_cast<std::uintptr_t>(out) % nolcnv::kStreamAlignment == 0
            ? whole_groups<Pixel, true, kChains>(n, idx, tables, out)
            : whole_groups<Pixel, false, kChains>(n, idx, tables, out);
    // The last group moves back to end at n and rewrites a few pixels with
    // the same bytes.
    if (done < n) group_at<Pixel, false, kChains>(n - kGroup, idx, tables, out);
  }
};

using Avx2Pixels = InsertPixels<1>;

}  // namespace
NOLCNV_TARGET_END()
