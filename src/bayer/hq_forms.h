// The gradient-corrected demosaic's kernel table. Its kernels have the
// bilinear kernels' shape (bayer_forms.h): the frame read in any phase in
// place through the exchange (hq::exchange_of a pattern), the rows of a range
// of whole row pairs written into the whole image through byte pointers,
// and nothing written for sizes they cannot process.
#pragma once

#include "bayer/bayer_forms.h"
#include "core/kernel_table.h"

namespace nolcnv {

struct HqForms {
  BayerKernel hq24, hq32;
};

const KernelTable<HqForms>& hq_table();

// One init per set, each in its form's file: hq_plain.cpp (the reference),
// hq_sse2.cpp, hq_avx2.cpp, hq_avx512.cpp.
void init_hq_scalar(HqForms& f);
void init_hq_sse2(HqForms& f);
void init_hq_avx2(HqForms& f);
void init_hq_avx512(HqForms& f);

}  // namespace nolcnv
