// The Bayer family's kernel table. Every kernel writes to byte pointers (the
// entry point's output needs no alignment); sizes it cannot process and
// height <= 0 write nothing.
#pragma once

#include <cstdint>

#include "bayer/bayer.h"
#include "core/kernel_table.h"
#include "nolcnv.h"

namespace nolcnv {

using BayerKernel = void (*)(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                             const cnv_colorlut* colorlut, Exchange exchange);

struct BayerForm {
  BayerKernel run;
  // False: the form reads the kernels' phase only and ignores the exchange;
  // the entry point hands it a reordered copy of any other phase.
  bool reads_phases;
};

struct BayerForms {
  BayerForm interpolate24, interpolate32, block32;
};

const KernelTable<BayerForms>& bayer_table();

// The plain forms (bayer_interpolate.cpp, bayer_block.cpp).
void interpolate_bmp24(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                       const cnv_colorlut* colorlut, Exchange);
void interpolate_bmp32(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                       const cnv_colorlut* colorlut, Exchange);
void block_bmp32(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                 const cnv_colorlut* colorlut, Exchange);

// The fast forms, one file per set and kernel: interpolate_sse2.cpp, ...
void interpolate_bmp24_sse2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                            const cnv_colorlut* colorlut, Exchange exchange);
void interpolate_bmp32_sse2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                            const cnv_colorlut* colorlut, Exchange exchange);
void block_bmp32_sse2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                      const cnv_colorlut* colorlut, Exchange exchange);
void interpolate_bmp24_avx2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                            const cnv_colorlut* colorlut, Exchange exchange);
void interpolate_bmp32_avx2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                            const cnv_colorlut* colorlut, Exchange exchange);
void block_bmp32_avx2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                      const cnv_colorlut* colorlut, Exchange exchange);

}  // namespace nolcnv
