// The packed-row forms for AVX2 (packed_rows.inc on 32-byte vectors, as the
// 16-bit forms of this set): the packings whose samples are bit-field runs
// (BMI1): words, the GenICam bit streams and GigE Vision 12-bit. The others
// need BMI2's bit extracts and deposits, which some AVX2 CPUs run slowly.
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "frame/packed_rows.h"
#include "render/fast_row_steps.h"
#include "render/render_forms.h"
#include "simd/avx2.h"
#include "simd/bmi2.h"
#include "simd/target.h"

NOLCNV_TARGET_BEGIN(avx2)
#include "render/insert_rows.h"

namespace nolcnv::frame {
namespace {

using simd::load_u64;
using simd::bmi2::deposit_u64;
using simd::bmi2::extract_u64;
using Quads = uint64_t[kFastBlock / 4];

#include "frame/packed_rows.inc"

}  // namespace

void init_packed_rows_avx2(PackedForms& forms) {
  using S = simd::avx2::V256;
  set_packing<S, false, Packing::kU16, Reader<8, Words16>>(forms);
  set_packing<S, false, Packing::kLsb10, Reader<5, Stream<10>>>(forms);
  set_packing<S, false, Packing::kLsb12, Reader<6, Stream<12>>>(forms);
  set_packing<S, false, Packing::kGev12, Reader<6, Gev12>>(forms);
}

}  // namespace nolcnv::frame
NOLCNV_TARGET_END()
