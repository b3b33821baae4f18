// Four 16-bit samples or indices read with one 64-bit load and taken out by
// shifts: where each value is a load of its own, the loads, not the table
// reads they feed, bound the fast rows.
#pragma once

#include <cstdint>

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

}  // namespace nolcnv
