/*
 * Routes a checked frame to the conversion its target needs, and finds white balance gains for a
 * Bayer frame. The estimate works on 16-bit words: it gets the caller's own where they can be read
 * in place, otherwise a heap copy unpacked in bands through the same runner that the estimate then
 * uses. Unpacking has to finish before the estimate starts, and the copy is freed on both the
 * failing and the normal way out.
 */
#include "frame/frame_convert.h"

#include <cstdint>

#include "core/bands.h"
#include "core/heap.h"
#include "white_balance/estimate.h"
#include "white_balance/white_balance_cells.h"

namespace nolcnv::frame {

int convert_rows(Target target, uint32_t orientation, const FrameLayout& frame, const void* lut,
                 ImagePlace image, cnv_runner runner, void* runner_opaque);
int convert_bayer(Target target, const FrameLayout& frame, const void* lut, ImagePlace image,
                  cnv_runner runner, void* runner_opaque);

int convert(Target target, uint32_t orientation, const FrameLayout& frame, const void* lut,
            ImagePlace image, cnv_runner runner, void* runner_opaque) {
  // The colour path takes no orientation, so a value passed with a colour target is ignored.
  if (is_colour(target)) return convert_bayer(target, frame, lut, image, runner, runner_opaque);
  return convert_rows(target, orientation, frame, lut, image, runner, runner_opaque);
}

namespace {

// Whether the estimate reads any sample: its refusals of sizes and records
// all come first.
bool estimate_reads(const FrameLayout& f, const cnv_colorlut& colorlut, int32_t low_percent) {
  const int32_t bits = colorlut.green.bits;
  if (f.height < wb::kFirstRow + 2 || f.width < 2 || bits < 1 || bits > CNV_MAX_BITS ||
      low_percent < 0)
    return false;
  // Multiplied in 64 bits: 60000 by 60000 cells make 3.6 billion, more than an int32_t holds.
  const int64_t cells = int64_t{(f.height - wb::kFirstRow) / 2} * (f.width / 2);
  return cells <= INT32_MAX;
}

}  // namespace

int white_balance(const FrameLayout& f, const cnv_colorlut* colorlut, int32_t low_percent,
                  int32_t high_percent, int32_t offset, int16_t gains[3], cnv_runner runner,
                  void* runner_opaque) {
  const uint32_t mode = CNV_COLOR_MODE(0, balance_phase(f.format->pattern));
  // The frame stays null where no sample would be read; the estimate still runs, so the caller
  // gets its status.
  wb::Request request{mode,     f.width,     f.height,     nullptr, 0,
                      colorlut, low_percent, high_percent, offset};
  wb::Gains result{};
  uint16_t* words = nullptr;
  if (f.words()) {
    // The caller's words in place at their stride: padded rows as camera
    // drivers hand them over cost no copy.
    request.frame = f.word_data();
    request.stride = f.word_stride();
  } else if (estimate_reads(f, *colorlut, low_percent)) {
    // The rows the estimate reads, unpacked in bands through the runner;
    // the rows above them are never touched.
    const std::size_t w = static_cast<std::size_t>(f.width);
    // Sized for the full height although the rows above kFirstRow stay unwritten, so that row r
    // starts at word r * w as in a whole frame.
    words = static_cast<uint16_t*>(
        heap_alloc(w * static_cast<std::size_t>(f.height) * sizeof(uint16_t)));
    if (!words) return CNV_ERR_NOMEM;
    const int32_t first_row = wb::kFirstRow;
    const Bands bands = split_rows(f.width, f.height - first_row, 1);
    const UnpackRun unpack = unpack_table().active().of(f.packing());
    auto task = [&](uint32_t i) {
      // Bands count from 0, so each is shifted down to its frame rows.
      const int32_t r = first_row + bands.first(i);
      f.unpack_rows(unpack, r, bands.count_of(i), words + static_cast<std::size_t>(r) * w);
    };
    if (run_bands(bands.count, runner, runner_opaque, task) != CNV_OK) {
      heap_free(words);
      return CNV_ERR_RUNNER;
    }
    request.frame = words;
  }
  const int status = wb::estimate_in_bands(request, runner, runner_opaque, result);
  if (words) heap_free(words);
  if (status == CNV_OK) {
    // The caller's gains stay untouched on failure.
    gains[0] = result.red;
    gains[1] = result.green;
    gains[2] = result.blue;
  }
  return status;
}

}  // namespace nolcnv::frame
