// The library's conversions as the element calls them, with the runner
// that spreads a frame over the thread pool.
#ifndef NOLCNV_GST_LIBRARY_CALLS_H
#define NOLCNV_GST_LIBRARY_CALLS_H

#include <cstdint>

#include "nolcnv.h"

namespace nolcnv_gst {

enum class OutFormat;

namespace library_calls {

struct Runner {
  cnv_runner run;  // null: the calling thread
  void* opaque;
};

int grey(OutFormat format, int32_t orient, int32_t width, int32_t height, const uint16_t* frame,
         uint8_t* out, const cnv_bwlut* curve, Runner r);
int pseudo(int32_t mode, int32_t width, int32_t height, const uint16_t* frame, uint8_t* out,
           const cnv_pseudolut* lut, Runner r);
int colour(uint32_t mode, int32_t width, int32_t height, const uint16_t* frame, uint8_t* out,
           const cnv_colorlut* lut, Runner r);
int colour_hq(uint32_t mode, int32_t width, int32_t height, const uint16_t* frame, uint8_t* out,
              const cnv_colorlut* lut, Runner r);
int white_balance(uint32_t mode, int32_t width, int32_t height, const uint16_t* frame,
                  const cnv_colorlut* lut, int32_t low, int32_t high, int32_t offset,
                  int16_t* red, int16_t* green, int16_t* blue, Runner r);

}  // namespace library_calls
}  // namespace nolcnv_gst

#endif
