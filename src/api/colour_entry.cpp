// Colour entry points: read the mode word, bring the frame into the kernels'
// Bayer phase (red at row 0, column 0) and run the kernel of the format.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/heap.h"
#include "bayer/bayer.h"
#include "bayer/bayer_forms.h"
#include "nolcnv.h"

namespace {

constexpr uint32_t kFormatMask = 0xFF;
constexpr int kMaxPhase = 3;

// The phases as exchanges of rows and columns within their pairs.
constexpr bool swaps_columns(int phase) { return phase == 1 || phase == 2; }
constexpr bool swaps_rows(int phase) { return phase == 2 || phase == 3; }

// Width and height are even here, so every row and column has its partner.
void reorder(int32_t width, int32_t height, int phase, const uint16_t* frame, uint16_t* dst) {
  const std::size_t w = static_cast<std::size_t>(width);
  for (int32_t r = 0; r < height; ++r) {
    const int32_t from = swaps_rows(phase) ? (r ^ 1) : r;
    const uint16_t* s = frame + static_cast<std::size_t>(from) * w;
    uint16_t* d = dst + static_cast<std::size_t>(r) * w;
    if (!swaps_columns(phase)) {
      std::memcpy(d, s, w * sizeof *s);
      continue;
    }
    for (std::size_t c = 0; c < w; c += 2) {
      d[c] = s[c + 1];
      d[c + 1] = s[c];
    }
  }
}

// Every refusal comes before the scratch frame is allocated, so a refused
// call allocates and writes nothing. Forms that read every phase need no
// scratch frame; the others take a reordered copy.
int convert_colour(uint32_t mode, int32_t width, int32_t height, const uint16_t* frame,
                   void* output, const cnv_colorlut* colorlut) {
  const auto phase_byte = static_cast<int8_t>(mode >> CNV_PHASE_SHIFT);
  if (phase_byte > kMaxPhase) return CNV_ERR_ARG;
  const int phase = phase_byte < 0 ? 0 : phase_byte;

  const nolcnv::BayerForms& forms = nolcnv::bayer_table().active();
  const nolcnv::BayerForm* form = nullptr;
  int32_t min_size = 0;
  switch (mode & kFormatMask) {
    case CNV_COLOR_24:
      form = &forms.interpolate24;
      min_size = nolcnv::kInterpolateMinSize;
      break;
    case CNV_COLOR_32:
      form = &forms.block32;
      min_size = nolcnv::kBlockMinSize;
      break;
    default:
      return CNV_ERR_ARG;
  }
  if (height <= 0) return CNV_OK;
  if (!nolcnv::bayer_size_ok(width, height, min_size)) return CNV_ERR_ARG;

  auto* out = static_cast<uint8_t*>(output);
  if (form->reads_phases || phase == 0) {
    form->run(width, height, frame, out, colorlut, {swaps_rows(phase), swaps_columns(phase)});
    return CNV_OK;
  }
  const std::size_t samples = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  auto* scratch = static_cast<uint16_t*>(nolcnv::heap_alloc(samples * sizeof(uint16_t)));
  if (!scratch) return CNV_ERR_NOMEM;
  reorder(width, height, phase, frame, scratch);
  form->run(width, height, scratch, out, colorlut, {});
  nolcnv::heap_free(scratch);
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
