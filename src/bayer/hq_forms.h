// The gradient-corrected demosaic's kernel table. A kernel writes output
// rows [first_row, first_row + row_count) of the whole image at output
// (byte pointers: the entry point's output needs no alignment); the caller
// has checked the sizes, the pattern and the range.
#pragma once

#include <cstdint>

#include "core/kernel_table.h"
#include "nolcnv.h"

namespace nolcnv {

using HqKernel = void (*)(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                          const cnv_colorlut* colorlut, int pattern, int32_t first_row,
                          int32_t row_count);

struct HqForms {
  HqKernel bgr24, rgb32;
};

const KernelTable<HqForms>& hq_table();

// One init per set, each in its form's file: hq_plain.cpp (the reference),
// hq_sse2.cpp, hq_avx2.cpp, hq_avx512.cpp.
void init_hq_scalar(HqForms& f);
void init_hq_sse2(HqForms& f);
void init_hq_avx2(HqForms& f);
void init_hq_avx512(HqForms& f);

}  // namespace nolcnv
