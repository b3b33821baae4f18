// The SSE2 (x86-64 baseline) row forms: eight table bytes joined in a
// general register and stored at once; mirrored rows reverse them with one
// byte swap.
#include <cstddef>
#include <cstdint>

#include "render/fast_row_steps.h"
#include "render/fast_rows.h"
#include "render/render_forms.h"
#include "simd/sse2.h"
#include "simd/target.h"

NOLCNV_TARGET_BEGIN(sse2)
namespace nolcnv {

namespace {

using V128 = simd::sse2::V128;

using fast::gather8;
using fast::store_u32;
using fast::store_u64;

constexpr std::size_t kHalf = kFastBlock / 2;

// A block as two halves of eight grey bytes each, written by put at d and
// d + half_bytes; mirrored, each half reversed and the halves swapped.
template <bool kMirror, typename Put>
inline void halves(const uint8_t* t, const uint16_t* s, uint8_t* d, std::size_t half_bytes,
                   Put put) {
  const uint64_t lo = gather8(t, s);
  const uint64_t hi = gather8(t, s + kHalf);
  if constexpr (kMirror) {
    put(d + half_bytes, __builtin_bswap64(lo));
    put(d, __builtin_bswap64(hi));
  } else {
    put(d, lo);
    put(d + half_bytes, hi);
  }
}

template <bool kMirror>
void grey8_row(const uint16_t* src, uint8_t* dst, std::size_t n, const FastArgs& a) {
  const uint8_t* t = a.table;
  const Blocks<kMirror, kFastBlock> blocks{n / kFastBlock, src, dst};
  for (std::size_t b = 0; b < blocks.count; ++b) {
    const uint16_t* s = blocks.in(b);
    uint8_t* d = blocks.out(b);
    halves<kMirror>(t, s, d, kHalf, store_u64);
  }
}

template <bool kMirror>
void grey24_row(const uint16_t* src, uint8_t* dst, std::size_t n, const FastArgs& a) {
  const uint8_t* t = a.table;
  const Blocks<kMirror, 3 * kFastBlock> blocks{n / kFastBlock, src, dst};
  for (std::size_t b = 0; b < blocks.count; ++b) {
    const uint16_t* s = blocks.in(b);
    fast::block24<kMirror>(blocks.out(b), [&](std::size_t i) { return t[s[i]] * kGreyToRgb32; });
  }
}

// Eight grey bytes to eight 0x00vvvvvv words: each byte doubled twice,
// the top byte cleared.
inline void widen8_to32(uint8_t* dst, uint64_t grey) {
  const V128::V mask = V128::set1_u32(fast::kRgbMask);
  const V128::V g = V128::from_u64(grey);
  const V128::V g2 = V128::unpacklo_u8(g, g);
  V128::store(dst, V128::and_(V128::unpacklo_u16(g2, g2), mask));
  V128::store(dst + 16, V128::and_(V128::unpackhi_u16(g2, g2), mask));
}

template <bool kMirror>
void grey32_row(const uint16_t* src, uint8_t* dst, std::size_t n, const FastArgs& a) {
  constexpr std::size_t kHalfBytes = 4 * kHalf;
  const uint8_t* t = a.table;
  const Blocks<kMirror, 4 * kFastBlock> blocks{n / kFastBlock, src, dst};
  for (std::size_t b = 0; b < blocks.count; ++b) {
    const uint16_t* s = blocks.in(b);
    uint8_t* d = blocks.out(b);
    halves<kMirror>(t, s, d, kHalfBytes, widen8_to32);
  }
}

template <bool kMirror>
void pseudo24_row(const uint16_t* src, uint8_t* dst, std::size_t n, const FastArgs& a) {
  const uint8_t* t = a.table;
  const uint32_t* p = a.palette;
  const Blocks<kMirror, 3 * kFastBlock> blocks{n / kFastBlock, src, dst};
  for (std::size_t b = 0; b < blocks.count; ++b) {
    const fast::BlockSamples s(blocks.in(b));
    fast::block24<kMirror>(blocks.out(b), [&](std::size_t i) { return p[t[s.sample(i)]]; });
  }
}

template <bool kMirror>
void pseudo32_row(const uint16_t* src, uint8_t* dst, std::size_t n, const FastArgs& a) {
  constexpr std::size_t kBytes = 4;
  const uint8_t* t = a.table;
  const uint32_t* p = a.palette;
  const Blocks<kMirror, kBytes * kFastBlock> blocks{n / kFastBlock, src, dst};
  for (std::size_t b = 0; b < blocks.count; ++b) {
    const fast::BlockSamples s(blocks.in(b));
    uint8_t* d = blocks.out(b);
#pragma GCC unroll 16
    for (std::size_t i = 0; i < kFastBlock; ++i)
      store_u32(d + kBytes * (kMirror ? kFastBlock - 1 - i : i), p[t[s.sample(i)]]);
  }
}

// The SSE2 forms store general registers, 8 bytes or less at a time, and
// have no streaming forms.
#define NOLCNV_FAST_FORMS(fn) \
  FastRows { fn<false>, fn<true>, fn<false>, fn<true> }

}  // namespace

void init_render_sse2(RenderForms& forms) {
  forms.of(RowKind::kGrey8) = NOLCNV_FAST_FORMS(grey8_row);
  forms.of(RowKind::kGrey24) = NOLCNV_FAST_FORMS(grey24_row);
  forms.of(RowKind::kGrey32) = NOLCNV_FAST_FORMS(grey32_row);
  forms.of(RowKind::kPseudo24) = NOLCNV_FAST_FORMS(pseudo24_row);
  forms.of(RowKind::kPseudo32) = NOLCNV_FAST_FORMS(pseudo32_row);
}

}  // namespace nolcnv
NOLCNV_TARGET_END()
