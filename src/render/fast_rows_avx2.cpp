// The AVX2 row forms: the sixteen table bytes of a block inserted into one
// vector, then spread to 8, 24 or 32 bits (and reversed for mirrored rows)
// by byte shuffles, and stored in whole vectors. Pseudo-colour blocks insert
// each pixel's colour word into its lane from memory and store whole
// vectors too: a store per pixel, beside its table reads, made the memory
// operations the bound. Each form has a streaming twin for large calls.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/isa.h"
#include "core/vector_stores.h"
#include "core/word_lanes.h"
#include "render/fast_row_steps.h"
#include "render/fast_rows.h"
#include "render/render_forms.h"

namespace nolcnv {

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

NOLCNV_TARGET_AVX2 inline __m128i load_mask(const Mask& m) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.data()));
}

// Sample i of a block held four to a word.
template <std::size_t i>
NOLCNV_TARGET_AVX2 inline uint64_t sample_of(const uint64_t (&q)[kFastBlock / 4]) {
  return lane16_avx2<static_cast<int>(i % 4)>(q[i / 4]);
}

// The sixteen table bytes inserted straight into their lanes, the samples
// read four to a load: a load and an insert a pixel, where the register
// merges of the SSE2 forms take two loads and a merge. Reversed, lane k
// takes sample 15 - k, which spares a mirrored 8-bit row its shuffle.
template <bool kReversed, std::size_t lane>
NOLCNV_TARGET_AVX2 inline uint8_t lane_byte(const uint8_t* t, const uint64_t (&q)[kFastBlock / 4]) {
  return t[sample_of<kReversed ? kFastBlock - 1 - lane : lane>(q)];
}

template <bool kReversed, std::size_t... j>
NOLCNV_TARGET_AVX2 inline __m128i inserted16(const uint8_t* t, const uint16_t* src,
                                             std::index_sequence<j...>) {
  const fast::BlockSamples s(src);
  // (The intrinsic may be a macro: no bare comma in its arguments.)
  const auto byte = [&](auto lane) NOLCNV_TARGET_AVX2 {
    return lane_byte<kReversed, decltype(lane)::value>(t, s.q);
  };
  __m128i v = _mm_cvtsi32_si128(byte(std::integral_constant<std::size_t, 0>{}));
  ((v = _mm_insert_epi8(v, byte(std::integral_constant<std::size_t, j + 1>{}), j + 1)), ...);
  return v;
}

template <bool kReversed = false>
NOLCNV_TARGET_AVX2 inline __m128i inserted16(const uint8_t* t, const uint16_t* src) {
  return inserted16<kReversed>(t, src, std::make_index_sequence<kFastBlock - 1>{});
}

// Streaming stores (store16, core/vector_stores.h) need 16-byte alignment,
// which every block of a streaming row has: its first byte is aligned and
// blocks are whole multiples of 16.
template <bool kStream>
NOLCNV_TARGET_AVX2 inline void store32(uint8_t* dst, __m256i v) {
  if constexpr (kStream) {
    store16<true>(dst, _mm256_castsi256_si128(v));
    store16<true>(dst + 16, _mm256_extracti128_si256(v, 1));
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), v);
  }
}

template <bool kMirror, bool kStream>
NOLCNV_TARGET_AVX2 void grey8_row(const uint16_t* src, uint8_t* dst, std::size_t n,
                                  const FastArgs& a) {
  const uint8_t* t = a.table;
  const Blocks<kMirror, kFastBlock> blocks{n / kFastBlock, src, dst};
  for (std::size_t b = 0; b < blocks.count; ++b)
    store16<kStream>(blocks.out(b), inserted16<kMirror>(t, blocks.in(b)));
}

template <bool kMirror, bool kStream>
NOLCNV_TARGET_AVX2 void grey24_row(const uint16_t* src, uint8_t* dst, std::size_t n,
                                   const FastArgs& a) {
  const uint8_t* t = a.table;
  const __m256i lo_mask =
      _mm256_setr_m128i(load_mask(kSpread<3, kMirror, 0>), load_mask(kSpread<3, kMirror, 1>));
  const __m128i hi_mask = load_mask(kSpread<3, kMirror, 2>);
  const Blocks<kMirror, 3 * kFastBlock> blocks{n / kFastBlock, src, dst};
  for (std::size_t b = 0; b < blocks.count; ++b) {
    const __m128i g = inserted16(t, blocks.in(b));
    uint8_t* d = blocks.out(b);
    store32<kStream>(d, _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(g), lo_mask));
    store16<kStream>(d + 2 * kFastBlock, _mm_shuffle_epi8(g, hi_mask));
  }
}

template <bool kMirror, bool kStream>
NOLCNV_TARGET_AVX2 void grey32_row(const uint16_t* src, uint8_t* dst, std::size_t n,
                                   const FastArgs& a) {
  const uint8_t* t = a.table;
  const __m256i lo_mask =
      _mm256_setr_m128i(load_mask(kSpread<4, kMirror, 0>), load_mask(kSpread<4, kMirror, 1>));
  const __m256i hi_mask =
      _mm256_setr_m128i(load_mask(kSpread<4, kMirror, 2>), load_mask(kSpread<4, kMirror, 3>));
  const Blocks<kMirror, 4 * kFastBlock> blocks{n / kFastBlock, src, dst};
  for (std::size_t b = 0; b < blocks.count; ++b) {
    const __m256i g = _mm256_broadcastsi128_si256(inserted16(t, blocks.in(b)));
    uint8_t* d = blocks.out(b);
    // Mirrored, the higher half first, so that the row's stores descend
    // (measured 3 % faster; the 24-bit rows showed no difference).
    if constexpr (kMirror) {
      store32<kStream>(d + 2 * kFastBlock, _mm256_shuffle_epi8(g, hi_mask));
      store32<kStream>(d, _mm256_shuffle_epi8(g, lo_mask));
    } else {
      store32<kStream>(d, _mm256_shuffle_epi8(g, lo_mask));
      store32<kStream>(d + 2 * kFastBlock, _mm256_shuffle_epi8(g, hi_mask));
    }
  }
}

// A sample's colour word: through the tone table and the packed palette, or
// straight from the call's colour table.
struct ToneAndPalette {
  const uint8_t* table;
  const uint32_t* palette;
  template <std::size_t i>
  NOLCNV_TARGET_AVX2 uint32_t word(const uint64_t (&q)[kFastBlock / 4]) const {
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
  NOLCNV_TARGET_AVX2 uint32_t word(const uint64_t (&q)[kFastBlock / 4]) const {
    return colours[_bextr_u64(q[i / 4], 16 * (i % 4), bits)];
  }
};

// The colour words of four samples of a block, first to first + 3 (or,
// mirrored, in reverse), each inserted from memory into its lane.
template <bool kMirror, std::size_t first, class Lookup>
NOLCNV_TARGET_AVX2 inline __m128i words4(const Lookup& colour,
                                         const uint64_t (&q)[kFastBlock / 4]) {
  constexpr std::size_t a = kMirror ? first + 3 : first;
  constexpr std::size_t b = kMirror ? first + 2 : first + 1;
  constexpr std::size_t c = kMirror ? first + 1 : first + 2;
  constexpr std::size_t d = kMirror ? first : first + 3;
  __m128i v = _mm_cvtsi32_si128(static_cast<int>(colour.template word<a>(q)));
  v = _mm_insert_epi32(v, static_cast<int>(colour.template word<b>(q)), 1);
  v = _mm_insert_epi32(v, static_cast<int>(colour.template word<c>(q)), 2);
  return _mm_insert_epi32(v, static_cast<int>(colour.template word<d>(q)), 3);
}

template <bool kMirror, bool kStream, class Lookup>
NOLCNV_TARGET_AVX2 inline void pseudo32_block(const Lookup& colour,
                                              const uint64_t (&q)[kFastBlock / 4], uint8_t* d) {
  // Mirrored, the vector of samples 0 to 3 goes last.
  constexpr std::size_t kVector = 16, kLastVector = 3 * kVector;
  store16<kStream>(d + (kMirror ? kLastVector : 0), words4<kMirror, 0>(colour, q));
  store16<kStream>(d + (kMirror ? 2 * kVector : kVector), words4<kMirror, 4>(colour, q));
  store16<kStream>(d + (kMirror ? kVector : 2 * kVector), words4<kMirror, 8>(colour, q));
  store16<kStream>(d + (kMirror ? 0 : kLastVector), words4<kMirror, 12>(colour, q));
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
struct Pack24 {
  __m128i at0, at12, at_m4, at8, at_m8, at4;
  NOLCNV_TARGET_AVX2 Pack24() {
    constexpr Mask kAt0 = pack_mask(0), kAt12 = pack_mask(12), kAtM4 = pack_mask(-4),
                   kAt8 = pack_mask(8), kAtM8 = pack_mask(-8), kAt4 = pack_mask(4);
    at0 = load_mask(kAt0);
    at12 = load_mask(kAt12);
    at_m4 = load_mask(kAtM4);
    at8 = load_mask(kAt8);
    at_m8 = load_mask(kAtM8);
    at4 = load_mask(kAt4);
  }
};

template <bool kMirror, bool kStream, class Lookup>
NOLCNV_TARGET_AVX2 inline void pseudo24_block(const Lookup& colour,
                                              const uint64_t (&q)[kFastBlock / 4], const Pack24& m,
                                              uint8_t* d) {
  // Groups in output order: mirrored, the last samples come first.
  const __m128i g0 = words4<kMirror, kMirror ? 12 : 0>(colour, q);
  const __m128i g1 = words4<kMirror, kMirror ? 8 : 4>(colour, q);
  const __m128i g2 = words4<kMirror, kMirror ? 4 : 8>(colour, q);
  const __m128i g3 = words4<kMirror, kMirror ? 0 : 12>(colour, q);
  store16<kStream>(d, _mm_or_si128(_mm_shuffle_epi8(g0, m.at0), _mm_shuffle_epi8(g1, m.at12)));
  store16<kStream>(d + 16,
                   _mm_or_si128(_mm_shuffle_epi8(g1, m.at_m4), _mm_shuffle_epi8(g2, m.at8)));
  store16<kStream>(d + 32,
                   _mm_or_si128(_mm_shuffle_epi8(g2, m.at_m8), _mm_shuffle_epi8(g3, m.at4)));
}

// The blocks of a pseudo-colour row, through the call's colour table where
// there is one, else through the tone table and the palette. The table
// path keeps only each sample's index bits, so that every read stays inside
// the table, and notes whether any sample had more: such a row is written
// again the other way. (A test per block, or a pass over the row ahead of
// it, measured slower: the compiler took all sixteen samples out ahead of
// the test and spilled them, and the pass waited for the row from memory.)
template <bool kMirror, std::size_t kBlockBytes, class Block>
NOLCNV_TARGET_AVX2 inline void pseudo_blocks(const uint16_t* src, uint8_t* dst, std::size_t n,
                                             const FastArgs& args, Block block) {
  const Blocks<kMirror, kBlockBytes> blocks{n / kFastBlock, src, dst};
  const auto each = [&](const auto& colour) NOLCNV_TARGET_AVX2 {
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

template <bool kMirror, bool kStream>
NOLCNV_TARGET_AVX2 void pseudo32_row(const uint16_t* src, uint8_t* dst, std::size_t n,
                                     const FastArgs& args) {
  pseudo_blocks<kMirror, 4 * kFastBlock>(
      src, dst, n, args,
      [](const auto& colour, const uint64_t(&q)[kFastBlock / 4], uint8_t* d)
          NOLCNV_TARGET_AVX2 { pseudo32_block<kMirror, kStream>(colour, q, d); });
}

template <bool kMirror, bool kStream>
NOLCNV_TARGET_AVX2 void pseudo24_row(const uint16_t* src, uint8_t* dst, std::size_t n,
                                     const FastArgs& args) {
  const Pack24 masks;
  pseudo_blocks<kMirror, 3 * kFastBlock>(
      src, dst, n, args,
      [&masks](const auto& colour, const uint64_t(&q)[kFastBlock / 4], uint8_t* d)
          NOLCNV_TARGET_AVX2 { pseudo24_block<kMirror, kStream>(colour, q, masks, d); });
}

#define NOLCNV_FAST_FORMS(fn) \
  FastRows { fn<false, false>, fn<true, false>, fn<false, true>, fn<true, true> }

}  // namespace

void render_forms_avx2(RenderForms& forms) {
  forms.of(RowKind::kGrey8) = NOLCNV_FAST_FORMS(grey8_row);
  forms.of(RowKind::kGrey24) = NOLCNV_FAST_FORMS(grey24_row);
  forms.of(RowKind::kGrey32) = NOLCNV_FAST_FORMS(grey32_row);
  forms.of(RowKind::kPseudo24) = NOLCNV_FAST_FORMS(pseudo24_row);
  forms.of(RowKind::kPseudo32) = NOLCNV_FAST_FORMS(pseudo32_row);
  // The pseudo-colour forms read a sample's colour word straight from the
  // call's colour table, one read in place of two.
  forms.colour_table = true;
}

}  // namespace nolcnv
