// The library's conversions as the element calls them, with the runner
// that spreads a frame over the thread pool.
#ifndef NOLCNV_GST_LIBRARY_CALLS_H
#define NOLCNV_GST_LIBRARY_CALLS_H

#include <cstdint>

#include "nolcnv.h"

namespace nolcnv_gst::library_calls {

struct Runner {
  cnv_runner run;  // null: the calling thread
  void* opaque;
};

int convert_frame(uint32_t conversion, const cnv_frame& frame, const void* lut,
                  const cnv_image& image, Runner r);
int white_balance_frame(const cnv_frame& frame, const cnv_colorlut* lut, int32_t low, int32_t high,
                        int32_t offset, int16_t* red, int16_t* green, int16_t* blue, Runner r);
// The 16-bit estimate on width x height words, for a record of fewer bits
// than the frame's format has.
int white_balance(uint32_t mode, int32_t width, int32_t height, const uint16_t* frame,
                  const cnv_colorlut* lut, int32_t low, int32_t high, int32_t offset, int16_t* red,
                  int16_t* green, int16_t* blue, Runner r);

}  // namespace nolcnv_gst::library_calls

#endif
