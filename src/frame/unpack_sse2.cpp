// The SSE2 unpack steps: 8 samples a step (16 for bytes). SSE2 has no byte
// shuffle, so each step first moves every group into a lane of its own (a
// 32-bit lane for three-byte groups, a 64-bit one for five-byte groups) by
// whole-vector byte shifts and masks, then cuts each lane into its samples
// with fixed shifts and masks.
#include <cstddef>
#include <cstdint>

#include "frame/unpack.h"
#include "simd/sse2.h"

NOLCNV_TARGET_BEGIN(sse2)
namespace nolcnv::frame {
namespace {

using V128 = simd::sse2::V128;
using V = V128::V;

#include "frame/unpack_run.inc"

// Groups 0-3 of three bytes, each in the low 24 bits of a 32-bit lane.
struct Triples {
  V lane[4];
  Triples() {
    lane[0] = V128::from_u32(0x00FFFFFF);
    lane[1] = V128::shl_bytes<4>(lane[0]);
    lane[2] = V128::shl_bytes<8>(lane[0]);
    lane[3] = V128::shl_bytes<12>(lane[0]);
  }
  V operator()(const uint8_t* src) const {
    const V x = V128::load(src);
    // Lane j wants bytes 3j to 3j + 2: x moved up by j bytes has them there.
    const V r0 = V128::and_(x, lane[0]);
    const V r1 = V128::and_(V128::shl_bytes<1>(x), lane[1]);
    const V r2 = V128::and_(V128::shl_bytes<2>(x), lane[2]);
    const V r3 = V128::and_(V128::shl_bytes<3>(x), lane[3]);
    return V128::or_(V128::or_(r0, r1), V128::or_(r2, r3));
  }
};

// Groups 0-1 of five bytes, each in the low 40 bits of a 64-bit lane.
struct Quintuples {
  V group0, group1;
  Quintuples()
      : group0(V128::from_u64(0xFFFFFFFFFFull)),
        group1(V128::shl_bytes<8>(V128::from_u64(0xFFFFFFFFFFull))) {}
  V operator()(const uint8_t* src) const {
    const V x = V128::load(src);
    return V128::or_(V128::and_(x, group0), V128::and_(V128::shl_bytes<3>(x), group1));
  }
};

struct U16Step {
  static constexpr std::size_t kSamples = 8, kLoadBytes = 16;
  V mask;
  explicit U16Step(uint16_t m) : mask(V128::set1_u16(m)) {}
  void run(const uint8_t* src, uint16_t* out) const {
    V128::store(out, V128::and_(V128::load(src), mask));
  }
};

struct U8Step {
  static constexpr std::size_t kSamples = 16, kLoadBytes = 16;
  explicit U8Step(uint16_t) {}
  void run(const uint8_t* src, uint16_t* out) const {
    const V b = V128::load(src);
    V128::store(out, V128::unpacklo_u8(b, V128::zero()));
    V128::store(out + 8, V128::unpackhi_u8(b, V128::zero()));
  }
};

inline V mask32(uint32_t m) { return V128::set1_u32(m); }
inline V mask64(uint64_t m) { return V128::set1_u64(m); }

// Lane c = s0 | s1 << 12: s0 stays, s1 moves to bit 16.
struct Lsb12Step {
  static constexpr std::size_t kSamples = 8, kLoadBytes = 16;
  Triples triples;
  V first, second;
  explicit Lsb12Step(uint16_t) : first(mask32(0x00000FFF)), second(mask32(0x0FFF0000)) {}
  void run(const uint8_t* src, uint16_t* out) const {
    const V c = triples(src);
    V128::store(out, V128::or_(V128::and_(c, first), V128::and_(V128::shl_u32<4>(c), second)));
  }
};

// Lane c = b0 | b1 << 8 | b2 << 16, b0 and b2 the high bytes.
struct Gev12Step {
  static constexpr std::size_t kSamples = 8, kLoadBytes = 16;
  Triples triples;
  V highs, low;
  explicit Gev12Step(uint16_t) : highs(mask32(0x00FFF0FF)), low(mask32(0x0000000F)) {}
  void run(const uint8_t* src, uint16_t* out) const {
    const V c = triples(src);
    V128::store(out, V128::or_(V128::shl_u32<4>(V128::and_(c, highs)),
                               V128::and_(V128::shr_u32<8>(c), low)));
  }
};

struct Gev10Step {
  static constexpr std::size_t kSamples = 8, kLoadBytes = 16;
  Triples triples;
  V highs, low0, low1;
  explicit Gev10Step(uint16_t)
      : highs(mask32(0x00FF00FF)), low0(mask32(0x00000003)), low1(mask32(0x00003000)) {}
  void run(const uint8_t* src, uint16_t* out) const {
    const V c = triples(src);
    const V h = V128::shl_u32<2>(V128::and_(c, highs));
    const V l =
        V128::or_(V128::and_(V128::shr_u32<8>(c), low0), V128::shl_u32<4>(V128::and_(c, low1)));
    V128::store(out, V128::or_(h, l));
  }
};

// Lane c = h0 | h1 << 8 | l << 16.
struct Csi12Step {
  static constexpr std::size_t kSamples = 8, kLoadBytes = 16;
  Triples triples;
  V h0, h1, l0, l1;
  explicit Csi12Step(uint16_t)
      : h0(mask32(0x000000FF)),
        h1(mask32(0x0000FF00)),
        l0(mask32(0x0000000F)),
        l1(mask32(0x00F00000)) {}
  void run(const uint8_t* src, uint16_t* out) const {
    const V c = triples(src);
    const V first =
        V128::or_(V128::shl_u32<4>(V128::and_(c, h0)), V128::and_(V128::shr_u32<16>(c), l0));
    const V second =
        V128::or_(V128::shl_u32<12>(V128::and_(c, h1)), V128::shr_u32<4>(V128::and_(c, l1)));
    V128::store(out, V128::or_(first, second));
  }
};

// Lane c = s0 | s1 << 10 | s2 << 20 | s3 << 30: sample k moves to bit 16k.
struct Lsb10Step {
  static constexpr std::size_t kSamples = 8, kLoadBytes = 16;
  Quintuples groups;
  V m0, m1, m2, m3;
  explicit Lsb10Step(uint16_t)
      : m0(mask64(0x3FFull)),
        m1(mask64(0x3FFull << 16)),
        m2(mask64(0x3FFull << 32)),
        m3(mask64(0x3FFull << 48)) {}
  void run(const uint8_t* src, uint16_t* out) const {
    const V c = groups(src);
    const V a = V128::or_(V128::and_(c, m0), V128::and_(V128::shl_u64<6>(c), m1));
    const V b =
        V128::or_(V128::and_(V128::shl_u64<12>(c), m2), V128::and_(V128::shl_u64<18>(c), m3));
    V128::store(out, V128::or_(a, b));
  }
};

// Lane c = h0 | h1 << 8 | h2 << 16 | h3 << 24 | l << 32.
struct Csi10Step {
  static constexpr std::size_t kSamples = 8, kLoadBytes = 16;
  Quintuples groups;
  V m0, m1, m2, m3;
  explicit Csi10Step(uint16_t)
      : m0(mask64(0x3ull)),
        m1(mask64(0x3ull << 16)),
        m2(mask64(0x3ull << 32)),
        m3(mask64(0x3ull << 48)) {}
  void run(const uint8_t* src, uint16_t* out) const {
    const V c = groups(src);
    // The high bytes as 16-bit lanes: group 0's from the low half, group 1's
    // from the high one.
    const V z = V128::zero();
    const V highs = V128::unpacklo_u64(V128::unpacklo_u8(c, z), V128::unpackhi_u8(c, z));
    // Bits 2k and 2k + 1 of the low-bits byte to bit 16k.
    const V l = V128::shr_u64<32>(c);
    const V lows = V128::or_(
        V128::or_(V128::and_(l, m0), V128::and_(V128::shl_u64<14>(l), m1)),
        V128::or_(V128::and_(V128::shl_u64<28>(l), m2), V128::and_(V128::shl_u64<42>(l), m3)));
    V128::store(out, V128::or_(V128::shl_u16<2>(highs), lows));
  }
};

}  // namespace

void init_unpack_sse2(UnpackForms& f) {
  f.run[static_cast<int>(Packing::kU8)] = unpack_steps<Packing::kU8, U8Step>;
  f.run[static_cast<int>(Packing::kU16)] = unpack_steps<Packing::kU16, U16Step>;
  f.run[static_cast<int>(Packing::kLsb10)] = unpack_steps<Packing::kLsb10, Lsb10Step>;
  f.run[static_cast<int>(Packing::kLsb12)] = unpack_steps<Packing::kLsb12, Lsb12Step>;
  f.run[static_cast<int>(Packing::kGev10)] = unpack_steps<Packing::kGev10, Gev10Step>;
  f.run[static_cast<int>(Packing::kGev12)] = unpack_steps<Packing::kGev12, Gev12Step>;
  f.run[static_cast<int>(Packing::kCsi10)] = unpack_steps<Packing::kCsi10, Csi10Step>;
  f.run[static_cast<int>(Packing::kCsi12)] = unpack_steps<Packing::kCsi12, Csi12Step>;
}

}  // namespace nolcnv::frame
NOLCNV_TARGET_END()
