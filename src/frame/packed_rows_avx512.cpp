// The packed-row forms for AVX-512 with BMI2 (packed_rows.inc on 32-byte
// vectors, the 8-bit grey rows with half of each block's bytes joined in a
// general register, as the 16-bit forms of this set): every packing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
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

#include "frame/packed_rows.inc"

// Bytes, laid out as 16-bit lanes.
struct Bytes8 : Lanes16 {
  explicit Bytes8(uint16_t) {}
  uint64_t operator()(uint64_t x) const { return deposit_u64(x, lanes(0x00FF)); }
};
// GigE Vision 10-bit: as the 12-bit, the second sample's low bits and
// high byte two runs.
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

}  // namespace

void init_packed_rows_avx512(PackedForms& forms) {
  if (!cpu_has_bmi2()) return;
  using S = simd::avx512::V256;
  set_packing<S, true, Packing::kU8, Reader<4, Bytes8>>(forms);
  set_packing<S, true, Packing::kU16, Reader<8, Words16>>(forms);
  set_packing<S, true, Packing::kLsb10, Reader<5, Stream<10>>>(forms);
  set_packing<S, true, Packing::kLsb12, Reader<6, Stream<12>>>(forms);
  set_packing<S, true, Packing::kGev10, Reader<6, Gev10>>(forms);
  set_packing<S, true, Packing::kGev12, Reader<6, Gev12>>(forms);
  set_packing<S, true, Packing::kCsi10, Reader<5, Csi10>>(forms);
  set_packing<S, true, Packing::kCsi12, Reader<6, Csi12>>(forms);
}

}  // namespace nolcnv::frame
NOLCNV_TARGET_END()
