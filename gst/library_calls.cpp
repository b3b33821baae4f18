/*
 * Forwards the element's calls to the library's C interface: references become addresses, the
 * Runner is split into its function and its opaque pointer, and the library's int comes back
 * unchanged for the caller to interpret.
 */
#include "library_calls.h"

namespace nolcnv_gst::library_calls {

int convert_frame(uint32_t conversion, const cnv_frame& frame, const void* lut,
                  const cnv_image& image, Runner r) {
  return nolcnv_convert_frame(conversion, &frame, lut, &image, r.run, r.opaque);
}

int white_balance_frame(const cnv_frame& frame, const cnv_colorlut* lut, int32_t low, int32_t high,
                        int32_t offset, int16_t* red, int16_t* green, int16_t* blue, Runner r) {
  return nolcnv_whitebalance_frame(&frame, lut, low, high, offset, red, green, blue, r.run,
                                   r.opaque);
}

// No stride is passed, so the rows of words must follow each other without padding.
int white_balance(uint32_t mode, int32_t width, int32_t height, const uint16_t* frame,
                  const cnv_colorlut* lut, int32_t low, int32_t high, int32_t offset, int16_t* red,
                  int16_t* green, int16_t* blue, Runner r) {
  return nolcnv_whitebalance_par(mode, width, height, frame, lut, low, high, offset, red, green,
                                 blue, r.run, r.opaque);
}

}  // namespace nolcnv_gst::library_calls
