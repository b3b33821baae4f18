// The gradient-corrected demosaic's entry points: check the mode word, the
// sizes, the record and the row range, then run the format's kernel.
#include <cstdint>

#include "bayer/hq.h"
#include "bayer/hq_forms.h"
#include "core/bands.h"
#include "core/row_range.h"
#include "nolcnv.h"

namespace {

constexpr uint32_t kFormatMask = 0xFF;
constexpr int32_t kPairRows = 2;

struct Call {
  nolcnv::HqKernel kernel = nullptr;
  int pattern = 0;
};

// The kernel and pattern of a valid call, or a null kernel: a mode word
// with any other bit set, odd or small sizes, a 16-bit-entry record.
Call check(uint32_t mode, int32_t width, int32_t height, const cnv_colorlut* colorlut) {
  const uint32_t pattern = mode >> CNV_PHASE_SHIFT;
  const uint32_t format = mode & kFormatMask;
  if ((mode & ~(kFormatMask | 0xFFu << CNV_PHASE_SHIFT)) != 0 ||
      pattern >= static_cast<uint32_t>(nolcnv::hq::kPatterns))
    return {};
  if (format != CNV_COLOR_24 && format != CNV_COLOR_32) return {};
  if (!nolcnv::bayer_size_ok(width, height, nolcnv::kBlockMinSize)) return {};
  const int64_t entry_flags = colorlut->red.flags | colorlut->green.flags | colorlut->blue.flags;
  if (entry_flags & CNV_FLAG_16BIT_ENTRIES) return {};
  const nolcnv::HqForms& forms = nolcnv::hq_table().active();
  return {format == CNV_COLOR_24 ? forms.bgr24 : forms.rgb32, static_cast<int>(pattern)};
}

}  // namespace

extern "C" {

NOLCNV_API int nolcnv_conv_buf_12tocol_hq(uint32_t mode, int32_t width, int32_t height,
                                          const uint16_t* frame, void* output,
                                          const cnv_colorlut* colorlut) {
  const Call call = check(mode, width, height, colorlut);
  if (!call.kernel) return CNV_ERR_ARG;
  call.kernel(width, height, frame, static_cast<uint8_t*>(output), colorlut, call.pattern, 0,
              height);
  return CNV_OK;
}

NOLCNV_API int nolcnv_conv_buf_12tocol_hq_rows(uint32_t mode, int32_t width, int32_t height,
                                               const uint16_t* frame, void* output,
                                               const cnv_colorlut* colorlut, int32_t first_row,
                                               int32_t row_count) {
  const Call call = check(mode, width, height, colorlut);
  if (!call.kernel) return CNV_ERR_ARG;
  if (!nolcnv::rows_in_frame({first_row, row_count}, height, kPairRows)) return CNV_ERR_ARG;
  if (row_count > 0)
    call.kernel(width, height, frame, static_cast<uint8_t*>(output), colorlut, call.pattern,
                first_row, row_count);
  return CNV_OK;
}

NOLCNV_API int nolcnv_conv_buf_12tocol_hq_par(uint32_t mode, int32_t width, int32_t height,
                                              const uint16_t* frame, void* output,
                                              const cnv_colorlut* colorlut, cnv_runner runner,
                                              void* runner_opaque) {
  const Call call = check(mode, width, height, colorlut);
  if (!call.kernel) return CNV_ERR_ARG;
  const nolcnv::Bands bands =
      nolcnv::split_rows(width, height, kPairRows, nolcnv::kDearBandPixels);
  auto* out = static_cast<uint8_t*>(output);
  auto task = [&](uint32_t i) {
    call.kernel(width, height, frame, out, colorlut, call.pattern, bands.first(i),
                bands.count_of(i));
  };
  return nolcnv::run_bands(bands.count, runner, runner_opaque, task);
}

}  // extern "C"
