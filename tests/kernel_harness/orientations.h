// The four orientations of the grey and pseudo-colour conversions by name,
// as the family table, the form tests and the benchmarks spell them.
#pragma once

#include <cstdint>

#include "nolcnv.h"

namespace nolcnv_test {

struct Orientation {
  const char* name;
  int32_t bits;  // CNV_FLIP / CNV_MIRROR
};
inline constexpr Orientation kOrientations[] = {
    {"normal", CNV_NORMAL},
    {"flip", CNV_FLIP},
    {"mirror", CNV_MIRROR},
    {"flip_mirror", CNV_FLIP | CNV_MIRROR},
};

}  // namespace nolcnv_test
