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

// The plain forms (bayer_interpolate.cpp, bayer_block.cpp).
void interpolate_bmp24(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                       const cnv_colorlut* colorlut, Exchange exchange, RowRange range);
void interpolate_bmp32(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                       const cnv_colorlut* colorlut, Exchange exchange, RowRange range);
void block_bmp32(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                 const cnv_colorlut* colorlut, Exchange exchange, RowRange range);

// The fast forms, one file per set and kernel: interpolate_sse2.cpp, ...
void interpolate_bmp24_sse2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                            const cnv_colorlut* colorlut, Exchange exchange, RowRange range);
void interpolate_bmp32_sse2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                            const cnv_colorlut* colorlut, Exchange exchange, RowRange range);
void block_bmp32_sse2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                      const cnv_colorlut* colorlut, Exchange exchange, RowRange range);
void interpolate_bmp24_avx2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                            const cnv_colorlut* colorlut, Exchange exchange, RowRange range);
void interpolate_bmp32_avx2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                            const cnv_colorlut* colorlut, Exchange exchange, RowRange range);
void block_bmp32_avx2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                      const cnv_colorlut* colorlut, Exchange exchange, RowRange range);

}  // namespace nolcnv
