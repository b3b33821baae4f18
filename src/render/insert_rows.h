// The row forms that insert table bytes and colour words into vectors, for
// the sets with byte inserts (AVX2 and up), over a 32-byte width struct S of
// src/simd and its 16-byte half: the sixteen table bytes of a block inserted
// into one vector, then spread to 8, 24 or 32 bits (and reversed for
// mirrored rows) by byte shuffles, and stored in whole vectors.
// Pseudo-colour blocks insert each pixel's colour word into its lane from
// memory and store whole vectors too: a store per pixel, beside its table
// reads, made the memory operations the bound. Each form has a streaming
// twin for large calls.
//
// Each form's file includes this inside its target region, once; its
// functions are internal to that file. It includes nothing itself, so that
// no header is read inside the region: the file first includes <array>,
// <cstddef>, <cstdint>, <utility>, render/fast_row_steps.h,
// render/render_forms.h and its set's simd header.
#pragma once

namespace nolcnv::insert_rows {
namespace {

using Mask = std::array<uint8_t, kFastBlock>;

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

// Sample i of a block held four to a word.
template <std::size_t i>
inline uint64_t sample_of(const uint64_t (&q)[kFastBlock / 4]) {
  return simd::avx2::lane16<static_cast<int>(i % 4)>(q[i / 4]);
}

// The sixteen table bytes inserted straight into their lanes, the samples
// read four to a load: a load and an insert a pixel, where the register
// merges of the SSE2 forms take two loads and a merge. Reversed, lane k
// takes sample 15 - k, which spares a mirrored 8-bit row its shuffle.
template <bool kReversed, std::size_t lane>
inline uint8_t lane_byte(const uint8_t* t, const uint64_t (&q)[kFastBlock / 4]) {
  return t[sample_of < kReversed ? kFastBlock - 1 - lane : lane > (q)];
}

template <class H, bool kReversed, std::size_t... j>
inline typename H::V inserted16(const uint8_t* t, const uint16_t* src, std::index_sequence<j...>) {
  const fast::BlockSamples s(src);
  typename H::V v = H::from_u32(lane_byte<kReversed, 0>(t, s.q));
  ((v = H::template insert_u8<j + 1>(v, lane_byte<kReversed, j + 1>(t, s.q))), ...);
  return v;
}

// The same bytes, the first eight joined in a general register
// (simd/byte_insert.h) and the other eight inserted: the two halves take
// different ports.
template <class H, bool kReversed, std::size_t... j>
inline typename H::V split16(const uint8_t* t, const uint16_t* src, std::index_sequence<j...>) {
  constexpr std::size_t kHalf = kFastBlock / 2;
  const uint64_t low =
      kReversed ? __builtin_bswap64(fast::gather8(t, src + kHalf)) : fast::gather8(t, src);
  const fast::BlockSamples s(src);
  typename H::V v = H::from_u64(low);
  ((v = H::template insert_u8<j + kHalf>(v, lane_byte<kReversed, j + kHalf>(t, s.q))), ...);
  return v;
}

template <class H, bool kReversed = false, bool kSplit = false>
inline typename H::V inserted16(const uint8_t* t, const uint16_t* src) {
  if constexpr (kSplit)
    return split16<H, kReversed>(t, src, std::make_index_sequence<kFastBlock / 2>{});
  else
    return inserted16<H, kReversed>(t, src, std::make_index_sequence<kFastBlock - 1>{});
}

// Streaming stores need 16-byte alignment, which every block of a
// streaming row has: its first byte is aligned and blocks are whole
// multiples of 16. A 32-byte vector streams as its two halves.
template <class S, bool kStream>
inline void store32(uint8_t* dst, typename S::V v) {
  using H = typename S::Half;
  if constexpr (kStream) {
    H::store_stream(dst, S::lower(v));
    H::store_stream(dst + 16, S::upper(v));
  } else {
    S::store(dst, v);
  }
}

// kSplit: the first eight bytes of each block joined in a general register.
template <class S, bool kMirror, bool kStream, bool kSplit = false>
void grey8_row(const uint16_t* src, uint8_t* dst, std::size_t n, const FastArgs& a) {
  using H = typename S::Half;
  const uint8_t* t = a.table;
  const Blocks<kMirror, kFastBlock> blocks{n / kFastBlock, src, dst};
  for (std::size_t b = 0; b < blocks.count; ++b)
    H::template store_or_stream<kStream>(blocks.out(b),
                                         inserted16<H, kMirror, kSplit>(t, blocks.in(b)));
}

template <class S, bool kMirror, bool kStream>
void grey24_row(const uint16_t* src, uint8_t* dst, std::size_t n, const FastArgs& a) {
  using H = typename S::Half;
  const uint8_t* t = a.table;
  const typename S::V lo_mask =
      S::combine(H::load(kSpread<3, kMirror, 0>.data()), H::load(kSpread<3, kMirror, 1>.data()));
  const typename H::V hi_mask = H::load(kSpread<3, kMirror, 2>.data());
  const Blocks<kMirror, 3 * kFastBlock> blocks{n / kFastBlock, src, dst};
  for (std::size_t b = 0; b < blocks.count; ++b) {
    const typename H::V g = inserted16<H>(t, blocks.in(b));
    uint8_t* d = blocks.out(b);
    store32<S, kStream>(d, S::shuffle_u8(S::broadcast_half(g), lo_mask));
    H::template store_or_stream<kStream>(d + 2 * kFastBlock, H::shuffle_u8(g, hi_mask));
  }
}

template <class S, bool kMirror, bool kStream>
void grey32_row(const uint16_t* src, uint8_t* dst, std::size_t n, const FastArgs& a) {
  using H = typename S::Half;
  const uint8_t* t = a.table;
  const typename S::V lo_mask =
      S::combine(H::load(kSpread<4, kMirror, 0>.data()), H::load(kSpread<4, kMirror, 1>.data()));
  const typename S::V hi_mask =
      S::combine(H::load(kSpread<4, kMirror, 2>.data()), H::load(kSpread<4, kMirror, 3>.data()));
  const Blocks<kMirror, 4 * kFastBlock> blocks{n / kFastBlock, src, dst};
  for (std::size_t b = 0; b < blocks.count; ++b) {
    const typename S::V g = S::broadcast_half(inserted16<H>(t, blocks.in(b)));
    uint8_t* d = blocks.out(b);
    // Mirrored, the higher half first, so that the row's stores descend
    // (measured 3 % faster; the 24-bit rows showed no difference).
    if constexpr (kMirror) {
      store32<S, kStream>(d + 2 * kFastBlock, S::shuffle_u8(g, hi_mask));
      store32<S, kStream>(d, S::shuffle_u8(g, lo_mask));
    } else {
      store32<S, kStream>(d, S::shuffle_u8(g, lo_mask));
      store32<S, kStream>(d + 2 * kFastBlock, S::shuffle_u8(g, hi_mask));
    }
  }
}

// A sample's colour word: through the tone table and the packed palette, or
// straight from the call's colour table.
struct ToneAndPalette {
  const uint8_t* table;
  const uint32_t* palette;
  template <std::size_t i>
  uint32_t word(const uint64_t (&q)[kFastBlock / 4]) const {
    return palette[table[sample_of<i>(q)]];
  }
};
// Each sample's index bits only, so that every read stays inside the
// table: one bit-field extract, where a mask of the word and a shift took
// two steps (measured 3-6 % faster).
struct ColourTable {
  const uint32_t* colours;
  uint32_t bits;
  template <std::size_t i>
  uint32_t word(const uint64_t (&q)[kFastBlock / 4]) const {
    return colours[simd::avx2::bits_u64(q[i / 4], 16 * (i % 4), bits)];
  }
};

// The colour words of four samples of a block, first to first + 3 (or,
// mirrored, in reverse), each inserted from memory into its lane.
template <class H, bool kMirror, std::size_t first, class Lookup>
inline typename H::V words4(const Lookup& colour, const uint64_t (&q)[kFastBlock / 4]) {
  constexpr std::size_t a = kMirror ? first + 3 : first;
  constexpr std::size_t b = kMirror ? first + 2 : first + 1;
  constexpr std::size_t c = kMirror ? first + 1 : first + 2;
  constexpr std::size_t d = kMirror ? first : first + 3;
  typename H::V v = H::from_u32(colour.template word<a>(q));
  v = H::template insert_u32<1>(v, colour.template word<b>(q));
  v = H::template insert_u32<2>(v, colour.template word<c>(q));
  return H::template insert_u32<3>(v, colour.template word<d>(q));
}

template <class H, bool kMirror, bool kStream, class Lookup>
inline void pseudo32_block(const Lookup& colour, const uint64_t (&q)[kFastBlock / 4], uint8_t* d) {
  // Mirrored, the vector of samples 0 to 3 goes last.
  constexpr std::size_t kVector = 16, kLastVector = 3 * kVector;
  H::template store_or_stream<kStream>(d + (kMirror ? kLastVector : 0),
                                       words4<H, kMirror, 0>(colour, q));
  H::template store_or_stream<kStream>(d + (kMirror ? 2 * kVector : kVector),
                                       words4<H, kMirror, 4>(colour, q));
  H::template store_or_stream<kStream>(d + (kMirror ? kVector : 2 * kVector),
                                       words4<H, kMirror, 8>(colour, q));
  H::template store_or_stream<kStream>(d + (kMirror ? 0 : kLastVector),
                                       words4<H, kMirror, 12>(colour, q));
}

// Byte j of the shuffle that moves the 12 colour bytes of four 0x00RRGGBB
// words to bytes `at` to at + 11 of a vector, keeping only those that fall
// inside it.
constexpr Mask pack_mask(int at) {
  Mask m{};
  for (int j = 0; j < static_cast<int>(kFastBlock); ++j) {
    const int k = j - at;  // colour byte k of the four words
    m[static_cast<std::size_t>(j)] =
        k >= 0 && k < 12 ? static_cast<uint8_t>(k / 3 * 4 + k % 3) : kZeroByte;
  }
  return m;
}

// Four words make 12 bytes: the 48 bytes of a block are the four packed
// groups at 0, 12, 24 and 36, cut into three vectors.
template <class H>
struct Pack24 {
  typename H::V at0, at12, at_m4, at8, at_m8, at4;
  Pack24() {
    constexpr Mask kAt0 = pack_mask(0), kAt12 = pack_mask(12), kAtM4 = pack_mask(-4),
                   kAt8 = pack_mask(8), kAtM8 = pack_mask(-8), kAt4 = pack_mask(4);
    at0 = H::load(kAt0.data());
    at12 = H::load(kAt12.data());
    at_m4 = H::load(kAtM4.data());
    at8 = H::load(kAt8.data());
    at_m8 = H::load(kAtM8.data());
    at4 = H::load(kAt4.data());
  }
};

template <class H, bool kMirror, bool kStream, class Lookup>
inline void pseudo24_block(const Lookup& colour, const uint64_t (&q)[kFastBlock / 4],
                           const Pack24<H>& m, uint8_t* d) {
  // Groups in output order: mirrored, the last samples come first.
  const typename H::V g0 = words4 < H, kMirror, kMirror ? 12 : 0 > (colour, q);
  const typename H::V g1 = words4 < H, kMirror, kMirror ? 8 : 4 > (colour, q);
  const typename H::V g2 = words4 < H, kMirror, kMirror ? 4 : 8 > (colour, q);
  const typename H::V g3 = words4 < H, kMirror, kMirror ? 0 : 12 > (colour, q);
  H::template store_or_stream<kStream>(d,
                                       H::or_(H::shuffle_u8(g0, m.at0), H::shuffle_u8(g1, m.at12)));
  H::template store_or_stream<kStream>(
      d + 16, H::or_(H::shuffle_u8(g1, m.at_m4), H::shuffle_u8(g2, m.at8)));
  H::template store_or_stream<kStream>(
      d + 32, H::or_(H::shuffle_u8(g2, m.at_m8), H::shuffle_u8(g3, m.at4)));
}

// The blocks of a pseudo-colour row, through the call's colour table where
// there is one, else through the tone table and the palette. The table
// path keeps only each sample's index bits, so that every read stays inside
// the table, and notes whether any sample had more: such a row is written
// again the other way. (A test per block, or a pass over the row ahead of
// it, measured slower: the compiler took all sixteen samples out ahead of
// the test and spilled them, and the pass waited for the row from memory.)
template <bool kMirror, std::size_t kBlockBytes, class Block>
inline void pseudo_blocks(const uint16_t* src, uint8_t* dst, std::size_t n, const FastArgs& args,
                          Block block) {
  const Blocks<kMirror, kBlockBytes> blocks{n / kFastBlock, src, dst};
  const auto each = [&](const auto& colour) {
    uint64_t seen = 0;
    for (std::size_t b = 0; b < blocks.count; ++b) {
      const fast::BlockSamples s(blocks.in(b));
      for (uint64_t w : s.q) seen |= w;
      block(colour, s.q, blocks.out(b));
    }
    return seen;
  };
  const ToneAndPalette tone{args.table, args.palette};
  if (!args.colours) {
    each(tone);
    return;
  }
  // The index bits of four samples: colour_entries is a power of two.
  const uint64_t keep = (args.colour_entries - 1) * uint64_t{0x0001000100010001};
  const auto bits = static_cast<uint32_t>(__builtin_ctz(args.colour_entries));
  if ((each(ColourTable{args.colours, bits}) & ~keep) != 0) each(tone);
}

template <class S, bool kMirror, bool kStream>
void pseudo32_row(const uint16_t* src, uint8_t* dst, std::size_t n, const FastArgs& args) {
  using H = typename S::Half;
  pseudo_blocks<kMirror, 4 * kFastBlock>(
      src, dst, n, args, [](const auto& colour, const uint64_t(&q)[kFastBlock / 4], uint8_t* d) {
        pseudo32_block<H, kMirror, kStream>(colour, q, d);
      });
}

template <class S, bool kMirror, bool kStream>
void pseudo24_row(const uint16_t* src, uint8_t* dst, std::size_t n, const FastArgs& args) {
  using H = typename S::Half;
  const Pack24<H> masks;
  pseudo_blocks<kMirror, 3 * kFastBlock>(
      src, dst, n, args,
      [&masks](const auto& colour, const uint64_t(&q)[kFastBlock / 4], uint8_t* d) {
        pseudo24_block<H, kMirror, kStream>(colour, q, masks, d);
      });
}

// A kind's four forms for width struct S.
#define NOLCNV_INSERT_FORMS(fn, S) \
  FastRows { fn<S, false, false>, fn<S, true, false>, fn<S, false, true>, fn<S, true, true> }

// Every kind's insert forms into `forms`, and the colour table they read.
template <class S>
void set_forms(RenderForms& forms) {
  forms.of(RowKind::kGrey8) = NOLCNV_INSERT_FORMS(grey8_row, S);
  forms.of(RowKind::kGrey24) = NOLCNV_INSERT_FORMS(grey24_row, S);
  forms.of(RowKind::kGrey32) = NOLCNV_INSERT_FORMS(grey32_row, S);
  forms.of(RowKind::kPseudo24) = NOLCNV_INSERT_FORMS(pseudo24_row, S);
  forms.of(RowKind::kPseudo32) = NOLCNV_INSERT_FORMS(pseudo32_row, S);
  // The pseudo-colour forms read a sample's colour word straight from the
  // call's colour table, one read in place of two.
  forms.colour_table = true;
}
#undef NOLCNV_INSERT_FORMS

}  // namespace
}  // namespace nolcnv::insert_rows
