// Colour entry points: read the mode word and run the kernel of the format,
// which reads the frame's Bayer phase in place, over the whole frame, one
// range of row pairs, or bands of them through a runner.
#include <cstddef>
#include <cstdint>

#include "api/colour_call.h"
#include "bayer/bayer.h"
#include "bayer/bayer_forms.h"
#include "core/bands.h"
#include "nolcnv.h"

namespace {

using nolcnv::ColourCall;

// The low eight bits of the mode word choose the format; check() takes the phase from the same
// word, so both settings arrive in one argument.
constexpr uint32_t kFormatMask = 0xFF;
constexpr int kMaxPhase = 3;

// The phases as exchanges of rows and columns within their pairs.
constexpr bool swaps_columns(int phase) { return phase == 1 || phase == 2; }
// Phase 2 is in both sets, so the four phases cover every combination: 0 swaps nothing, 1 columns,
// 2 both, 3 rows.
constexpr bool swaps_rows(int phase) { return phase == 2 || phase == 3; }

// The whole-frame call's refusals, in its order, and its kernel and exchange
// into c. CNV_OK with c.kernel null: height <= 0, nothing to do.
int check(uint32_t mode, ColourCall& c) {
  // The cast keeps eight bits and reads them as signed, so mode bits above the phase byte are
  // dropped and a byte of 0xFF becomes -1.
  const auto phase_byte = static_cast<int8_t>(mode >> CNV_PHASE_SHIFT);
  // Only the upper bound is refused: a byte of 4 fails here, while -1 passes and is treated as
  // phase 0 below.
  if (phase_byte > kMaxPhase) return CNV_ERR_ARG;
  const int phase = phase_byte < 0 ? 0 : phase_byte;

  const nolcnv::BayerForms& forms = nolcnv::bayer_table().active();
  nolcnv::BayerKernel kernel = nullptr;
  int32_t min_size = 0;
  std::size_t pixel_bytes = 0;
  // Kernel, smallest size and pixel bytes are set together for each format, since the size check
  // and the output layout must match the kernel that will run.
  switch (mode & kFormatMask) {
    case CNV_COLOR_24:
      kernel = forms.interpolate24;
      min_size = nolcnv::kInterpolateMinSize;
      pixel_bytes = nolcnv::Pixel24::kBytes;
      break;
    case CNV_COLOR_32:
      kernel = forms.block32;
      min_size = nolcnv::kBlockMinSize;
      pixel_bytes = nolcnv::Pixel32::kBytes;
      break;
    default: return CNV_ERR_ARG;
  }
  // This comes after the phase and format checks, so a bad mode is refused even for an empty
  // frame, but before the size check, so width is not examined when height <= 0.
  if (c.height <= 0) return CNV_OK;
  if (!nolcnv::bayer_size_ok(c.width, c.height, min_size)) return CNV_ERR_ARG;
  // c is filled in only once every check has passed; on any earlier return its kernel stays null.
  c.kernel = kernel;
  c.pixel_bytes = pixel_bytes;
  c.exchange = {swaps_rows(phase), swaps_columns(phase)};
  return CNV_OK;
}

int convert_colour(uint32_t mode, int32_t width, int32_t height, const uint16_t* frame,
                   void* output, const cnv_colorlut* colorlut) {
  ColourCall c = nolcnv::colour_call(width, height, frame, output, colorlut);
  const int status = check(mode, c);
  return status != CNV_OK ? status : c.whole();
}

// The row range is judged by ColourCall::rows after check() succeeds, so a bad mode or size is
// reported first, and the range is still checked when height <= 0.
int convert_colour_rows(uint32_t mode, int32_t width, int32_t height, const uint16_t* frame,
                        void* output, const cnv_colorlut* colorlut, int32_t first_row,
                        int32_t row_count) {
  ColourCall c = nolcnv::colour_call(width, height, frame, output, colorlut);
  const int status = check(mode, c);
  return status != CNV_OK ? status : c.rows(first_row, row_count);
}

int convert_colour_par(uint32_t mode, int32_t width, int32_t height, const uint16_t* frame,
                       void* output, const cnv_colorlut* colorlut, cnv_runner runner,
                       void* runner_opaque) {
  ColourCall c = nolcnv::colour_call(width, height, frame, output, colorlut);
  const int status = check(mode, c);
  if (status != CNV_OK) return status;
  // check() has accepted the format by now, so anything other than CNV_COLOR_24 is CNV_COLOR_32.
  // The choice affects only how the frame is cut into bands, not which kernel runs.
  const bool dear = (mode & kFormatMask) == CNV_COLOR_24;
  return c.bands(runner, runner_opaque, dear ? nolcnv::kDearBandPixels : nolcnv::kBandMinPixels);
}

}  // namespace

extern "C" {

NOLCNV_API int nolcnv_conv_buf_12tocol(uint32_t mode, int32_t width, int32_t height,
                                       const uint16_t* frame, void* output,
                                       const cnv_colorlut* colorlut) {
  return convert_colour(mode, width, height, frame, output, colorlut);
}

// Takes the same path as nolcnv_conv_buf_12tocol, so a change to convert_colour reaches both.
NOLCNV_API int nolcnv_conv_buf_12tocol_ex(uint32_t mode, int32_t width, int32_t height,
                                          const uint16_t* frame, void* output,
                                          const cnv_colorlut* colorlut) {
  return convert_colour(mode, width, height, frame, output, colorlut);
}

NOLCNV_API int nolcnv_conv_buf_12tocol_rows(uint32_t mode, int32_t width, int32_t height,
                                            const uint16_t* frame, void* output,
                                            const cnv_colorlut* colorlut, int32_t first_row,
                                            int32_t row_count) {
  return convert_colour_rows(mode, width, height, frame, output, colorlut, first_row, row_count);
}

NOLCNV_API int nolcnv_conv_buf_12tocol_par(uint32_t mode, int32_t width, int32_t height,
                                           const uint16_t* frame, void* output,
                                           const cnv_colorlut* colorlut, cnv_runner runner,
                                           void* runner_opaque) {
  return convert_colour_par(mode, width, height, frame, output, colorlut, runner, runner_opaque);
}

// The parameters are unnamed because none is read: output is left untouched and the status is
// CNV_OK for any arguments.
NOLCNV_API int nolcnv_conv_buf_16tocol16(uint32_t, int32_t, int32_t, const uint16_t*, void*,
                                         const cnv_colorlut*) {
  return CNV_OK;
}

}  // extern "C"
