// The Bayer family's kernel table. Every kernel reads the frame in any phase
// in place (the exchange), writes the rows of its range into the whole
// image through byte pointers (the entry point's output needs no
// alignment), and writes nothing for sizes it cannot process or height <= 0.
// The range is whole row pairs inside the frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bayer/bayer.h"
#include "core/kernel_table.h"
#include "core/streaming.h"
#include "nolcnv.h"

namespace nolcnv {

// What a kernel call reads and writes. Rows lie frame_stride words and
// image_stride bytes apart (at least a row's samples and pixels; only the
// pixels are written). `stream`: the conversion is large enough that its
// image goes around the caches where a form can; the caller decides it once
// for the whole conversion, so that a call on a part of a frame writes as
// the whole frame's would, and ends each task that had it set with
// stream_fence().
struct BayerCall {
  int32_t width, height;
  const uint16_t* frame;
  std::size_t frame_stride;
  uint8_t* image;
  std::size_t image_stride;
  const cnv_colorlut* colorlut;
  Exchange exchange;
  bool stream;
  // Every sample is below 2^12, as the caller knows from the frame's depth:
  // the gradient-corrected forms take their narrow steps without checking
  // the rows.
  bool narrow = false;
};

using BayerKernel = void (*)(const BayerCall& call, RowRange range);

// A call on tight rows, streaming as its frame's size says.
inline BayerCall tight_call(int32_t width, int32_t height, const uint16_t* frame, uint8_t* image,
                            const cnv_colorlut* colorlut, Exchange exchange,
                            std::size_t pixel_bytes) {
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  const std::size_t h = height > 0 ? static_cast<std::size_t>(height) : 0;
  return {.width = width,
          .height = height,
          .frame = frame,
          .frame_stride = w,
          .image = image,
          .image_stride = w * pixel_bytes,
          .colorlut = colorlut,
          .exchange = exchange,
          .stream = colour_streams(w, h, pixel_bytes)};
}

// A range of a call, with the fence a streamed one ends with.
inline void run_fenced(BayerKernel kernel, const BayerCall& call, RowRange range) {
  kernel(call, range);
  if (call.stream) stream_fence();
}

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
