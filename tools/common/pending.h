// The conversions land in the library one family at a time. Until a family
// has landed, its names are weak references here, so the tools link and
// report the family's modes as unavailable instead of failing to build.
#pragma once

#include "nolcnv.h"

#pragma weak nolcnv_conv_buf_12to8
#pragma weak nolcnv_conv_buf_12to24
#pragma weak nolcnv_conv_buf_12to32
#pragma weak nolcnv_conv_buf_12topseudo
#pragma weak nolcnv_load_pseudo_lut_
#pragma weak nolcnv_conv_buf_12tocol
#pragma weak nolcnv_whitebalance

namespace nolcnv_tools {
template <typename F>
bool linked(F* function) {
  return function != nullptr;
}
}  // namespace nolcnv_tools
