// Bit deposits and extracts in general registers (BMI2): a whole packed
// field layout rearranged in one step. Only for forms chosen where the CPU
// has BMI2 (isa.h, cpu_has_bmi2()).
#pragma once

#include <cstdint>

#include "simd/intrinsics.h"
#include "simd/target.h"

NOLCNV_TARGET_BEGIN(bmi2)
namespace nolcnv::simd::bmi2 {

// The low bits of v, lowest first, into the set bits of mask; 0 elsewhere.
NOLCNV_SIMD_INLINE uint64_t deposit_u64(uint64_t v, uint64_t mask) { return _pdep_u64(v, mask); }
// The bits of v under mask, lowest first, packed into the low bits.
NOLCNV_SIMD_INLINE uint64_t extract_u64(uint64_t v, uint64_t mask) { return _pext_u64(v, mask); }

}  // namespace nolcnv::simd::bmi2
NOLCNV_TARGET_END()
