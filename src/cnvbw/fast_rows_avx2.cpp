// The AVX2 row forms: the sixteen table bytes of a block gathered into one
// vector, then spread to 8, 24 or 32 bits (and reversed for mirrored rows)
// by byte shuffles, and stored in whole vectors. Pseudo-colour blocks are
// one palette word read per pixel whatever the vector width, so they share
// the baseline form.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "cnvbw/fast_row_steps.h"
#include "cnvbw/fast_rows.h"

#define NOLCNV_AVX2 __attribute__((target("avx2")))

namespace nolcnv {

namespace {

using fast::gather8;
using Mask = std::array<uint8_t, kFastBlock>;

constexpr std::size_t kHalf = kFastBlock / 2;
// A shuffle index with its top bit set makes pshufb write 0.
constexpr uint8_t kZeroByte = 0x80;

// Byte j of output chunk c (of kFastBlock bytes) holds sample j' / bytes of
// the block, j' = c * kFastBlock + j; mirrored, sample 15 - j' / bytes.
// With four bytes the fourth is the zero byte of the 32-bit word.
template <std::size_t kBytes, bool kMirror>
constexpr Mask spread_mask(std::size_t chunk) {
  Mask m{};
  for (std::size_t j = 0; j < kFastBlock; ++j) {
    const std::size_t at = chunk * kFastBlock + j;
    const std::size_t sample = at / kBytes;
    if (kBytes == 4 && at % 4 == 3)
      m[j] = kZeroByte;
    else
      m[j] = static_cast<uint8_t>(kMirror ? kFastBlock - 1 - sample : sample);
  }
  return m;
}

template <std::size_t kBytes, bool kMirror, std::size_t kChunk>
constexpr Mask kSpread = spread_mask<kBytes, kMirror>(kChunk);

NOLCNV_AVX2 inline __m128i load_mask(const Mask& m) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.data()));
}

// Sample i of a block held four to a word, each lane by its shortest
// form: a 32-bit shift clears the bits above.
template <std::size_t i>
inline uint32_t sample_of(const uint64_t (&q)[kFastBlock / 4]) {
  const uint64_t w = q[i / 4];
  if constexpr (i % 4 == 0)
    return static_cast<uint16_t>(w);
  else if constexpr (i % 4 == 1)
    return static_cast<uint32_t>(w) >> 16;
  else if constexpr (i % 4 == 2)
    return static_cast<uint16_t>(w >> 32);
  else
    return static_cast<uint32_t>(w >> 48);
}

// The sixteen table bytes inserted straight into their lanes, the samples
// read four to a load: a load and an insert a pixel, where the register
// merges of gather8 take two loads and a merge. Measured faster for the 8-
// and 24-bit rows in cache and no slower from memory; the 32-bit rows,
// bound by their stores, ran 3-8 % slower with it and keep gather8.
template <std::size_t... j>
NOLCNV_AVX2 inline __m128i inserted16(const uint8_t* t, const uint16_t* src,
                                      std::index_sequence<j...>) {
  uint64_t q[kFastBlock / 4];
  for (std::size_t k = 0; k < kFastBlock / 4; ++k) q[k] = fast::load_u64(src + 4 * k);
  __m128i v = _mm_cvtsi32_si128(t[sample_of<0>(q)]);
  ((v = _mm_insert_epi8(v, t[sample_of<j + 1>(q)], j + 1)), ...);
  return v;
}

NOLCNV_AVX2 inline __m128i inserted16(const uint8_t* t, const uint16_t* src) {
  return inserted16(t, src, std::make_index_sequence<kFastBlock - 1>{});
}

NOLCNV_AVX2 inline __m128i gather16(const uint8_t* t, const uint16_t* src) {
  return _mm_set_epi64x(static_cast<long long>(gather8(t, src + kHalf)),
                        static_cast<long long>(gather8(t, src)));
}

NOLCNV_AVX2 inline void store16(uint8_t* dst, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
}
NOLCNV_AVX2 inline void store32(uint8_t* dst, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), v);
}

template <bool kMirror>
NOLCNV_AVX2 void grey8_row(const uint16_t* src, uint8_t* dst, std::size_t n, const FastArgs& a) {
  const uint8_t* t = a.table;
  const __m128i reverse = load_mask(kSpread<1, true, 0>);
  const Blocks<kMirror, kFastBlock> blocks{n / kFastBlock, src, dst};
  for (std::size_t b = 0; b < blocks.count; ++b) {
    const __m128i g = inserted16(t, blocks.in(b));
    store16(blocks.out(b), kMirror ? _mm_shuffle_epi8(g, reverse) : g);
  }
}

template <bool kMirror>
NOLCNV_AVX2 void grey24_row(const uint16_t* src, uint8_t* dst, std::size_t n, const FastArgs& a) {
  const uint8_t* t = a.table;
  const __m256i lo_mask = _mm256_setr_m128i(load_mask(kSpread<3, kMirror, 0>),
                                            load_mask(kSpread<3, kMirror, 1>));
  const __m128i hi_mask = load_mask(kSpread<3, kMirror, 2>);
  const Blocks<kMirror, 3 * kFastBlock> blocks{n / kFastBlock, src, dst};
  for (std::size_t b = 0; b < blocks.count; ++b) {
    const __m128i g = inserted16(t, blocks.in(b));
    uint8_t* d = blocks.out(b);
    store32(d, _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(g), lo_mask));
    store16(d + 2 * kFastBlock, _mm_shuffle_epi8(g, hi_mask));
  }
}

template <bool kMirror>
NOLCNV_AVX2 void grey32_row(const uint16_t* src, uint8_t* dst, std::size_t n, const FastArgs& a) {
  const uint8_t* t = a.table;
  const __m256i lo_mask = _mm256_setr_m128i(load_mask(kSpread<4, kMirror, 0>),
                                            load_mask(kSpread<4, kMirror, 1>));
  const __m256i hi_mask = _mm256_setr_m128i(load_mask(kSpread<4, kMirror, 2>),
                                            load_mask(kSpread<4, kMirror, 3>));
  const Blocks<kMirror, 4 * kFastBlock> blocks{n / kFastBlock, src, dst};
  for (std::size_t b = 0; b < blocks.count; ++b) {
    const __m256i g = _mm256_broadcastsi128_si256(gather16(t, blocks.in(b)));
    uint8_t* d = blocks.out(b);
    store32(d, _mm256_shuffle_epi8(g, lo_mask));
    store32(d + 2 * kFastBlock, _mm256_shuffle_epi8(g, hi_mask));
  }
}

#define NOLCNV_FAST_FORMS(fn) \
  FastRows { fn<false>, fn<true> }

}  // namespace

FastRows fast_rows_avx2(RowKind kind) {
  switch (kind) {
    case RowKind::kGrey8: return NOLCNV_FAST_FORMS(grey8_row);
    case RowKind::kGrey24: return NOLCNV_FAST_FORMS(grey24_row);
    case RowKind::kGrey32: return NOLCNV_FAST_FORMS(grey32_row);
    case RowKind::kPseudo24:
    case RowKind::kPseudo32: break;
  }
  return fast_rows_sse2(kind);
}

}  // namespace nolcnv
