// The packed-row forms for AVX-512 with BMI2: the insert forms of
// render/insert_rows.h on 32-byte vectors, each block's sixteen samples read
// from the frame's bytes four at a time. Four samples of every packing lie
// in 5 to 8 whole bytes, one 64-bit load, and each sample is then one
// bit-field extract (or, where its bits are not one run, one bit extract)
// of that word, as the 16-bit forms read a word's lanes: a GigE Vision or
// CSI-2 sample read so has its high byte lowest and goes through the call's
// rotated tables (packed_rows.h). Masked words and bytes are laid out as
// four 16-bit lanes first. A block's last four samples are loaded from the
// 8 bytes that end the block, so no byte after it is read.
//
// Measured on this set's machine (one thread, 512x512 Mono12p frame, in the
// caches, against the 16-bit call on its words): 1.10-1.16 of its time, where
// the bit stream laid out as 16-bit lanes first took 1.21-1.31 and rows
// unpacked into scratch 1.34-1.40. The GigE Vision and CSI-2 packings laid
// out as lanes by bit extracts and deposits took 1.2-1.8 at 2048x2048 and
// 4096x4096, more than through scratch (1.1-1.5).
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
using simd::bmi2::extract_u64;
using Quads = uint64_t[kFastBlock / 4];

// The same 16 bits in each of four 16-bit lanes.
constexpr uint64_t lanes(uint64_t bits) { return bits * uint64_t{0x0001000100010001}; }

// How sample k (0 to 3) of four is read from the word of their bytes (the
// first byte lowest): kBits wide; rotated<k>, whether it is read in the
// rotated order.
//
// Containers: laid out as four 16-bit lanes, each a sample.
struct Lanes16 {
  static constexpr int kBits = 16;
  template <int k>
  static constexpr bool rotated = false;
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

// The other packings read the bytes as they are: sample k is the run of
// kBits bits at kBits * k, or for groups of two samples in kGroupBits bits
// (where not 0) at kGroupBits * (k / 2) + kBits * (k % 2); or, where its mask
// is not 0, the bits under it (kMask0 and kMask1 for the first group's two
// samples, the second group's 24 bits above them).
template <int kSampleBits, bool kRotatedEven, bool kRotatedOdd, int kGroupBits = 0,
          uint64_t kMask0 = 0, uint64_t kMask1 = 0>
struct Fields {
  static constexpr int kBits = kSampleBits;
  explicit Fields(uint16_t) {}
  uint64_t operator()(uint64_t x) const { return x; }
  template <int k>
  static constexpr bool rotated = k % 2 ? kRotatedOdd : kRotatedEven;
  template <int k>
  [[gnu::always_inline]] static uint64_t sample(uint64_t w) {
    constexpr uint64_t kMask = (k % 2 ? kMask1 : kMask0) << (k / 2 * 24);
    constexpr int kStart = kGroupBits ? kGroupBits * (k / 2) + kBits * (k % 2) : kBits * k;
    if constexpr (kMask != 0)
      return extract_u64(w, kMask);
    else if constexpr (kStart == 0)
      return w & ((uint64_t{1} << kBits) - 1);
    else
      return simd::avx2::bits_u64(w, kStart, kBits);
  }
};
// GenICam "p": an LSB-first bit stream.
template <int kBits>
using Stream = Fields<kBits, false, false>;
// GigE Vision: the first sample of a group is its high byte, then its low
// bits (rotated); the second its low bits, then its high byte.
using Gev12 = Fields<12, true, false>;
using Gev10 = Fields<10, true, false, 24, 0, 0x00FF3000>;
// CSI-2 RAW12: each sample's high byte and the nibble of the third byte.
using Csi12 = Fields<12, true, true, 24, 0x0F00FF, 0xF0FF00>;

// CSI-2 RAW10: one group, four high bytes and a byte of their low bits.
struct Csi10 {
  static constexpr int kBits = 10;
  explicit Csi10(uint16_t) {}
  uint64_t operator()(uint64_t x) const { return x; }
  template <int k>
  static constexpr bool rotated = true;
  template <int k>
  [[gnu::always_inline]] static uint64_t sample(uint64_t w) {
    return extract_u64(w, uint64_t{0xFF} << (8 * k) | uint64_t{3} << (32 + 2 * k));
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
  static constexpr bool rotated = Lay::template rotated<static_cast<int>(i % 4)>;
  template <std::size_t i>
  [[gnu::always_inline]] static uint64_t sample(const Quads& q) {
    return Lay::template sample<static_cast<int>(i % 4)>(q[i / 4]);
  }
};

// A call's tables: in sample order, and in the rotated order.
template <class T>
struct Pair {
  const T* plain;
  const T* rotated;
  template <class R, std::size_t i>
  [[gnu::always_inline]] T at(const Quads& q) const {
    return (R::template rotated<i> ? rotated : plain)[R::template sample<i>(q)];
  }
};

template <bool kMirror, std::size_t kBlockBytes>
inline uint8_t* block_out(uint8_t* dst, std::size_t b) {
  return kMirror ? dst - (b + 1) * kBlockBytes : dst + b * kBlockBytes;
}

// Lane `lane` of a block's table bytes; reversed, of sample 15 - lane.
template <class R, bool kReversed, std::size_t lane>
[[gnu::always_inline]] inline uint8_t table_byte(const Pair<uint8_t>& t, const Quads& q) {
  return t.template at<R, kReversed ? kFastBlock - 1 - lane : lane>(q);
}

template <class R, class H, bool kReversed, std::size_t... j>
[[gnu::always_inline]] inline typename H::V inserted(const Pair<uint8_t>& t, const Quads& q,
                                                     std::index_sequence<j...>) {
  typename H::V v = H::from_u32(table_byte<R, kReversed, 0>(t, q));
  ((v = H::template insert_u8<j + 1>(v, table_byte<R, kReversed, j + 1>(t, q))), ...);
  return v;
}
template <class R, class H>
[[gnu::always_inline]] inline typename H::V inserted(const Pair<uint8_t>& t, const Quads& q) {
  return inserted<R, H, false>(t, q, std::make_index_sequence<kFastBlock - 1>{});
}

// Two table bytes into the low two bytes of r, a byte load each: see
// simd/byte_insert.h for the constraints. The first pair clears the rest of
// r, so that no block waits on the one before it.
template <bool kFirst>
[[gnu::always_inline]] inline void join_pair(uint64_t& r, const uint8_t* ta, uint64_t a,
                                             const uint8_t* tb, uint64_t b) {
  if constexpr (kFirst)
    asm("movzbl (%[ta],%[a]), %k[r]\n\t"
        "movb (%[tb],%[b]), %h[r]"
        : [r] "=&Q"(r)
        : [ta] "R"(ta), [a] "R"(a), [tb] "R"(tb), [b] "R"(b)
        : "memory");
  else
    asm("shlq $16, %[r]\n\t"
        "movb (%[ta],%[a]), %b[r]\n\t"
        "movb (%[tb],%[b]), %h[r]"
        : [r] "+Q"(r)
        : [ta] "R"(ta), [a] "R"(a), [tb] "R"(tb), [b] "R"(b)
        : "memory");
}

template <class R, std::size_t i>
[[gnu::always_inline]] inline const uint8_t* table_of(const Pair<uint8_t>& t) {
  return R::template rotated<i> ? t.rotated : t.plain;
}

// The table bytes of samples first to first + 7, the first lowest.
template <class R, std::size_t first>
[[gnu::always_inline]] inline uint64_t joined8(const Pair<uint8_t>& t, const Quads& q) {
  uint64_t r;
  const auto pair = [&](auto kFirst, auto a) {
    constexpr std::size_t i = decltype(a)::value;
    join_pair<decltype(kFirst)::value>(r, table_of<R, i>(t), R::template sample<i>(q),
                                       table_of<R, i + 1>(t), R::template sample<i + 1>(q));
  };
  pair(std::true_type{}, std::integral_constant<std::size_t, first + 6>{});
  pair(std::false_type{}, std::integral_constant<std::size_t, first + 4>{});
  pair(std::false_type{}, std::integral_constant<std::size_t, first + 2>{});
  pair(std::false_type{}, std::integral_constant<std::size_t, first>{});
  return r;
}

// As insert_rows' split16: the first eight bytes joined in a general
// register, the other eight inserted, so that the two halves take
// different ports (1.15 of the 16-bit call's time where sixteen inserts
// took 1.20, one thread, a 512x512 frame in the caches).
template <class R, class H, bool kReversed, std::size_t... j>
[[gnu::always_inline]] inline typename H::V split(const Pair<uint8_t>& t, const Quads& q,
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
                                const PackedArgs& a) {
  using H = typename S::Half;
  const R reader(a.mask);
  const Pair<uint8_t> t{a.fast.table, a.rotated_table};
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
                                 const PackedArgs& a) {
  using H = typename S::Half;
  using insert_rows::kSpread;
  const R reader(a.mask);
  const Pair<uint8_t> t{a.fast.table, a.rotated_table};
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
                                 const PackedArgs& a) {
  using H = typename S::Half;
  using insert_rows::kSpread;
  using insert_rows::store32;
  const R reader(a.mask);
  const Pair<uint8_t> t{a.fast.table, a.rotated_table};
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
  Pair<uint8_t> table;
  const uint32_t* palette;
  template <std::size_t i>
  [[gnu::always_inline]] uint32_t word(const Quads& q) const {
    return palette[table.template at<R, i>(q)];
  }
};
template <class R>
struct ColourTable {
  Pair<uint32_t> colours;
  uint32_t bits;
  template <std::size_t i>
  [[gnu::always_inline]] uint32_t word(const Quads& q) const {
    if constexpr (R::kLanes)
      return colours.plain[simd::avx2::bits_u64(q[i / 4], 16 * (i % 4), bits)];
    else
      return colours.template at<R, i>(q);
  }
};

template <class R>
constexpr bool kAnyRotated = R::template rotated<0> || R::template rotated<1>;

// As insert_rows' pseudo_blocks: through the call's colour table where it
// has one, a row with a sample beyond it written again the other way. The
// other packings' samples all fit a table of 2^bits entries, which the
// call's tables have.
template <class R, bool kMirror, std::size_t kBlockBytes, class Block>
[[gnu::always_inline]] inline void pseudo_blocks(const uint8_t* src, uint8_t* dst, std::size_t n,
                                                 const PackedArgs& a, Block block) {
  const R reader(a.mask);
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
  const FastArgs& f = a.fast;
  const ToneAndPalette<R> tone{{f.table, a.rotated_table}, f.palette};
  const bool table = R::kLanes ? f.colours != nullptr
                     : kAnyRotated<R> ? a.rotated_colours != nullptr
                                      : f.colours && f.colour_entries >= uint32_t{1} << R::kBits;
  if (!table) {
    each(tone);
    return;
  }
  const uint64_t keep = lanes(f.colour_entries - 1);
  const auto bits = static_cast<uint32_t>(__builtin_ctz(f.colour_entries));
  if ((each(ColourTable<R>{{f.colours, a.rotated_colours}, bits}) & ~keep) != 0) each(tone);
}

template <class S, class R, bool kMirror, bool kStream>
[[gnu::flatten]] void pseudo32_row(const uint8_t* src, uint8_t* dst, std::size_t n,
                                   const PackedArgs& a) {
  using H = typename S::Half;
  pseudo_blocks<R, kMirror, 4 * kFastBlock>(
      src, dst, n, a, [](const auto& colour, const Quads& q, uint8_t* d) {
        insert_rows::pseudo32_block<H, kMirror, kStream>(colour, q, d);
      });
}

template <class S, class R, bool kMirror, bool kStream>
[[gnu::flatten]] void pseudo24_row(const uint8_t* src, uint8_t* dst, std::size_t n,
                                   const PackedArgs& a) {
  using H = typename S::Half;
  const insert_rows::Pack24<H> masks;
  pseudo_blocks<R, kMirror, 3 * kFastBlock>(
      src, dst, n, a, [&masks](const auto& colour, const Quads& q, uint8_t* d) {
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
  static_assert(kAnyRotated<R> == reads_rotated(kP));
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
  set_packing<Packing::kGev10, Reader<6, Gev10>>(forms);
  set_packing<Packing::kGev12, Reader<6, Gev12>>(forms);
  set_packing<Packing::kCsi10, Reader<5, Csi10>>(forms);
  set_packing<Packing::kCsi12, Reader<6, Csi12>>(forms);
}

}  // namespace nolcnv::frame
NOLCNV_TARGET_END()
