// The packed-row forms for AVX-512 with BMI2: the insert forms of
// render/insert_rows.h on 32-byte vectors, each block's sixteen samples read
// from the frame's bytes four at a time. Four samples of the bit streams and
// of the byte and word containers lie in 5 to 8 whole bytes, one 64-bit load.
// A bit stream's samples are read straight from those bytes, a bit-field
// extract each, as the 16-bit forms read a word's lanes; bytes and masked
// words are first laid out as four 16-bit lanes. A block's last four are
// loaded from the 8 bytes that end the block, so no byte after it is read.
//
// Measured on this set's machine (one thread, 512x512 Mono12p frame, in the
// caches, against the 16-bit call on its words): 1.10-1.16 of its time, where
// the bit stream laid out as lanes first took 1.21-1.31 and rows unpacked into
// scratch 1.34-1.40. The GigE Vision and CSI-2 packings, whose samples' bits
// are split between bytes, laid out as lanes by bit extracts and deposits
// took 1.2-1.8 of the 16-bit call's time at 2048x2048 and 4096x4096, more than
// through scratch (1.1-1.5): they have no form here.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/isa.h"
#include "frame/packed_rows.h"
#include "render/fast_row_steps.h"
#include "render/render_forms.h"
#include "simd/avx512.h"
#include "simd/bmi2.h"
#include "simd/target.h"

NOLCNV_TARGET_BEGIN(avx512bmi2)
#include "render/insert_rows.h"

namespace nolcnv::frame {
namespace {

using simd::load_u64;
using simd::bmi2::deposit_u64;
using Quads = uint64_t[kFastBlock / 4];

// The same 16 bits in each of four 16-bit lanes.
constexpr uint64_t lanes(uint64_t bits) { return bits * uint64_t{0x0001000100010001}; }

// What four samples' bytes (the lowest first, in a 64-bit word) become, and
// how sample k (0 to 3) is read from that. Most lay the samples out as four
// 16-bit lanes; a bit stream's samples are read from the bytes as they are,
// one bit-field extract each, as a word's lanes are.
struct Lanes16 {
  static constexpr int kBits = 16;
  template <int k>
  [[gnu::always_inline]] static uint64_t sample(uint64_t w) {
    return simd::avx2::lane16<k>(w);
  }
};
struct Bytes8 : Lanes16 {
  explicit Bytes8(uint16_t) {}
  uint64_t operator()(uint64_t x) const { return deposit_u64(x, lanes(0x00FF)); }
};
struct Words16 : Lanes16 {
  uint64_t mask;
  explicit Words16(uint16_t m) : mask(lanes(m)) {}
  uint64_t operator()(uint64_t x) const { return x & mask; }
};
// A bit stream, LSB first.
template <int kSampleBits>
struct Stream {
  static constexpr int kBits = kSampleBits;
  explicit Stream(uint16_t) {}
  uint64_t operator()(uint64_t x) const { return x; }
  template <int k>
  [[gnu::always_inline]] static uint64_t sample(uint64_t w) {
    if constexpr (k == 0)
      return w & ((uint64_t{1} << kBits) - 1);
    else
      return simd::avx2::bits_u64(w, kBits * k, kBits);
  }
};
// A block of sixteen samples, four in each kQuad bytes. Inline throughout:
// called, a block's samples went through the stack.
template <std::size_t kQuad, class Lay>
struct Reader {
  static constexpr std::size_t kBytes = 4 * kQuad;
  static constexpr int kBits = Lay::kBits;
  static constexpr bool kLanes = kBits == 16;
  static_assert(kQuad >= 4 && kQuad <= 8);
  Lay lay;
  explicit Reader(uint16_t mask) : lay(mask) {}
  [[gnu::always_inline]] void read(const uint8_t* p, Quads& q) const {
    for (std::size_t k = 0; k + 1 < kFastBlock / 4; ++k) q[k] = lay(load_u64(p + kQuad * k));
    constexpr std::size_t kEnd = kBytes - sizeof(uint64_t);
    q[3] = lay(load_u64(p + kEnd) >> (8 * (sizeof(uint64_t) - kQuad)));
  }
  template <std::size_t i>
  [[gnu::always_inline]] static uint64_t sample(const Quads& q) {
    return Lay::template sample<static_cast<int>(i % 4)>(q[i / 4]);
  }
};

template <bool kMirror, std::size_t kBlockBytes>
inline uint8_t* block_out(uint8_t* dst, std::size_t b) {
  return kMirror ? dst - (b + 1) * kBlockBytes : dst + b * kBlockBytes;
}

// Lane `lane` of a block's table bytes; reversed, of sample 15 - lane.
template <class R, bool kReversed, std::size_t lane>
[[gnu::always_inline]] inline uint8_t table_byte(const uint8_t* t, const Quads& q) {
  return t[R::template sample<kReversed ? kFastBlock - 1 - lane : lane>(q)];
}

template <class R, class H, bool kReversed, std::size_t... j>
[[gnu::always_inline]] inline typename H::V inserted(const uint8_t* t, const Quads& q,
                                                     std::index_sequence<j...>) {
  typename H::V v = H::from_u32(table_byte<R, kReversed, 0>(t, q));
  ((v = H::template insert_u8<j + 1>(v, table_byte<R, kReversed, j + 1>(t, q))), ...);
  return v;
}
template <class R, class H>
[[gnu::always_inline]] inline typename H::V inserted(const uint8_t* t, const Quads& q) {
  return inserted<R, H, false>(t, q, std::make_index_sequence<kFastBlock - 1>{});
}

// Two table bytes into the low two bytes of r, a byte load each: see
// simd/byte_insert.h for the constraints. The first pair clears the rest of
// r, so that no block waits on the one before it.
template <bool kFirst>
[[gnu::always_inline]] inline void join_pair(uint64_t& r, const uint8_t* t, uint64_t a,
                                             uint64_t b) {
  if constexpr (kFirst)
    asm("movzbl (%[t],%[a]), %k[r]\n\t"
        "movb (%[t],%[b]), %h[r]"
        : [r] "=&Q"(r)
        : [t] "R"(t), [a] "R"(a), [b] "R"(b)
        : "memory");
  else
    asm("shlq $16, %[r]\n\t"
        "movb (%[t],%[a]), %b[r]\n\t"
        "movb (%[t],%[b]), %h[r]"
        : [r] "+Q"(r)
        : [t] "R"(t), [a] "R"(a), [b] "R"(b)
        : "memory");
}

// The table bytes of samples first to first + 7, the first lowest.
template <class R, std::size_t first>
[[gnu::always_inline]] inline uint64_t joined8(const uint8_t* t, const Quads& q) {
  uint64_t r;
  join_pair<true>(r, t, R::template sample<first + 6>(q), R::template sample<first + 7>(q));
  join_pair<false>(r, t, R::template sample<first + 4>(q), R::template sample<first + 5>(q));
  join_pair<false>(r, t, R::template sample<first + 2>(q), R::template sample<first + 3>(q));
  join_pair<false>(r, t, R::template sample<first>(q), R::template sample<first + 1>(q));
  return r;
}

// As insert_rows' split16: the first eight bytes joined in a general
// register, the other eight inserted, so that the two halves take
// different ports.
template <class R, class H, bool kReversed, std::size_t... j>
[[gnu::always_inline]] inline typename H::V split(const uint8_t* t, const Quads& q,
                                                  std::index_sequence<j...>) {
  constexpr std::size_t kHalf = kFastBlock / 2;
  const uint64_t low =
      kReversed ? __builtin_bswap64(joined8<R, kHalf>(t, q)) : joined8<R, 0>(t, q);
  typename H::V v = H::from_u64(low);
  ((v = H::template insert_u8<j + kHalf>(v, table_byte<R, kReversed, j + kHalf>(t, q))), ...);
  return v;
}

// flatten: every step of a row inline in its loop (insert_rows' blocks
// included), its samples kept in registers.
template <class S, class R, bool kMirror, bool kStream>
[[gnu::flatten]] void grey8_row(const uint8_t* src, uint8_t* dst, std::size_t n,
                                const FastArgs& a, uint16_t mask) {
  using H = typename S::Half;
  const R reader(mask);
  const uint8_t* const t = a.table;
  for (std::size_t b = 0; b < n / kFastBlock; ++b) {
    Quads q;
    reader.read(src + b * R::kBytes, q);
    H::template store_or_stream<kStream>(
        block_out<kMirror, kFastBlock>(dst, b),
        split<R, H, kMirror>(t, q, std::make_index_sequence<kFastBlock / 2>{}));
  }
}

template <class S, class R, bool kMirror, bool kStream>
[[gnu::flatten]] void grey24_row(const uint8_t* src, uint8_t* dst, std::size_t n,
                                 const FastArgs& a, uint16_t mask) {
  using H = typename S::Half;
  using insert_rows::kSpread;
  const R reader(mask);
  const uint8_t* const t = a.table;
  const typename S::V lo_mask =
      S::combine(H::load(kSpread<3, kMirror, 0>.data()), H::load(kSpread<3, kMirror, 1>.data()));
  const typename H::V hi_mask = H::load(kSpread<3, kMirror, 2>.data());
  for (std::size_t b = 0; b < n / kFastBlock; ++b) {
    Quads q;
    reader.read(src + b * R::kBytes, q);
    const typename H::V g = inserted<R, H>(t, q);
    uint8_t* d = block_out<kMirror, 3 * kFastBlock>(dst, b);
    insert_rows::store32<S, kStream>(d, S::shuffle_u8(S::broadcast_half(g), lo_mask));
    H::template store_or_stream<kStream>(d + 2 * kFastBlock, H::shuffle_u8(g, hi_mask));
  }
}

template <class S, class R, bool kMirror, bool kStream>
[[gnu::flatten]] void grey32_row(const uint8_t* src, uint8_t* dst, std::size_t n,
                                 const FastArgs& a, uint16_t mask) {
  using H = typename S::Half;
  using insert_rows::kSpread;
  using insert_rows::store32;
  const R reader(mask);
  const uint8_t* const t = a.table;
  const typename S::V lo_mask =
      S::combine(H::load(kSpread<4, kMirror, 0>.data()), H::load(kSpread<4, kMirror, 1>.data()));
  const typename S::V hi_mask =
      S::combine(H::load(kSpread<4, kMirror, 2>.data()), H::load(kSpread<4, kMirror, 3>.data()));
  for (std::size_t b = 0; b < n / kFastBlock; ++b) {
    Quads q;
    reader.read(src + b * R::kBytes, q);
    const typename S::V g = S::broadcast_half(inserted<R, H>(t, q));
    uint8_t* d = block_out<kMirror, 4 * kFastBlock>(dst, b);
    if constexpr (kMirror) {
      store32<S, kStream>(d + 2 * kFastBlock, S::shuffle_u8(g, hi_mask));
      store32<S, kStream>(d, S::shuffle_u8(g, lo_mask));
    } else {
      store32<S, kStream>(d, S::shuffle_u8(g, lo_mask));
      store32<S, kStream>(d + 2 * kFastBlock, S::shuffle_u8(g, hi_mask));
    }
  }
}

// A sample's colour word, for insert_rows' pseudo-colour blocks: through the
// tone table and the packed palette, or from the call's colour table (the
// sample's index bits only, where the lanes may hold more).
template <class R>
struct ToneAndPalette {
  const uint8_t* table;
  const uint32_t* palette;
  template <std::size_t i>
  [[gnu::always_inline]] uint32_t word(const Quads& q) const {
    return palette[table[R::template sample<i>(q)]];
  }
};
template <class R>
struct ColourTable {
  const uint32_t* colours;
  uint32_t bits;
  template <std::size_t i>
  [[gnu::always_inline]] uint32_t word(const Quads& q) const {
    if constexpr (R::kLanes)
      return colours[simd::avx2::bits_u64(q[i / 4], 16 * (i % 4), bits)];
    else
      return colours[R::template sample<i>(q)];
  }
};

// As insert_rows' pseudo_blocks: through the call's colour table where it
// has one, a row with a sample beyond it written again the other way. A
// bit stream's samples all fit a table of 2^bits entries; a smaller one is
// not used.
template <class R, bool kMirror, std::size_t kBlockBytes, class Block>
[[gnu::always_inline]] inline void pseudo_blocks(const uint8_t* src, uint8_t* dst, std::size_t n,
                                                 const FastArgs& args, uint16_t mask,
                                                 Block block) {
  const R reader(mask);
  const auto each = [&](const auto& colour) {
    uint64_t seen = 0;
    for (std::size_t b = 0; b < n / kFastBlock; ++b) {
      Quads q;
      reader.read(src + b * R::kBytes, q);
      if constexpr (R::kLanes)
        for (uint64_t w : q) seen |= w;
      block(colour, q, block_out<kMirror, kBlockBytes>(dst, b));
    }
    return seen;
  };
  const ToneAndPalette<R> tone{args.table, args.palette};
  if (!args.colours || (!R::kLanes && args.colour_entries < (uint32_t{1} << R::kBits))) {
    each(tone);
    return;
  }
  const uint64_t keep = lanes(args.colour_entries - 1);
  const auto bits = static_cast<uint32_t>(__builtin_ctz(args.colour_entries));
  if ((each(ColourTable<R>{args.colours, bits}) & ~keep) != 0) each(tone);
}

template <class S, class R, bool kMirror, bool kStream>
[[gnu::flatten]] void pseudo32_row(const uint8_t* src, uint8_t* dst, std::size_t n,
                                   const FastArgs& args, uint16_t mask) {
  using H = typename S::Half;
  pseudo_blocks<R, kMirror, 4 * kFastBlock>(
      src, dst, n, args, mask, [](const auto& colour, const Quads& q, uint8_t* d) {
        insert_rows::pseudo32_block<H, kMirror, kStream>(colour, q, d);
      });
}

template <class S, class R, bool kMirror, bool kStream>
[[gnu::flatten]] void pseudo24_row(const uint8_t* src, uint8_t* dst, std::size_t n,
                                   const FastArgs& args, uint16_t mask) {
  using H = typename S::Half;
  const insert_rows::Pack24<H> masks;
  pseudo_blocks<R, kMirror, 3 * kFastBlock>(
      src, dst, n, args, mask, [&masks](const auto& colour, const Quads& q, uint8_t* d) {
        insert_rows::pseudo24_block<H, kMirror, kStream>(colour, q, masks, d);
      });
}

#define NOLCNV_PACKED_FORMS(fn, S, R) \
  PackedRows { fn<S, R, false, false>, fn<S, R, true, false>, fn<S, R, false, true>, fn<S, R, true, true> }

template <Packing kP, class R>
void set_packing(PackedForms& forms) {
  using S = simd::avx512::V256;
  PackedRows* rows = forms.rows[static_cast<int>(kP)];
  static_assert(R::kBytes == kFastBlock / group_of(kP).samples * group_of(kP).bytes);
  rows[static_cast<int>(RowKind::kGrey8)] = NOLCNV_PACKED_FORMS(grey8_row, S, R);
  rows[static_cast<int>(RowKind::kGrey24)] = NOLCNV_PACKED_FORMS(grey24_row, S, R);
  rows[static_cast<int>(RowKind::kGrey32)] = NOLCNV_PACKED_FORMS(grey32_row, S, R);
  rows[static_cast<int>(RowKind::kPseudo24)] = NOLCNV_PACKED_FORMS(pseudo24_row, S, R);
  rows[static_cast<int>(RowKind::kPseudo32)] = NOLCNV_PACKED_FORMS(pseudo32_row, S, R);
}
#undef NOLCNV_PACKED_FORMS

}  // namespace

void init_packed_rows_avx512(PackedForms& forms) {
  if (!cpu_has_bmi2()) return;
  set_packing<Packing::kU8, Reader<4, Bytes8>>(forms);
  set_packing<Packing::kU16, Reader<8, Words16>>(forms);
  set_packing<Packing::kLsb10, Reader<5, Stream<10>>>(forms);
  set_packing<Packing::kLsb12, Reader<6, Stream<12>>>(forms);
}

}  // namespace nolcnv::frame
NOLCNV_TARGET_END()
