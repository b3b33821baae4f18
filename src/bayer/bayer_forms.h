// The Bayer family's kernel table. Every kernel reads the frame in any phase
// in place (the exchange), writes the rows of its range into the whole
// image through byte pointers (the entry point's output needs no
// alignment), and writes nothing for sizes it cannot process or height <= 0.
// The range is whole row pairs inside the frame.
#pragma once

#include <cstdint>

#include "bayer/bayer.h"
#include "core/kernel_table.h"
#include "nolcnv.h"

namespace nolcnv {

using BayerKernel = void (*)(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                             const cnv_colorlut* colorlut, Exchange exchange, RowRange range);

struct BayerForms {
  BayerKernel interpolate24, interpolate32, block32;
};

const KernelTable<BayerForms>& bayer_table();

// The inits, one per kernel file of a set, each setting its kernels'
// entries: interpolate24 and interpolate32 (bayer_interpolate.cpp,
// interpolate_<set>.cpp), block32 (bayer_block.cpp, block_<set>.cpp). A
// set's init (bayer_forms.cpp) runs both of its files'.
void init_bayer_interpolate_scalar(BayerForms& f);
void init_bayer_block_scalar(BayerForms& f);
void init_bayer_interpolate_sse2(BayerForms& f);
void init_bayer_block_sse2(BayerForms& f);
void init_bayer_interpolate_avx2(BayerForms& f);
void init_bayer_block_avx2(BayerForms& f);
void init_bayer_interpolate_avx512(BayerForms& f);
void init_bayer_block_avx512(BayerForms& f);

}  // namespace nolcnv
