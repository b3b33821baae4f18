#include "library_calls.h"

#include <cstring>
#include <vector>

#include "frame_converter.h"

namespace nolcnv_gst::library_calls {

int grey(OutFormat format, int32_t orient, int32_t width, int32_t height, const uint16_t* frame,
         uint8_t* out, const cnv_bwlut* curve, Runner r) {
  switch (format) {
    case OutFormat::gray8:
      return nolcnv_conv_buf_12to8_par(orient, width, height, frame, out, curve, r.run, r.opaque);
    case OutFormat::bgr:
      return nolcnv_conv_buf_12to24_par(orient, width, height, frame, out, curve, r.run, r.opaque);
    case OutFormat::bgrx:
      break;
  }
  // The library needs no alignment of the 32-bit image.
  return nolcnv_conv_buf_12to32_par(orient, width, height, frame,
                                    reinterpret_cast<uint32_t*>(out), curve, r.run, r.opaque);
}

int pseudo(int32_t mode, int32_t width, int32_t height, const uint16_t* frame, uint8_t* out,
           const cnv_pseudolut* lut, Runner r) {
  return nolcnv_conv_buf_12topseudo_par(mode, width, height, frame, out, lut, r.run, r.opaque);
}

int colour(uint32_t mode, int32_t width, int32_t height, const uint16_t* frame, uint8_t* out,
           const cnv_colorlut* lut, Runner r) {
  return nolcnv_conv_buf_12tocol_par(mode, width, height, frame, out, lut, r.run, r.opaque);
}

int colour_hq(uint32_t mode, int32_t width, int32_t height, const uint16_t* frame, uint8_t* out,
              const cnv_colorlut* lut, Runner r) {
  return nolcnv_conv_buf_12tocol_hq_par(mode, width, height, frame, out, lut, r.run, r.opaque);
}

int white_balance(uint32_t mode, int32_t width, int32_t height, const uint16_t* frame,
                  const cnv_colorlut* lut, int32_t low, int32_t high, int32_t offset,
                  int16_t* red, int16_t* green, int16_t* blue, Runner r) {
  return nolcnv_whitebalance_par(mode, width, height, frame, lut, low, high, offset, red, green,
                                 blue, r.run, r.opaque);
}

}  // namespace nolcnv_gst::library_calls
