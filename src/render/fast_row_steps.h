// Building blocks shared by the fast row forms. Table reads stay scalar (a
// 4 KiB table sits in L1 and byte gathers are slow); what the fast forms
// save is stores and dependency chains.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/fast_rows.h"
#include "render/pixel_writers.h"
#include "simd/byte_insert.h"
#include "simd/sse2.h"

namespace nolcnv::fast {

using simd::load_u64;
using simd::store_u32;
using simd::store_u64;

// Eight samples' table bytes, the first lowest: see simd/byte_insert.h.
using simd::sse2::gather8;

constexpr int kSampleBits = 16;
constexpr uint64_t kSampleMask = 0xFFFF;

// The samples of a block in four words, read with four loads in place of
// sixteen; sample(i) shifts one out. Load ports, not arithmetic, bound the
// pseudo-colour steps, which already read two tables per pixel.
struct BlockSamples {
  uint64_t q[kFastBlock / 4];
  explicit BlockSamples(const uint16_t* s) {
    for (std::size_t k = 0; k < kFastBlock / 4; ++k) q[k] = load_u64(s + 4 * k);
  }
  std::size_t sample(std::size_t i) const {
    return static_cast<std::size_t>((q[i / 4] >> (kSampleBits * (i % 4))) & kSampleMask);
  }
};

constexpr int kByteBits = 8;
// Bits of the low three bytes of a 0x00RRGGBB word.
constexpr uint32_t kRgbMask = 0xFFFFFF;
constexpr int kRedShiftInWord = 16;

// 24-bit rows as overlapping word stores: each pixel's word also writes the
// first byte of the pixel after it, which that pixel then overwrites. The
// pixel at the block's far end (the last forward, the first mirrored) is
// written as a word that ends with it and begins with the red byte of its
// neighbour, so a block never writes outside itself. colour(i) gives the
// 0x00RRGGBB word of sample i of the block.
template <bool kMirror, class Colour>
inline void block24(uint8_t* block, Colour colour) {
  constexpr std::size_t kBytes = 3;
  constexpr std::size_t kLast = kFastBlock - 1;
  if constexpr (!kMirror) {
    uint32_t prev = 0;
#pragma GCC unroll 16
    for (std::size_t i = 0; i < kLast; ++i) {
      prev = colour(i);
      store_u32(block + kBytes * i, prev);
    }
    store_u32(block + kBytes * kLast - 1, (prev >> kRedShiftInWord) | colour(kLast) << kByteBits);
  } else {
    // Sample i lands at block + 3 * (15 - i): write from the low end up.
    uint32_t prev = 0;
#pragma GCC unroll 16
    for (std::size_t i = kLast; i > 0; --i) {
      prev = colour(i);
      store_u32(block + kBytes * (kLast - i), prev);
    }
    store_u32(block + kBytes * kLast - 1, (prev >> kRedShiftInWord) | colour(0) << kByteBits);
  }
}

}  // namespace nolcnv::fast
