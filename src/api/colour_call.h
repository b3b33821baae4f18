// What the colour entry points share, bilinear and gradient-corrected
// alike: a call that passed its entry point's checks, run over the whole
// frame, a caller's range of row pairs, or bands of them through a runner.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bayer/bayer.h"
#include "bayer/bayer_forms.h"
#include "core/bands.h"
#include "core/row_range.h"
#include "nolcnv.h"

namespace nolcnv {

inline constexpr int32_t kPairRows = 2;

// The kernel of the call's format and method, its image's pixel bytes, and
// the frame's phase as the exchange it reads; a null kernel: nothing to do
// (height <= 0).
struct ColourCall {
  int32_t width, height;
  const uint16_t* frame;
  uint8_t* output;
  const cnv_colorlut* colorlut;
  BayerKernel kernel = nullptr;
  Exchange exchange{};
  std::size_t pixel_bytes = 0;

  // A range decides streaming by the whole frame, so that every band of a
  // parallel call writes alike.
  void run(RowRange range) const {
    run_fenced(kernel, tight_call(width, height, frame, output, colorlut, exchange, pixel_bytes),
               range);
  }

  int whole() const {
    if (kernel) run({0, height});
    return CNV_OK;
  }

  int rows(int32_t first_row, int32_t row_count) const {
    if (!rows_in_frame({first_row, row_count}, height, kPairRows)) return CNV_ERR_ARG;
    if (kernel && row_count > 0) run({first_row, row_count});
    return CNV_OK;
  }

  // The kernels allocate nothing and cannot fail: a band has no status.
  int bands(cnv_runner runner, void* runner_opaque, std::size_t band_pixels) const {
    if (!kernel) return CNV_OK;
    const Bands b = split_rows(width, height, kPairRows, band_pixels);
    auto band = [this, &b](uint32_t i) { run({b.first(i), b.count_of(i)}); };
    return run_bands(b.count, runner, runner_opaque, band);
  }
};

inline ColourCall colour_call(int32_t width, int32_t height, const uint16_t* frame, void* output,
                              const cnv_colorlut* colorlut) {
  return {width, height, frame, static_cast<uint8_t*>(output), colorlut};
}

}  // namespace nolcnv
