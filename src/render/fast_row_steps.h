// Building blocks shared by the fast row forms. Table reads stay scalar (a
// 4 KiB table sits in L1 and byte gathers are slow); what the fast forms
// save is stores and dependency chains.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "render/fast_rows.h"
#include "render/pixel_writers.h"

namespace nolcnv::fast {

inline uint64_t load_u64(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store_u64(uint8_t* dst, uint64_t v) { std::memcpy(dst, &v, sizeof v); }
inline void store_u32(uint8_t* dst, uint32_t v) { std::memcpy(dst, &v, sizeof v); }

// The table bytes of eight samples, the first in the lowest byte. Each
// table byte is loaded straight into the low or the second byte of the
// result register, so eight samples take sixteen loads and three shifts and
// no other arithmetic, where compiled code joins each byte with a shift and
// an or. A byte load merges into the register's old value, so the asm
// first zeroes it: otherwise every call would wait for the previous call's
// last merge, one chain through the whole row. The asm only reads memory;
// the clobber keeps the compiler from moving stores across it.
inline uint64_t gather8(const uint8_t* t, const uint16_t* s) {
  uint64_t r;
  uint64_t i;
  asm("xorl %k[r], %k[r]\n\t"
      "movzwl 14(%[s]), %k[i]\n\t"
      "movb (%[t],%[i]), %h[r]\n\t"
      "movzwl 12(%[s]), %k[i]\n\t"
      "movb (%[t],%[i]), %b[r]\n\t"
      "shlq $16, %[r]\n\t"
      "movzwl 10(%[s]), %k[i]\n\t"
      "movb (%[t],%[i]), %h[r]\n\t"
      "movzwl 8(%[s]), %k[i]\n\t"
      "movb (%[t],%[i]), %b[r]\n\t"
      "shlq $16, %[r]\n\t"
      "movzwl 6(%[s]), %k[i]\n\t"
      "movb (%[t],%[i]), %h[r]\n\t"
      "movzwl 4(%[s]), %k[i]\n\t"
      "movb (%[t],%[i]), %b[r]\n\t"
      "shlq $16, %[r]\n\t"
      "movzwl 2(%[s]), %k[i]\n\t"
      "movb (%[t],%[i]), %h[r]\n\t"
      "movzwl (%[s]), %k[i]\n\t"
      "movb (%[t],%[i]), %b[r]"
      // Q: a register with a second-byte name (rax, rbx, rcx, rdx), whose
      // old upper bits the three shifts push out. An instruction naming a
      // second byte cannot address through r8-r15: R keeps the table and
      // index in the eight legacy registers.
      : [r] "=&Q"(r), [i] "=&R"(i)
      : [s] "r"(s), [t] "R"(t)
      : "memory");
  return r;
}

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
