// Four 16-bit samples or indices read with one 64-bit load and taken out by
// shifts: where each value is a load of its own, the loads, not the table
// reads they feed, bound the fast rows.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "core/isa.h"

namespace nolcnv {

// Lane k (0 to 3) of w, the first in the low bits, each by its shortest
// form: a 32-bit shift clears the bits above.
template <int k>
inline uint32_t lane16(uint64_t w) {
  static_assert(k >= 0 && k < 4);
  if constexpr (k == 0)
    return static_cast<uint16_t>(w);
  else if constexpr (k == 1)
    return static_cast<uint32_t>(w) >> 16;
  else if constexpr (k == 2)
    return static_cast<uint16_t>(w >> 32);
  else
    return static_cast<uint32_t>(w >> 48);
}

// The same for the AVX2 forms: the middle lanes by one bit-field extract
// each, where a copy and one or two shifts take more (the rows that read
// their samples this way ran up to 10 % faster).
template <int k>
NOLCNV_TARGET_AVX2 inline uint64_t lane16_avx2(uint64_t w) {
  if constexpr (k == 1 || k == 2)
    return _bextr_u64(w, 16 * k, 16);
  else
    return lane16<k>(w);
}

}  // namespace nolcnv
