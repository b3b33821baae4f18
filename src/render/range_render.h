// The row procedure on a caller's range of rows, and on the bands of a
// parallel call, as the range workers of each pixel writer.
#pragma once

#include <cstdint>

#include "core/bands.h"
#include "render/range_workers.h"
#include "render/row_render.h"
#include "nolcnv.h"

namespace nolcnv {

template <class Pixel, int kOrientation>
void render_range(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                  const typename Pixel::Record* record, int32_t first_row, int32_t row_count) {
  render<Pixel, kOrientation>(width, height, frame, output, record, {first_row, row_count});
}

// One set of forms and, for the fast forms, one FastCall (palette words,
// colour table, streaming) for every band: a band costs its rows only.
template <class Pixel, int kOrientation>
int render_bands(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                 const typename Pixel::Record* record, cnv_runner runner, void* runner_opaque) {
  if (width <= 0 || height <= 0) return CNV_OK;
  const Bands bands = split_rows(width, height, 1);
  const auto band = [&](uint32_t i) { return RowRange{bands.first(i), bands.count_of(i)}; };
  const RenderForms& set = render_table().active();
  if (!set.of(Pixel::kKind).forward) {
    auto task = [&](uint32_t i) {
      render_rows<Pixel, kOrientation>(width, height, frame, output, record, band(i));
    };
    return run_bands(bands.count, runner, runner_opaque, task);
  }
  const FastCall<Pixel> call(width, height, *record, set, (kOrientation & CNV_MIRROR) != 0);
  auto task = [&](uint32_t i) {
    render_rows_fast<Pixel, kOrientation>(width, height, frame, output, call, band(i));
  };
  return run_bands(bands.count, runner, runner_opaque, task);
}

template <class Pixel, int kOrientation>
constexpr RangeWorker<typename Pixel::Record> range_worker() {
  return {render_range<Pixel, kOrientation>, render_bands<Pixel, kOrientation>};
}

template <class Pixel>
constexpr OrientedRanges<typename Pixel::Record> oriented_ranges() {
  OrientedRanges<typename Pixel::Record> out{};
  out.of[orientation_index(CNV_NORMAL)] = range_worker<Pixel, CNV_NORMAL>();
  out.of[orientation_index(CNV_FLIP)] = range_worker<Pixel, CNV_FLIP>();
  out.of[orientation_index(CNV_MIRROR)] = range_worker<Pixel, CNV_MIRROR>();
  out.of[orientation_index(CNV_FLIP | CNV_MIRROR)] = range_worker<Pixel, CNV_FLIP | CNV_MIRROR>();
  return out;
}

}  // namespace nolcnv
