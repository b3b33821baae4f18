// The gradient-corrected demosaic's entry points: check the mode word, the
// sizes and the record, then run the format's kernel as the bilinear entry
// points run theirs, over the whole frame, one range of row pairs, or bands
// of them through a runner.
#include <cstdint>

#include "api/colour_call.h"
#include "bayer/bayer.h"
#include "bayer/hq.h"
#include "bayer/hq_forms.h"
#include "core/bands.h"
#include "nolcnv.h"

namespace {

using nolcnv::ColourCall;

constexpr uint32_t kFormatMask = 0xFF;

// The kernel and exchange of a valid call into c, or CNV_ERR_ARG: a mode
// word with any other bit set, odd or small sizes, a 16-bit-entry record.
int check(uint32_t mode, ColourCall& c) {
  const uint32_t pattern = mode >> CNV_PHASE_SHIFT;
  const uint32_t format = mode & kFormatMask;
  if ((mode & ~(kFormatMask | 0xFFu << CNV_PHASE_SHIFT)) != 0 ||
      pattern >= static_cast<uint32_t>(nolcnv::hq::kPatterns))
    return CNV_ERR_ARG;
  if (format != CNV_COLOR_24 && format != CNV_COLOR_32) return CNV_ERR_ARG;
  if (!nolcnv::bayer_size_ok(c.width, c.height, nolcnv::hq::kMinSize)) return CNV_ERR_ARG;
  const cnv_colorlut& lut = *c.colorlut;
  if ((lut.red.flags | lut.green.flags | lut.blue.flags) & CNV_FLAG_16BIT_ENTRIES)
    return CNV_ERR_ARG;
  const nolcnv::HqForms& forms = nolcnv::hq_table().active();
  c.kernel = format == CNV_COLOR_24 ? forms.hq24 : forms.hq32;
  c.pixel_bytes = format == CNV_COLOR_24 ? nolcnv::Pixel24::kBytes : nolcnv::Pixel32::kBytes;
  c.exchange = nolcnv::hq::exchange_of(static_cast<int>(pattern));
  return CNV_OK;
}

}  // namespace

extern "C" {

NOLCNV_API int nolcnv_conv_buf_12tocol_hq(uint32_t mode, int32_t width, int32_t height,
                                          const uint16_t* frame, void* output,
                                          const cnv_colorlut* colorlut) {
  ColourCall c = nolcnv::colour_call(width, height, frame, output, colorlut);
  const int status = check(mode, c);
  return status != CNV_OK ? status : c.whole();
}

NOLCNV_API int nolcnv_conv_buf_12tocol_hq_rows(uint32_t mode, int32_t width, int32_t height,
                                               const uint16_t* frame, void* output,
                                               const cnv_colorlut* colorlut, int32_t first_row,
                                               int32_t row_count) {
  ColourCall c = nolcnv::colour_call(width, height, frame, output, colorlut);
  const int status = check(mode, c);
  return status != CNV_OK ? status : c.rows(first_row, row_count);
}

NOLCNV_API int nolcnv_conv_buf_12tocol_hq_par(uint32_t mode, int32_t width, int32_t height,
                                              const uint16_t* frame, void* output,
                                              const cnv_colorlut* colorlut, cnv_runner runner,
                                              void* runner_opaque) {
  ColourCall c = nolcnv::colour_call(width, height, frame, output, colorlut);
  const int status = check(mode, c);
  return status != CNV_OK ? status : c.bands(runner, runner_opaque, nolcnv::kDearBandPixels);
}

}  // extern "C"
