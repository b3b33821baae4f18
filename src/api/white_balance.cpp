// The white-balance entry point; the estimate is white_balance/estimate.cpp.
#include <cstdint>

#include "nolcnv.h"
#include "white_balance/estimate.h"

extern "C" {

NOLCNV_API int nolcnv_whitebalance(uint32_t mode, int32_t width, int32_t height,
                                   const uint16_t* frame, const cnv_colorlut* colorlut,
                                   int32_t low_percent, int32_t high_percent, int32_t offset,
                                   int16_t* red_gain, int16_t* green_gain, int16_t* blue_gain) {
  const nolcnv::wb::Request request{mode,     width,       height,       frame,
                                    colorlut, low_percent, high_percent, offset};
  nolcnv::wb::Gains gains{};
  const int status = nolcnv::wb::estimate(request, gains);
  if (status != CNV_OK) return status;
  *red_gain = gains.red;
  *green_gain = gains.green;
  *blue_gain = gains.blue;
  return CNV_OK;
}

}  // extern "C"
