// How the parallel forms cut a frame into bands of output rows, and how they
// hand the bands to a caller's runner.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nolcnv.h"

namespace nolcnv {

// A band should take tens of microseconds, well above what waking a pool
// thread costs (a few microseconds), so small frames run as one band and
// never get slower; the cap keeps bands large enough that the calls' own
// set-up (tables, colour table, prefetch) stays a small share.
inline constexpr std::size_t kBandMinPixels = std::size_t{1} << 16;
inline constexpr uint32_t kMaxBands = 256;
// Kernels several times dearer per pixel than a table look-up (Bayer
// interpolation, about 5x) repay a wake-up on fewer pixels; smaller bands
// let the last round of a pool finish together, and so does their larger
// cap: with the pool's home shares, 512 bands in place of 256 made colour
// frames on 15 threads 5-16 % faster at 2048x2048 and 1-13 % at 4096x4096
// (1024 measured like 512).
inline constexpr std::size_t kDearBandPixels = kBandMinPixels / 8;
inline constexpr uint32_t kMaxDearBands = 2 * kMaxBands;

struct Bands {
  int32_t height;
  uint32_t count;
  int32_t rows;  // per band, a multiple of the row step; the last may be short

  int32_t first(uint32_t i) const { return static_cast<int32_t>(i) * rows; }
  int32_t count_of(uint32_t i) const {
    const int32_t f = first(i);
    return height - f < rows ? height - f : rows;
  }
};

// Bands of whole `step`-row groups (1, or 2 for Bayer row pairs) of about
// band_pixels pixels, at most kMaxBands (kMaxDearBands for bands of fewer
// than kBandMinPixels). width and height are above 0; height is a multiple
// of step. A frame that bands of kBandMinPixels would leave whole stays whole
// for every kernel: the pool must cost a small frame nothing.
inline Bands split_rows(int32_t width, int32_t height, int32_t step,
                        std::size_t band_pixels = kBandMinPixels) {
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const std::size_t groups = static_cast<std::size_t>(height / step);
  std::size_t want = pixels / kBandMinPixels < 2 ? 1 : pixels / band_pixels;
  const std::size_t cap = band_pixels < kBandMinPixels ? kMaxDearBands : kMaxBands;
  if (want > cap) want = cap;
  if (want > groups) want = groups;
  if (want < 1) want = 1;
  const std::size_t per = (groups + want - 1) / want;
  const int32_t rows = static_cast<int32_t>(per) * step;
  const uint32_t count = static_cast<uint32_t>((height + rows - 1) / rows);
  return {height, count, rows};
}

// Runs task(opaque, i) for every band through the runner, or on this thread
// when there is none (or one band). Returns CNV_OK or CNV_ERR_RUNNER.
template <class Task>
int run_bands(uint32_t count, cnv_runner runner, void* runner_opaque, Task& task) {
  if (!runner || count == 1) {
    for (uint32_t i = 0; i < count; ++i) task(i);
    return CNV_OK;
  }
  const auto call = [](void* t, uint32_t i) { (*static_cast<Task*>(t))(i); };
  return runner(runner_opaque, count, call, &task) == 0 ? CNV_OK : CNV_ERR_RUNNER;
}

}  // namespace nolcnv
