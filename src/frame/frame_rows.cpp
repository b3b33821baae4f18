// Grey and pseudo-colour conversions of a frame: every image pixel comes
// from one frame sample, so a piece of a row, unpacked, is a frame of one
// row of its own for the row procedure, whose image pixels land where the
// whole frame's would.
#include <cstring>
#include <optional>

#include "core/bands.h"
#include "frame/chunks.h"
#include "frame/frame_convert.h"
#include "frame/packed_rows.h"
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
  constexpr bool kMirror = (kOrientation & CNV_MIRROR) != 0;
  const int32_t w = f.width, h = f.height;
  if (w <= 0 || h <= 0) return CNV_OK;

  // The fast forms' call is made once, from the whole frame, as the 16-bit
  // call makes it: its streaming and colour-table decisions are the same.
  const RenderForms& set = render_table().active();
  const bool fast = set.of(Pixel::kKind).forward != nullptr;
  std::optional<FastCall<Pixel>> call;
  if (fast) call.emplace(w, h, *record, set, (kOrientation & CNV_MIRROR) != 0);
  const auto render_part = [&](int32_t part_width, int32_t part_height, const uint16_t* words,
                               std::size_t word_stride, uint8_t* out, RowRange range,
                               std::size_t image_stride) {
    const RowPlaces places{word_stride, image_stride};
    if (fast)
      render_rows_fast<Pixel, kOrientation>(part_width, part_height, words, out, *call, range,
                                            places, false);
    else
      render_rows<Pixel, kOrientation>(part_width, part_height, words, out, record, range, places);
  };
  const Bands bands = split_rows(w, h, 1);
  // A streaming call fences its stores once a task, after its last row.
  const auto fence = [&] {
    if (call && call->streaming) stream_fence();
  };

  if (f.words()) {
    auto task = [&](uint32_t i) {
      render_part(w, h, f.word_data(), f.word_stride(), image.data,
                  RowRange{bands.first(i), bands.count_of(i)}, image.stride);
      fence();
    };
    return run_bands(bands.count, runner, runner_opaque, task);
  }

  const std::size_t pixel_bytes = static_cast<std::size_t>(w) * Pixel::kBytes;
  const std::size_t out_stride = image.stride ? image.stride : row_stride<Pixel>(pixel_bytes);
  const std::size_t padding = image.stride ? 0 : out_stride - pixel_bytes;
  const UnpackRun unpack = unpack_table().active().of(f.packing());
  const PackedRows* packed = nullptr;
  if (fast) {
    const PackedRows& rows = packed_rows_table().active().of(f.packing(), Pixel::kKind);
    // The rotated tables cost a few thousand steps a call: frames that would
    // not fill a colour table do without them.
    const bool worth =
        !reads_rotated(f.packing()) ||
        static_cast<std::size_t>(w) * static_cast<std::size_t>(h) >= colour_table_min_pixels();
    if (rows.forward && worth) packed = &rows;
  }
  // Samples [x, x + n) of frame row r, unpacked into piece, to their place
  // in the row's image row.
  const auto piece_at = [&](int32_t r, uint8_t* row, int32_t x, int32_t n, uint16_t* piece) {
    f.unpack_samples(unpack, r, x, n, piece);
    const std::size_t at = static_cast<std::size_t>(kMirror ? w - x - n : x) * Pixel::kBytes;
    render_part(n, 1, piece, 0, row + at, RowRange{0, 1}, out_stride);
  };
  const auto finish_row = [&](uint8_t* row) {
    if constexpr (Pixel::kPadded)
      if (padding) std::memset(row + pixel_bytes, 0, padding);
  };

  if (packed) {
    // Each row's whole blocks straight from the frame's bytes, from its first
    // whole group on; the samples before that group and after the last block
    // through a piece of scratch.
    const Group g = group_of(f.packing());
    PackedArgs packed_args{call->args, nullptr, nullptr, f.mask};
    alignas(kCacheLine) uint8_t rotated_table[kRotatedEntries];
    alignas(kCacheLine) uint32_t rotated_colours[kRotatedEntries];
    if (reads_rotated(f.packing())) {
      const FastArgs& a = call->args;
      const uint32_t entries = uint32_t{1} << f.format->depth;
      for (uint32_t i = 0; i < entries; ++i)
        rotated_table[i] = a.table[unrotated(i, f.format->depth)];
      packed_args.rotated_table = rotated_table;
      if (a.colours && a.colour_entries >= entries) {
        for (uint32_t i = 0; i < entries; ++i)
          rotated_colours[i] = a.colours[unrotated(i, f.format->depth)];
        packed_args.rotated_colours = rotated_colours;
      }
    }
    const PackedRow plain_row = kMirror ? packed->mirrored : packed->forward;
    const PackedRow streaming_row =
        kMirror ? packed->mirrored_streaming : packed->forward_streaming;
    auto task = [&](uint32_t i) {
      alignas(kCacheLine) uint16_t piece[2 * kFastBlock];
      alignas(kCacheLine) const PackedArgs args = packed_args;
      const bool streaming = call->streaming;
      const int32_t first = bands.first(i), end = first + bands.count_of(i);
      for (int32_t r = first; r < end; ++r) {
        uint8_t* const row =
            image.data + static_cast<std::size_t>(kFlip ? h - 1 - r : r) * out_stride;
        const uint64_t sample = f.stride ? 0 : static_cast<uint64_t>(r) * static_cast<uint64_t>(w);
        const auto into = static_cast<int32_t>(sample % g.samples);
        const int32_t gap = into ? static_cast<int32_t>(g.samples) - into : 0;
        const int32_t head = gap < w ? gap : w;
        const int32_t body =
            (w - head) / static_cast<int32_t>(kFastBlock) * static_cast<int32_t>(kFastBlock);
        if (head) piece_at(r, row, 0, head, piece);
        if (body) {
          const uint8_t* base = f.stride ? f.data + static_cast<uint64_t>(r) * f.stride : f.data;
          const uint8_t* src = base + (sample + static_cast<uint64_t>(head)) / g.samples * g.bytes;
          uint8_t* dst = row + static_cast<std::size_t>(kMirror ? w - head : head) * Pixel::kBytes;
          const uint8_t* lowest =
              kMirror ? dst - static_cast<std::size_t>(body) * Pixel::kBytes : dst;
          const bool stream =
              streaming && reinterpret_cast<std::uintptr_t>(lowest) % kStreamAlignment == 0;
          (stream ? streaming_row : plain_row)(src, dst, static_cast<std::size_t>(body), args);
        }
        if (head + body < w) piece_at(r, row, head + body, w - head - body, piece);
        finish_row(row);
        // As the row procedure does: a next row that does not continue this
        // one is fetched ahead, within the band.
        if constexpr (kFlip != kMirror)
          if (!streaming && r + 1 < end)
            prefetch_row<kMirror>(kFlip ? row - out_stride : row + out_stride, pixel_bytes);
      }
      fence();
    };
    return run_bands(bands.count, runner, runner_opaque, task);
  }

  // Pieces through scratch write their rows with ordinary stores: streamed
  // beside the stores that fill the scratch, a 4096x4096 frame took up to
  // 1.4 times as long on one thread.
  if (call) call->streaming = false;
  const int32_t step = piece_pixels();
  // Band i is frame rows [first, first + count), each converted a piece at
  // a time as a frame of one row, its image row the whole frame's.
  auto task = [&](uint32_t i) {
    alignas(kCacheLine) uint16_t piece[kPiecePixels];
    const int32_t first = bands.first(i), end = first + bands.count_of(i);
    for (int32_t r = first; r < end; ++r) {
      uint8_t* const row =
          image.data + static_cast<std::size_t>(kFlip ? h - 1 - r : r) * out_stride;
      for (int32_t x = 0; x < w; x += step) {
        piece_at(r, row, x, w - x < step ? w - x : step, piece);
      }
      finish_row(row);
    }
  };
  return run_bands(bands.count, runner, runner_opaque, task);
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
    case Target::kGrey8:
      return oriented<Grey8>(orientation, frame, lut, image, runner, runner_opaque);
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
