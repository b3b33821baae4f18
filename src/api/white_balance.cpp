// The white-balance entry points; the estimate is white_balance/estimate.cpp.
#include <cstdint>

#include "nolcnv.h"
#include "white_balance/estimate.h"

namespace {

// The results are written on success only.
int deliver(int status, const nolcnv::wb::Gains& gains, int16_t* red_gain, int16_t* green_gain,
            int16_t* blue_gain) {
  // Passes the estimate's own error code on, leaving the three gain pointers unused on that path.
  if (status != CNV_OK) return status;
  *red_gain = gains.red;
  *green_gain = gains.green;
  *blue_gain = gains.blue;
  return CNV_OK;
}

}  // namespace

extern "C" {

NOLCNV_API int nolcnv_whitebalance(uint32_t mode, int32_t width, int32_t height,
                                   const uint16_t* frame, const cnv_colorlut* colorlut,
                                   int32_t low_percent, int32_t high_percent, int32_t offset,
                                   int16_t* red_gain, int16_t* green_gain, int16_t* blue_gain) {
  // Filled by position, so the values must keep the order of Request's fields. Several neighbours
  // are plain integers, and swapping two of them, such as the low and high percent, would still
  // compile.
  const nolcnv::wb::Request request{mode,     width,        height, frame,  0,
                                    colorlut, low_percent, high_percent, offset};
  // Starts at zero so that the struct is defined even if the estimate fails, though deliver then
  // does not read it.
  nolcnv::wb::Gains gains{};
  const int status = nolcnv::wb::estimate(request, gains);
  return deliver(status, gains, red_gain, green_gain, blue_gain);
}

NOLCNV_API int nolcnv_whitebalance_par(uint32_t mode, int32_t width, int32_t height,
                                       const uint16_t* frame, const cnv_colorlut* colorlut,
                                       int32_t low_percent, int32_t high_percent, int32_t offset,
                                       int16_t* red_gain, int16_t* green_gain, int16_t* blue_gain,
                                       cnv_runner runner, void* runner_opaque) {
  // The same request as in nolcnv_whitebalance; a field added to Request has to be considered in
  // both places.
  const nolcnv::wb::Request request{mode,     width,        height, frame,  0,
                                    colorlut, low_percent, high_percent, offset};
  nolcnv::wb::Gains gains{};
  // The runner goes to the estimate and is not part of the request, and the gains are delivered
  // after this call has returned.
  const int status = nolcnv::wb::estimate_in_bands(request, runner, runner_opaque, gains);
  return deliver(status, gains, red_gain, green_gain, blue_gain);
}

}  // extern "C"
