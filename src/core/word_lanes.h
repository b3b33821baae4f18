// Four 16-bit samples or indices read with one 64-bit load and taken out by
// shifts, now simd::lane16 and simd::avx2::lane16 of the vector vocabulary,
// under their old names for the families not yet written in it.
#pragma once

#include <cstdint>

#include "core/isa.h"
#include "simd/avx2.h"
#include "simd/sse2.h"

namespace nolcnv {

using simd::lane16;

template <int k>
NOLCNV_TARGET_AVX2 inline uint64_t lane16_avx2(uint64_t w) {
  return simd::avx2::lane16<k>(w);
}

}  // namespace nolcnv
