// Colour conversions of a frame. The demosaics read a row pair's neighbour
// rows, so each task keeps a window of unpacked rows, and the kernel
// converts a few row pairs at a time as the middle of a small frame of
// their rows with a pair of context rows above and below (inside the
// frame): away from the small frame's edges it reads each pair as the whole
// frame's kernel does, and at the whole frame's edges the two frames share
// their edges.
#include <cstring>

#include "bayer/bayer.h"
#include "bayer/bayer_forms.h"
#include "bayer/hq.h"
#include "bayer/hq_forms.h"
#include "core/bands.h"
#include "frame/chunks.h"
#include "frame/frame_convert.h"

namespace nolcnv::frame {

int convert_bayer(Target target, const FrameLayout& frame, const void* lut, ImagePlace image,
                  cnv_runner runner, void* runner_opaque);

namespace {

constexpr int32_t kPairRows = 2;

// One target's kernel, with the exchange of rows and columns its numbering
// of the pattern's phase means.
struct Demosaic {
  BayerKernel kernel = nullptr;
  Exchange exchange{};
  const cnv_colorlut* colorlut = nullptr;
  int32_t context = 0;  // rows above and below a chunk it reads
  std::size_t band_pixels = kBandMinPixels;

  // Rows [first, first + count) of a frame of width x height words into
  // that frame's own image at out.
  void operator()(int32_t width, int32_t height, const uint16_t* words, uint8_t* out, int32_t first,
                  int32_t count) const {
    kernel(width, height, words, out, colorlut, exchange, RowRange{first, count});
  }
};

Demosaic demosaic_of(Target target, int pattern, const cnv_colorlut* colorlut) {
  Demosaic d;
  d.colorlut = colorlut;
  if (target == Target::kHq24 || target == Target::kHq32) {
    const HqForms& forms = hq_table().active();
    d.kernel = target == Target::kHq24 ? forms.hq24 : forms.hq32;
    d.exchange = hq::exchange_of(hq_pattern(pattern));
    d.context = kPairRows;
    d.band_pixels = kDearBandPixels;
    return d;
  }
  const BayerForms& forms = bayer_table().active();
  const int phase = colour_phase(pattern);
  d.exchange = {phase == 2 || phase == 3, phase == 1 || phase == 2};
  if (target == Target::kColour24) {
    d.kernel = forms.interpolate24;
    d.context = kPairRows;
    d.band_pixels = kDearBandPixels;
  } else {
    d.kernel = forms.block32;
  }
  return d;
}

}  // namespace

int convert_bayer(Target target, const FrameLayout& f, const void* lut, ImagePlace image,
                  cnv_runner runner, void* runner_opaque) {
  const int32_t w = f.width, h = f.height;
  if (w <= 0 || h <= 0) return CNV_OK;
  const Demosaic d = demosaic_of(target, f.format->pattern, static_cast<const cnv_colorlut*>(lut));
  const std::size_t row_pixels = static_cast<std::size_t>(w) * pixel_bytes(target);
  const bool own_image = image.stride == 0 || image.stride == row_pixels;
  const bool in_place = f.words() && f.tight();
  const Bands bands = split_rows(w, h, kPairRows, d.band_pixels);

  if (in_place && own_image) {
    // The 16-bit call's own bands on the caller's words.
    auto task = [&](uint32_t i) {
      d(w, h, f.word_data(), image.data, bands.first(i), bands.count_of(i));
    };
    return run_bands(bands.count, runner, runner_opaque, task);
  }

  const std::size_t row_words = static_cast<std::size_t>(w);
  const std::size_t in_row = in_place ? 0 : row_words * sizeof(uint16_t);
  const std::size_t out_row = own_image ? 0 : row_pixels;
  const UnpackRun unpack = unpack_table().active().of(f.packing());
  TaskFaults faults;
  // Each kernel call converts `step` rows (whole pairs) of a small frame of
  // them and their context; the unpacked rows it shares with the call
  // before stay, moved to the window's start.
  const int32_t step = step_rows(in_row, out_row, d.context);
  const int32_t window = step + 2 * d.context;
  const std::size_t in_bytes = static_cast<std::size_t>(window) * in_row;
  const std::size_t out_bytes = static_cast<std::size_t>(step + d.context) * out_row;
  auto task = [&](uint32_t i) {
    const int32_t first = bands.first(i), end = first + bands.count_of(i);
    Scratch scratch(in_bytes + out_bytes);
    if (!scratch.data()) {
      faults.no_memory.store(true, std::memory_order_relaxed);
      return;
    }
    uint16_t* const words = scratch.words();
    uint8_t* const pixels = scratch.data() + in_bytes;
    // The window holds frame rows [held, unpacked) from its start.
    int32_t held = first - d.context > 0 ? first - d.context : 0, unpacked = held;
    for (int32_t r = first; r < end; r += step) {
      const int32_t n = end - r < step ? end - r : step;
      const int32_t top = r - d.context > 0 ? r - d.context : 0;
      const int32_t bottom = r + n + d.context < h ? r + n + d.context : h;
      const uint16_t* src;
      if (in_place) {
        src = f.word_data() + static_cast<std::size_t>(top) * row_words;
      } else {
        if (bottom - held > window) {
          std::memmove(words, words + static_cast<std::size_t>(top - held) * row_words,
                       static_cast<std::size_t>(unpacked - top) * in_row);
          held = top;
        }
        if (bottom > unpacked)
          f.unpack_rows(unpack, unpacked, bottom - unpacked,
                        words + static_cast<std::size_t>(unpacked - held) * row_words);
        unpacked = bottom;
        src = words + static_cast<std::size_t>(top - held) * row_words;
      }
      uint8_t* out = own_image ? image.data + static_cast<std::size_t>(top) * row_pixels : pixels;
      d(w, bottom - top, src, out, r - top, n);
      if (!own_image)
        for (int32_t j = 0; j < n; ++j)
          std::memcpy(image.data + static_cast<std::size_t>(r + j) * image.stride,
                      pixels + static_cast<std::size_t>(r - top + j) * row_pixels, row_pixels);
    }
  };
  return faults.status(run_bands(bands.count, runner, runner_opaque, task));
}

}  // namespace nolcnv::frame
