// Colour conversions of a frame. Frames of 16-bit words are read in place at
// their stride. The demosaics read a row pair's neighbour rows, so for
// other frames each task keeps a window of unpacked rows, and the kernel
// converts a few row pairs at a time as the middle of a small frame of
// their rows with a pair of context rows above and below (inside the
// frame): away from the small frame's edges it reads each pair as the whole
// frame's kernel does, and at the whole frame's edges the two frames share
// their edges. Every call writes straight into the image at its stride and
// streams as the whole frame's call would.
#include <algorithm>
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
constexpr int32_t kWindowBandRows = 8;

// One target's kernel, with the exchange of rows and columns its numbering
// of the pattern's phase means.
struct Demosaic {
  BayerKernel kernel = nullptr;
  Exchange exchange{};
  const cnv_colorlut* colorlut = nullptr;
  int32_t context = 0;  // rows above and below a chunk it reads
  std::size_t band_pixels = kBandMinPixels;
};

// Asks for one cache line. GCC 12 takes a loop of nothing but
// __builtin_prefetch for one without effects and drops it (the object held
// no prefetch instruction), so on x86 the instruction is written out.
inline void prefetch_line(const uint8_t* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*p));
#else
  __builtin_prefetch(p);
#endif
}

// Asks for the bytes that hold frame rows [first, end), from the first
// row's first byte to the last row's last.
void prefetch_rows(const FrameLayout& f, int32_t first, int32_t end) {
  constexpr uint64_t kLine = 64;
  if (end <= first) return;
  const uint64_t w = static_cast<uint64_t>(f.width);
  uint64_t from = 0, to = 0;
  if (f.stride == 0) {
    const Group g = group_of(f.packing());
    from = static_cast<uint64_t>(first) * w / g.samples * g.bytes;
    to = run_bytes(f.packing(), static_cast<uint64_t>(end) * w);
  } else {
    from = static_cast<uint64_t>(first) * f.stride;
    to = static_cast<uint64_t>(end - 1) * f.stride + run_bytes(f.packing(), w);
  }
  for (uint64_t at = from; at < to; at += kLine) prefetch_line(f.data + at);
}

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
  const std::size_t row_words = static_cast<std::size_t>(w);
  // The calling thread converts the frame as one band, and on a runner an
  // unpacked frame's bands take at least kWindowBandRows rows: each band's
  // window unpacks context rows besides its own, which bands of a few rows
  // unpack twice over (BayerRG12p at 2048x2048: on one thread one band took
  // 0.94 of the time of 4-row bands for hq24, 0.97 for colour24; on 15
  // threads 8-row bands 0.94 for colour24, 0.97-0.99 for hq24; on 15
  // threads with each side's frame warm, 16- and 32-row bands measured 0-11 %
  // slower than 8-row ones, though faster when the other side's frame had
  // just filled the caches).
  const std::size_t band_pixels =
      f.words() || d.context == 0
          ? d.band_pixels
          : std::max(d.band_pixels, static_cast<std::size_t>(kWindowBandRows) * row_words);
  const Bands bands = runner ? split_rows(w, h, kPairRows, band_pixels) : Bands{h, 1, h};
  // The whole frame's call; a window's calls change its frame, height and
  // image.
  BayerCall whole =
      tight_call(w, h, nullptr, image.data, d.colorlut, d.exchange, pixel_bytes(target));
  if (image.stride) whole.image_stride = image.stride;
  // Unpacked samples keep the format's bits only.
  whole.narrow = !f.words() && (1u << f.format->depth) <= hq::kNarrowLevels;

  if (f.words()) {
    // The caller's words in place, in the 16-bit call's own bands.
    whole.frame = f.word_data();
    whole.frame_stride = f.word_stride();
    auto task = [&](uint32_t i) {
      run_fenced(d.kernel, whole, RowRange{bands.first(i), bands.count_of(i)});
    };
    return run_bands(bands.count, runner, runner_opaque, task);
  }

  const std::size_t in_row = row_words * sizeof(uint16_t);
  const UnpackRun unpack = unpack_table().active().of(f.packing());
  TaskFaults faults;
  // Each kernel call converts `step` rows (whole pairs) of a small frame of
  // them and their context; the unpacked rows it shares with the call
  // before stay, moved to the window's start.
  const int32_t step = step_rows(in_row, 0, d.context);
  const int32_t window = step + 2 * d.context;
  auto task = [&](uint32_t i) {
    const int32_t first = bands.first(i), end = first + bands.count_of(i);
    Scratch scratch(static_cast<std::size_t>(window) * in_row);
    if (!scratch.data()) {
      faults.no_memory.store(true, std::memory_order_relaxed);
      return;
    }
    uint16_t* const words = scratch.words();
    BayerCall part = whole;
    part.frame_stride = row_words;
    // The window holds frame rows [held, unpacked) from its start.
    int32_t held = first - d.context > 0 ? first - d.context : 0, unpacked = held;
    for (int32_t r = first; r < end; r += step) {
      const int32_t n = end - r < step ? end - r : step;
      const int32_t top = r - d.context > 0 ? r - d.context : 0;
      const int32_t bottom = r + n + d.context < h ? r + n + d.context : h;
      if (bottom - held > window) {
        std::memmove(words, words + static_cast<std::size_t>(top - held) * row_words,
                     static_cast<std::size_t>(unpacked - top) * in_row);
        held = top;
      }
      if (bottom > unpacked)
        f.unpack_rows(unpack, unpacked, bottom - unpacked,
                      words + static_cast<std::size_t>(unpacked - held) * row_words);
      unpacked = bottom;
      part.frame = words + static_cast<std::size_t>(top - held) * row_words;
      part.height = bottom - top;
      part.image = image.data + static_cast<std::size_t>(top) * whole.image_stride;
      // The rows the band's next step unpacks come in while this one
      // converts (BayerRG12p at 4096x4096: 2-3 % faster on one thread,
      // 0-6 % on 15); the next band's may be another thread's, and asking
      // for them at a band's end measured no faster.
      prefetch_rows(f, bottom, std::min({bottom + step, end + d.context, h}));
      d.kernel(part, RowRange{r - top, n});
    }
    if (part.stream) stream_fence();
  };
  return faults.status(run_bands(bands.count, runner, runner_opaque, task));
}

}  // namespace nolcnv::frame
