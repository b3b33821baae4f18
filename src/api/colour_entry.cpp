// Colour entry points: read the mode word and run the kernel of the format,
// which reads the frame's Bayer phase in place.
#include <cstdint>

#include "bayer/bayer.h"
#include "bayer/bayer_forms.h"
#include "nolcnv.h"

namespace {

using nolcnv::RowRange;

constexpr uint32_t kFormatMask = 0xFF;
constexpr int kMaxPhase = 3;

// The phases as exchanges of rows and columns within their pairs.
constexpr bool swaps_columns(int phase) { return phase == 1 || phase == 2; }
constexpr bool swaps_rows(int phase) { return phase == 2 || phase == 3; }

// A call that passed the checks of the whole-frame entry point.
struct Colour {
  uint32_t mode;
  int32_t width, height;
  const uint16_t* frame;
  uint8_t* output;
  const cnv_colorlut* colorlut;
  nolcnv::BayerKernel kernel = nullptr;
  nolcnv::Exchange exchange{};

  void run(RowRange range) const {
    kernel(width, height, frame, output, colorlut, exchange, range);
  }
};

// The whole-frame call's refusals, in its order. CNV_OK with c.kernel null:
// height <= 0, nothing to do.
int check(Colour& c) {
  const auto phase_byte = static_cast<int8_t>(c.mode >> CNV_PHASE_SHIFT);
  if (phase_byte > kMaxPhase) return CNV_ERR_ARG;
  const int phase = phase_byte < 0 ? 0 : phase_byte;

  const nolcnv::BayerForms& forms = nolcnv::bayer_table().active();
  nolcnv::BayerKernel kernel = nullptr;
  int32_t min_size = 0;
  switch (c.mode & kFormatMask) {
    case CNV_COLOR_24:
      kernel = forms.interpolate24;
      min_size = nolcnv::kInterpolateMinSize;
      break;
    case CNV_COLOR_32:
      kernel = forms.block32;
      min_size = nolcnv::kBlockMinSize;
      break;
    default:
      return CNV_ERR_ARG;
  }
  if (c.height <= 0) return CNV_OK;
  if (!nolcnv::bayer_size_ok(c.width, c.height, min_size)) return CNV_ERR_ARG;
  c.kernel = kernel;
  c.exchange = {swaps_rows(phase), swaps_columns(phase)};
  return CNV_OK;
}

Colour colour(uint32_t mode, int32_t width, int32_t height, const uint16_t* frame, void* output,
              const cnv_colorlut* colorlut) {
  return {mode, width, height, frame, static_cast<uint8_t*>(output), colorlut};
}

int convert_colour(uint32_t mode, int32_t width, int32_t height, const uint16_t* frame,
                   void* output, const cnv_colorlut* colorlut) {
  Colour c = colour(mode, width, height, frame, output, colorlut);
  const int status = check(c);
  if (status != CNV_OK || !c.kernel) return status;
  c.run({0, height});
  return CNV_OK;
}

}  // namespace

extern "C" {

NOLCNV_API int nolcnv_conv_buf_12tocol(uint32_t mode, int32_t width, int32_t height,
                                       const uint16_t* frame, void* output,
                                       const cnv_colorlut* colorlut) {
  return convert_colour(mode, width, height, frame, output, colorlut);
}

NOLCNV_API int nolcnv_conv_buf_12tocol_ex(uint32_t mode, int32_t width, int32_t height,
                                          const uint16_t* frame, void* output,
                                          const cnv_colorlut* colorlut) {
  return convert_colour(mode, width, height, frame, output, colorlut);
}

NOLCNV_API int nolcnv_conv_buf_16tocol16(uint32_t, int32_t, int32_t, const uint16_t*, void*,
                                         const cnv_colorlut*) {
  return CNV_OK;
}

}  // extern "C"
