#include "library_calls.h"

#include <cstring>
#include <vector>

#include "frame_converter.h"

namespace nolcnv_gst::library_calls {

int grey(OutFormat format, int32_t orient, int32_t width, int32_t height, const uint16_t* frame,
         uint8_t* out, const cnv_bwlut* curve, Runner) {
  switch (format) {
    case OutFormat::gray8:
      return nolcnv_conv_buf_12to8(orient, width, height, frame, out, curve);
    case OutFormat::bgr:
      return nolcnv_conv_buf_12to24(orient, width, height, frame, out, curve);
    case OutFormat::bgrx:
      break;
  }
  // GStreamer's buffers are aligned for words; the library needs no alignment.
  return nolcnv_conv_buf_12to32(orient, width, height, frame, reinterpret_cast<uint32_t*>(out),
                                curve);
}

int pseudo(int32_t mode, int32_t width, int32_t height, const uint16_t* frame, uint8_t* out,
           const cnv_pseudolut* lut, Runner) {
  return nolcnv_conv_buf_12topseudo(mode, width, height, frame, out, lut);
}

int colour(uint32_t mode, int32_t width, int32_t height, const uint16_t* frame, uint8_t* out,
           const cnv_colorlut* lut, Runner) {
  return nolcnv_conv_buf_12tocol(mode, width, height, frame, out, lut);
}

int white_balance(uint32_t mode, int32_t width, int32_t height, const uint16_t* frame,
                  const cnv_colorlut* lut, int32_t low, int32_t high, int16_t* red,
                  int16_t* green, int16_t* blue, Runner) {
  return nolcnv_whitebalance(mode, width, height, frame, lut, low, high, 0, red, green, blue);
}

}  // namespace nolcnv_gst::library_calls
