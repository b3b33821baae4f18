// The AVX2 unpack steps: 16 samples a step (32 for bytes). Each 16-byte
// half of a vector loads its own whole groups, a byte shuffle lays out each
// sample's bytes as one 16-bit lane, and fixed shifts, blends and masks cut
// the lanes to their samples.
#include <cstddef>
#include <cstdint>

#include "frame/unpack.h"
#include "simd/avx2.h"

NOLCNV_TARGET_BEGIN(avx2)
namespace nolcnv::frame {
namespace {

using V128 = simd::avx2::V128;
using V256 = simd::avx2::V256;
using V = V256::V;

#include "frame/unpack_run.inc"

// Shuffle indices, the same for both halves.
alignas(16) constexpr uint8_t kLsb12Bytes[16] = {0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11};
alignas(16) constexpr uint8_t kLsb10Bytes[16] = {0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 6, 7, 7, 8, 8, 9};
// Even lanes: the low bits' byte, then the first sample's high byte; odd
// lanes: the low bits' byte, then the second sample's.
alignas(16) constexpr uint8_t kGevBytes[16] = {1, 0, 1, 2, 4, 3, 4, 5, 7, 6, 7, 8, 10, 9, 10, 11};
alignas(16) constexpr uint8_t kCsi12Bytes[16] = {2, 0, 2, 1, 5, 3, 5, 4, 8, 6, 8, 7, 11, 9, 11, 10};
alignas(16) constexpr uint8_t kCsi10Bytes[16] = {4, 0, 4, 1, 4, 2, 4, 3, 9, 5, 9, 6, 9, 7, 9, 8};

// Two halves of whole groups, `half` bytes apart, each laid out by idx.
inline V halves(const uint8_t* src, std::size_t half, V idx) {
  return V256::shuffle_u8(V256::combine(V128::load(src), V128::load(src + half)), idx);
}

// Lanes k shifted right by 2 * (k % 4) bits, by two blends of fixed shifts.
inline V shr_by_lane_quarter(V t) {
  const V t4 = V256::blend_u16<0xCC>(t, V256::shr_u16<4>(t));
  return V256::blend_u16<0xAA>(t4, V256::shr_u16<2>(t4));
}

struct U16Step {
  static constexpr std::size_t kSamples = 16, kLoadBytes = 32;
  V mask;
  explicit U16Step(uint16_t m) : mask(V256::set1_u16(m)) {}
  void run(const uint8_t* src, uint16_t* out) const {
    V256::store(out, V256::and_(V256::load(src), mask));
  }
};

struct U8Step {
  static constexpr std::size_t kSamples = 32, kLoadBytes = 32;
  explicit U8Step(uint16_t) {}
  void run(const uint8_t* src, uint16_t* out) const {
    const V b = V256::load(src);
    const V lo = V256::unpacklo_u8(b, V256::zero()), hi = V256::unpackhi_u8(b, V256::zero());
    // Within halves: lo holds bytes 0-7 and 16-23, hi bytes 8-15 and 24-31.
    V256::store(out, V256::combine(V256::lower(lo), V256::lower(hi)));
    V256::store(out + 16, V256::combine(V256::upper(lo), V256::upper(hi)));
  }
};

struct Lsb12Step {
  static constexpr std::size_t kSamples = 16, kLoadBytes = 28;
  V idx, low12;
  explicit Lsb12Step(uint16_t)
      : idx(V256::load_u8x16_each(kLsb12Bytes)), low12(V256::set1_u16(0x0FFF)) {}
  void run(const uint8_t* src, uint16_t* out) const {
    const V t = halves(src, 12, idx);
    V256::store(out, V256::blend_u16<0xAA>(V256::and_(t, low12), V256::shr_u16<4>(t)));
  }
};

struct Lsb10Step {
  static constexpr std::size_t kSamples = 16, kLoadBytes = 26;
  V idx, low10;
  explicit Lsb10Step(uint16_t)
      : idx(V256::load_u8x16_each(kLsb10Bytes)), low10(V256::set1_u16(0x03FF)) {}
  void run(const uint8_t* src, uint16_t* out) const {
    V256::store(out, V256::and_(shr_by_lane_quarter(halves(src, 10, idx)), low10));
  }
};

// Lanes of a low-bits byte and a high byte (GigE Vision and CSI-2 12-bit):
// even samples take the lane's high byte and its low nibble, odd ones its
// high byte and its high nibble.
struct Nibbles12 {
  V high, low;
  Nibbles12() : high(V256::set1_u32(0x0FFF0FF0)), low(V256::set1_u32(0x0000000F)) {}
  V operator()(V t) const {
    return V256::or_(V256::and_(V256::shr_u16<4>(t), high), V256::and_(t, low));
  }
};

template <const uint8_t (&kBytes)[16]>
struct High12Step {
  static constexpr std::size_t kSamples = 16, kLoadBytes = 28;
  V idx;
  Nibbles12 cut;
  explicit High12Step(uint16_t) : idx(V256::load_u8x16_each(kBytes)) {}
  void run(const uint8_t* src, uint16_t* out) const { V256::store(out, cut(halves(src, 12, idx))); }
};

struct Gev10Step {
  static constexpr std::size_t kSamples = 16, kLoadBytes = 28;
  V idx, high, low;
  explicit Gev10Step(uint16_t)
      : idx(V256::load_u8x16_each(kGevBytes)),
        high(V256::set1_u16(0x03FC)),
        low(V256::set1_u16(0x0003)) {}
  void run(const uint8_t* src, uint16_t* out) const {
    const V t = halves(src, 12, idx);
    // The second sample's low bits sit at bits 4-5 of the shared byte.
    const V lows = V256::blend_u16<0xAA>(t, V256::shr_u16<4>(t));
    V256::store(out, V256::or_(V256::and_(V256::shr_u16<6>(t), high), V256::and_(lows, low)));
  }
};

struct Csi10Step {
  static constexpr std::size_t kSamples = 16, kLoadBytes = 26;
  V idx, high, low;
  explicit Csi10Step(uint16_t)
      : idx(V256::load_u8x16_each(kCsi10Bytes)),
        high(V256::set1_u16(0x03FC)),
        low(V256::set1_u16(0x0003)) {}
  void run(const uint8_t* src, uint16_t* out) const {
    const V t = halves(src, 10, idx);
    V256::store(out, V256::or_(V256::and_(V256::shr_u16<6>(t), high),
                               V256::and_(shr_by_lane_quarter(t), low)));
  }
};

}  // namespace

void init_unpack_avx2(UnpackForms& f) {
  f.run[static_cast<int>(Packing::kU8)] = unpack_steps<Packing::kU8, U8Step>;
  f.run[static_cast<int>(Packing::kU16)] = unpack_steps<Packing::kU16, U16Step>;
  f.run[static_cast<int>(Packing::kLsb10)] = unpack_steps<Packing::kLsb10, Lsb10Step>;
  f.run[static_cast<int>(Packing::kLsb12)] = unpack_steps<Packing::kLsb12, Lsb12Step>;
  f.run[static_cast<int>(Packing::kGev10)] = unpack_steps<Packing::kGev10, Gev10Step>;
  f.run[static_cast<int>(Packing::kGev12)] = unpack_steps<Packing::kGev12, High12Step<kGevBytes>>;
  f.run[static_cast<int>(Packing::kCsi10)] = unpack_steps<Packing::kCsi10, Csi10Step>;
  f.run[static_cast<int>(Packing::kCsi12)] = unpack_steps<Packing::kCsi12, High12Step<kCsi12Bytes>>;
}

}  // namespace nolcnv::frame
NOLCNV_TARGET_END()
