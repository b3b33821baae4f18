// The AVX-512 unpack steps, where the CPU has VBMI: 32 samples a step. One
// byte permute across the whole vector lays out each sample's bytes as a
// 16-bit lane (a step's groups span up to 48 bytes, beyond one 16-byte
// block), then masked blends of fixed shifts and masks cut the lanes to
// their samples, as the AVX2 steps do. The containers keep their AVX2
// steps, which the memory bounds.
#include <cstddef>
#include <cstdint>

#include "core/isa.h"
#include "frame/unpack.h"
#include "simd/avx512_vbmi.h"

NOLCNV_TARGET_BEGIN(avx512vbmi)
namespace nolcnv::frame {
namespace {

using V512 = simd::avx512vbmi::V512;
using V = V512::V;
using M16 = V512::M16;

#include "frame/unpack_run.inc"

constexpr M16 kOdd = 0xAAAAAAAAu;    // lanes 1, 3, 5, ...
constexpr M16 kUpper = 0xCCCCCCCCu;  // lanes 2 and 3 of every four

// Byte permutes: lane k of a step takes bytes idx[2k] and idx[2k + 1].
struct Bytes {
  alignas(64) uint8_t idx[64];
};

// Three-byte groups: even lanes take (a, b) of group j, odd ones (c, d),
// offsets within the group.
constexpr Bytes triples(int a, int b, int c, int d) {
  Bytes t{};
  for (int j = 0; j < 16; ++j) {
    t.idx[4 * j + 0] = static_cast<uint8_t>(3 * j + a);
    t.idx[4 * j + 1] = static_cast<uint8_t>(3 * j + b);
    t.idx[4 * j + 2] = static_cast<uint8_t>(3 * j + c);
    t.idx[4 * j + 3] = static_cast<uint8_t>(3 * j + d);
  }
  return t;
}

constexpr Bytes lsb10_bytes() {
  Bytes t{};
  for (int k = 0; k < 32; ++k) {
    const int byte = k / 4 * 5 + (10 * (k % 4)) / 8;
    t.idx[2 * k] = static_cast<uint8_t>(byte);
    t.idx[2 * k + 1] = static_cast<uint8_t>(byte + 1);
  }
  return t;
}

constexpr Bytes csi10_bytes() {
  Bytes t{};
  for (int k = 0; k < 32; ++k) {
    t.idx[2 * k] = static_cast<uint8_t>(k / 4 * 5 + 4);
    t.idx[2 * k + 1] = static_cast<uint8_t>(k / 4 * 5 + k % 4);
  }
  return t;
}

constexpr Bytes kLsb12Bytes = triples(0, 1, 1, 2);
constexpr Bytes kGevBytes = triples(1, 0, 1, 2);
constexpr Bytes kCsi12Bytes = triples(2, 0, 2, 1);
constexpr Bytes kLsb10Bytes = lsb10_bytes();
constexpr Bytes kCsi10Bytes = csi10_bytes();

inline V laid_out(const uint8_t* src, V idx) { return V512::permute_u8(V512::load(src), idx); }

// Lanes k shifted right by 2 * (k % 4) bits.
inline V shr_by_lane_quarter(V t) {
  const V t4 = V512::mask_blend_u16(kUpper, t, V512::shr_u16<4>(t));
  return V512::mask_blend_u16(kOdd, t4, V512::shr_u16<2>(t4));
}

struct Lsb12Step {
  static constexpr std::size_t kSamples = 32, kLoadBytes = 64;
  V idx, low12;
  explicit Lsb12Step(uint16_t) : idx(V512::load(kLsb12Bytes.idx)), low12(V512::set1_u16(0x0FFF)) {}
  void run(const uint8_t* src, uint16_t* out) const {
    const V t = laid_out(src, idx);
    V512::store(out, V512::mask_blend_u16(kOdd, V512::and_(t, low12), V512::shr_u16<4>(t)));
  }
};

struct Lsb10Step {
  static constexpr std::size_t kSamples = 32, kLoadBytes = 64;
  V idx, low10;
  explicit Lsb10Step(uint16_t) : idx(V512::load(kLsb10Bytes.idx)), low10(V512::set1_u16(0x03FF)) {}
  void run(const uint8_t* src, uint16_t* out) const {
    V512::store(out, V512::and_(shr_by_lane_quarter(laid_out(src, idx)), low10));
  }
};

// Lanes of a low-bits byte and a high byte (12-bit GigE Vision and CSI-2).
template <const Bytes& kBytes>
struct High12Step {
  static constexpr std::size_t kSamples = 32, kLoadBytes = 64;
  V idx, high, low;
  explicit High12Step(uint16_t)
      : idx(V512::load(kBytes.idx)),
        high(V512::set1_u32(0x0FFF0FF0)),
        low(V512::set1_u32(0x0000000F)) {}
  void run(const uint8_t* src, uint16_t* out) const {
    const V t = laid_out(src, idx);
    V512::store(out, V512::or_(V512::and_(V512::shr_u16<4>(t), high), V512::and_(t, low)));
  }
};

struct Gev10Step {
  static constexpr std::size_t kSamples = 32, kLoadBytes = 64;
  V idx, high, low;
  explicit Gev10Step(uint16_t)
      : idx(V512::load(kGevBytes.idx)), high(V512::set1_u16(0x03FC)), low(V512::set1_u16(3)) {}
  void run(const uint8_t* src, uint16_t* out) const {
    const V t = laid_out(src, idx);
    const V lows = V512::mask_blend_u16(kOdd, t, V512::shr_u16<4>(t));
    V512::store(out, V512::or_(V512::and_(V512::shr_u16<6>(t), high), V512::and_(lows, low)));
  }
};

struct Csi10Step {
  static constexpr std::size_t kSamples = 32, kLoadBytes = 64;
  V idx, high, low;
  explicit Csi10Step(uint16_t)
      : idx(V512::load(kCsi10Bytes.idx)), high(V512::set1_u16(0x03FC)), low(V512::set1_u16(3)) {}
  void run(const uint8_t* src, uint16_t* out) const {
    const V t = laid_out(src, idx);
    V512::store(out, V512::or_(V512::and_(V512::shr_u16<6>(t), high),
                               V512::and_(shr_by_lane_quarter(t), low)));
  }
};

}  // namespace

void init_unpack_avx512(UnpackForms& f) {
  if (!cpu_has_vbmi()) return;
  f.run[static_cast<int>(Packing::kLsb10)] = unpack_steps<Packing::kLsb10, Lsb10Step>;
  f.run[static_cast<int>(Packing::kLsb12)] = unpack_steps<Packing::kLsb12, Lsb12Step>;
  f.run[static_cast<int>(Packing::kGev10)] = unpack_steps<Packing::kGev10, Gev10Step>;
  f.run[static_cast<int>(Packing::kGev12)] = unpack_steps<Packing::kGev12, High12Step<kGevBytes>>;
  f.run[static_cast<int>(Packing::kCsi10)] = unpack_steps<Packing::kCsi10, Csi10Step>;
  f.run[static_cast<int>(Packing::kCsi12)] = unpack_steps<Packing::kCsi12, High12Step<kCsi12Bytes>>;
}

}  // namespace nolcnv::frame
NOLCNV_TARGET_END()
