// Grey and pseudo-colour conversions of a frame: every image row comes from
// one frame row, so a chunk of unpacked rows is a small frame of its own for
// the row procedure, whose image rows start where the whole frame's would.
#include <optional>

#include "core/bands.h"
#include "frame/chunks.h"
#include "frame/frame_convert.h"
#include "render/pixel_writers.h"
#include "render/row_render.h"

namespace nolcnv::frame {

// The grey and pseudo-colour targets (frame_convert.cpp dispatches).
int convert_rows(Target target, uint32_t orientation, const FrameLayout& frame, const void* lut,
                 ImagePlace image, cnv_runner runner, void* runner_opaque);

namespace {

template <class Pixel, int kOrientation>
int rows_of(const FrameLayout& f, const typename Pixel::Record* record, ImagePlace image,
            cnv_runner runner, void* runner_opaque) {
  constexpr bool kFlip = (kOrientation & CNV_FLIP) != 0;
  const int32_t w = f.width, h = f.height;
  if (w <= 0 || h <= 0) return CNV_OK;

  // The fast forms' call is made once, from the whole frame, as the 16-bit
  // call makes it: its streaming and colour-table decisions are the same.
  const RenderForms& set = render_table().active();
  const bool fast = set.of(Pixel::kKind).forward != nullptr;
  std::optional<FastCall<Pixel>> call;
  if (fast) call.emplace(w, h, *record, set, (kOrientation & CNV_MIRROR) != 0);
  const auto render_part = [&](int32_t part_height, const uint16_t* words,
                               std::size_t word_stride, uint8_t* out, RowRange range) {
    const RowPlaces places{word_stride, image.stride};
    if (fast)
      render_rows_fast<Pixel, kOrientation>(w, part_height, words, out, *call, range, places);
    else
      render_rows<Pixel, kOrientation>(w, part_height, words, out, record, range, places);
  };
  const Bands bands = split_rows(w, h, 1);

  if (f.words()) {
    auto task = [&](uint32_t i) {
      render_part(h, f.word_data(), f.word_stride(), image.data,
                  RowRange{bands.first(i), bands.count_of(i)});
    };
    return run_bands(bands.count, runner, runner_opaque, task);
  }

  const std::size_t out_stride =
      image.stride ? image.stride : row_stride<Pixel>(static_cast<std::size_t>(w) * Pixel::kBytes);
  const std::size_t row_words = static_cast<std::size_t>(w);
  const UnpackRun unpack = unpack_table().active().of(f.packing());
  TaskFaults faults;
  // Band i is frame rows [first, first + count), converted a chunk at a
  // time; a chunk's image rows are those of its frame rows (flipped: below
  // height - first, counted down).
  auto task = [&](uint32_t i) {
    const int32_t first = bands.first(i), end = first + bands.count_of(i);
    const int32_t k = chunk_rows(row_words * sizeof(uint16_t), 0, 1, end - first);
    Scratch scratch(static_cast<std::size_t>(k) * row_words * sizeof(uint16_t));
    if (!scratch.data()) {
      faults.no_memory.store(true, std::memory_order_relaxed);
      return;
    }
    for (int32_t r = first; r < end; r += k) {
      const int32_t n = end - r < k ? end - r : k;
      f.unpack_rows(unpack, r, n, scratch.words());
      const int32_t out_row = kFlip ? h - r - n : r;
      render_part(n, scratch.words(), 0, image.data + static_cast<std::size_t>(out_row) * out_stride,
                  RowRange{0, n});
    }
  };
  return faults.status(run_bands(bands.count, runner, runner_opaque, task));
}

template <class Pixel>
int oriented(uint32_t orientation, const FrameLayout& f, const void* lut, ImagePlace image,
             cnv_runner runner, void* runner_opaque) {
  const auto* record = static_cast<const typename Pixel::Record*>(lut);
  switch (orientation) {
    case CNV_FLIP: return rows_of<Pixel, CNV_FLIP>(f, record, image, runner, runner_opaque);
    case CNV_MIRROR: return rows_of<Pixel, CNV_MIRROR>(f, record, image, runner, runner_opaque);
    case CNV_FLIP | CNV_MIRROR:
      return rows_of<Pixel, CNV_FLIP | CNV_MIRROR>(f, record, image, runner, runner_opaque);
    default: break;
  }
  return rows_of<Pixel, CNV_NORMAL>(f, record, image, runner, runner_opaque);
}

}  // namespace

int convert_rows(Target target, uint32_t orientation, const FrameLayout& frame, const void* lut,
                 ImagePlace image, cnv_runner runner, void* runner_opaque) {
  switch (target) {
    case Target::kGrey8: return oriented<Grey8>(orientation, frame, lut, image, runner, runner_opaque);
    case Target::kGrey24:
      return oriented<Grey24>(orientation, frame, lut, image, runner, runner_opaque);
    case Target::kGrey32:
      return oriented<Grey32>(orientation, frame, lut, image, runner, runner_opaque);
    case Target::kPseudo24:
      return oriented<Pseudo24>(orientation, frame, lut, image, runner, runner_opaque);
    default: break;
  }
  return oriented<Pseudo32>(orientation, frame, lut, image, runner, runner_opaque);
}

}  // namespace nolcnv::frame
