// The AVX-512 vocabulary with VBMI: byte permutes across a whole vector,
// which make a table of 64 (one vector) or 128 bytes (two) a single step.
// Only for forms chosen where the CPU has VBMI (isa.h, has_vbmi()).
#pragma once

#include "simd/intrinsics.h"

#include "simd/avx512.h"
#include "simd/target.h"

NOLCNV_TARGET_BEGIN(avx512vbmi)
namespace nolcnv::simd::avx512vbmi {

struct V128 : avx512::V128 {
  // Byte k is v's byte idx[k] & 15.
  NOLCNV_SIMD_INLINE static V permute_u8(V v, V idx) { return _mm_permutexvar_epi8(idx, v); }
};

struct V256 : avx512::V256 {
  NOLCNV_SIMD_INLINE static V permute_u8(V v, V idx) { return _mm256_permutexvar_epi8(idx, v); }
};

struct V512 : avx512::V512 {
  // Byte k is v's byte idx[k] & 63.
  NOLCNV_SIMD_INLINE static V permute_u8(V v, V idx) { return _mm512_permutexvar_epi8(idx, v); }
  // Byte k is byte idx[k] & 127 of the 128 bytes lo, hi (lo first).
  NOLCNV_SIMD_INLINE static V permute2_u8(V lo, V idx, V hi) {
    return _mm512_permutex2var_epi8(lo, idx, hi);
  }
};

}  // namespace nolcnv::simd::avx512vbmi
NOLCNV_TARGET_END()
