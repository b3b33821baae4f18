// The one row procedure behind every grey and pseudo-colour worker: a pixel
// writer (what a raw word becomes) times a row mapping (flip) times a column
// mapping (mirror).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/row_range.h"
#include "core/streaming.h"
#include "render/fast_rows.h"
#include "render/render_forms.h"
#include "nolcnv.h"

namespace nolcnv {

// Rows of the padded depths are rounded up to this many bytes, as bitmap
// pixel rows are.
inline constexpr std::size_t kRowAlignment = 4;

template <class Pixel>
constexpr std::size_t row_stride(std::size_t pixel_bytes) {
  if constexpr (Pixel::kPadded)
    return (pixel_bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  else
    return pixel_bytes;
}

// Where the rows of a call lie when not where the whole-frame call puts
// them: the frame's rows frame_stride words apart, and the image's rows
// image_stride bytes apart, each row's pixels only (no padding written).
// 0 keeps the whole-frame call's: width words, and the depth's own stride
// with its padding.
struct RowPlaces {
  std::size_t frame_stride = 0;
  std::size_t image_stride = 0;
};

// Converts the rows of `range` of a frame of width x height words.
// kOrientation is CNV_NORMAL or any of CNV_FLIP and CNV_MIRROR. Input rows
// are read strictly in order; every output row starts at its multiple of
// the stride and ends with its padding. Nothing is written for width or
// height of 0 or less, so a negative width can never reach an address
// computation. Out of line: inlined beside the worker's table lookup, its
// row loop lost a register and spilled.
template <class Pixel, int kOrientation>
[[gnu::noinline]] void render_rows(int32_t width, int32_t height, const uint16_t* frame,
                                   uint8_t* output, const typename Pixel::Record* record,
                                   RowRange range, RowPlaces places = {}) {
  constexpr bool kFlip = (kOrientation & CNV_FLIP) != 0;
  constexpr bool kMirror = (kOrientation & CNV_MIRROR) != 0;
  constexpr std::size_t kBytes = Pixel::kBytes;
  if (width <= 0 || height <= 0) return;

  const Pixel pixel(*record);
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t pixel_bytes = w * kBytes;
  const std::size_t stride =
      places.image_stride ? places.image_stride : row_stride<Pixel>(pixel_bytes);
  const std::size_t padding = places.image_stride ? 0 : stride - pixel_bytes;
  const std::size_t step = places.frame_stride ? places.frame_stride : w;
  const int32_t begin = range.input_begin<kFlip>(height);
  const uint16_t* src = frame + static_cast<std::size_t>(begin) * step;
  // The output row's offset, unsigned: stepping past a flipped image's row
  // 0 wraps it, and no pointer below output is ever formed. The loop counts
  // the rows left down; the whole frame's counted up ran more instructions.
  std::size_t at = static_cast<std::size_t>(kFlip ? height - 1 - begin : begin) * stride;

  for (int32_t left = range.count; left > 0;
       --left, src += step, at = kFlip ? at - stride : at + stride) {
    uint8_t* row = output + at;
    if constexpr (kMirror) {
      // From the row's end: padding first, then the last column back to the
      // first.
      if constexpr (Pixel::kPadded) std::memset(row + pixel_bytes, 0, padding);
      uint8_t* dst = row + pixel_bytes;
      for (std::size_t x = 0; x < w; ++x) {
        dst -= kBytes;
        pixel.store(dst, src[x]);
      }
    } else {
      uint8_t* dst = row;
      for (std::size_t x = 0; x < w; ++x) {
        pixel.store(dst, src[x]);
        dst += kBytes;
      }
      if constexpr (Pixel::kPadded) std::memset(row + pixel_bytes, 0, padding);
    }
  }
}

// Bytes of the next output row fetched ahead when it does not continue the
// current one in the writing direction (flipped or mirrored, not both), so
// that its first lines do not wait for the hardware prefetcher to learn the
// new row.
inline constexpr std::size_t kRowPrefetchBytes = 512;
inline constexpr std::size_t kCacheLine = 64;

// The first bytes the next row's writes will touch: its start, or its end
// when mirrored.
template <bool kMirror>
inline void prefetch_row(uint8_t* row, std::size_t pixel_bytes) {
  const std::size_t n = pixel_bytes < kRowPrefetchBytes ? pixel_bytes : kRowPrefetchBytes;
  for (std::size_t o = 0; o < n; o += kCacheLine)
    __builtin_prefetch(kMirror ? row + pixel_bytes - 1 - o : row + o, 1);
}

// What the fast forms of one call read, made once from the whole frame's
// geometry, so that every range of the frame decides alike and a parallel
// call fills its palette words and colour table once for all its bands:
// the pixel writer, its arguments, and whether the image streams. Neither
// copied nor moved: args points into it. width and height are above 0.
template <class Pixel>
struct FastCall {
  FastCall(int32_t width, int32_t height, const typename Pixel::Record& record,
           const RenderForms& set, bool mirror)
      : pixel(record), args(pixel.fast_args(packed)), forms(set.of(Pixel::kKind)) {
    // A colour table of the call's own, for the forms that read one, where
    // the frame is large enough to pay for filling it.
    if constexpr (Pixel::kPaletted) {
      const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
      if (set.colour_table && pixels >= colour_table_min_pixels())
        pixel.add_colour_table(args, colours);
    }
    const std::size_t w = static_cast<std::size_t>(width);
    const FastRow plain_row = mirror ? forms.mirrored : forms.forward;
    const FastRow streaming_row = mirror ? forms.mirrored_streaming : forms.forward_streaming;
    const std::size_t stride = row_stride<Pixel>(w * Pixel::kBytes);
    const std::size_t moved = (stride + w * sizeof(uint16_t)) * static_cast<std::size_t>(height);
    streaming = streaming_row != plain_row && moved >= streaming_threshold();
  }
  FastCall(const FastCall&) = delete;
  FastCall& operator=(const FastCall&) = delete;

  const Pixel pixel;
  // Each table starts a cache line. Where the colour table started
  // elsewhere in its line, a streamed 4096x4096 pseudo-colour frame took up
  // to 1.35 times as long, and a call's speed hung on how deep the caller's
  // stack happened to be.
  alignas(kCacheLine) uint32_t packed[Pixel::kPaletted ? CNV_PALETTE_ENTRIES : 1];
  alignas(kCacheLine) uint32_t colours[Pixel::kPaletted ? kColourTableEntries : 1];
  FastArgs args;
  FastRows forms;
  bool streaming;
};

// The same rows through the fast row forms of one call: whole blocks of
// kFastBlock pixels by the fast form, the rest of each row by the plain
// pixel step. Every row's bytes are the scalar form's; rows are still read
// in order and written to the same places.
// fence: false leaves a streaming call's fence to the caller, who converts
// many ranges in a row and fences once after the last.
template <class Pixel, int kOrientation>
void render_rows_fast(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                      const FastCall<Pixel>& call, RowRange range, RowPlaces places = {},
                      bool fence = true) {
  constexpr bool kFlip = (kOrientation & CNV_FLIP) != 0;
  constexpr bool kMirror = (kOrientation & CNV_MIRROR) != 0;
  constexpr std::size_t kBytes = Pixel::kBytes;
  if (width <= 0 || height <= 0) return;

  // Copies on this frame: the loop keeps them at fixed offsets from the
  // stack pointer rather than behind `call`. Aligned, args fixes where every
  // row form's frame lies in a cache line, whatever the caller's depth:
  // where a streamed pseudo-colour form's spills shared a line with its
  // saved registers, a 4096x4096 frame took up to 1.25 times as long.
  const Pixel pixel = call.pixel;
  alignas(kCacheLine) const FastArgs args = call.args;
  const FastRow plain_row = kMirror ? call.forms.mirrored : call.forms.forward;
  const FastRow streaming_row =
      kMirror ? call.forms.mirrored_streaming : call.forms.forward_streaming;
  const bool streaming = call.streaming;

  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t body = w / kFastBlock * kFastBlock;
  const std::size_t pixel_bytes = w * kBytes;
  const std::size_t stride =
      places.image_stride ? places.image_stride : row_stride<Pixel>(pixel_bytes);
  const std::size_t padding = places.image_stride ? 0 : stride - pixel_bytes;
  const std::size_t step = places.frame_stride ? places.frame_stride : w;
  // One row, its fast blocks by the form pick(first byte written) gives;
  // the caller moves src and at.
  const auto convert_row = [&](const uint16_t* src, uint8_t* row, const auto& pick) {
    if constexpr (kMirror) {
      if constexpr (Pixel::kPadded) std::memset(row + pixel_bytes, 0, padding);
      if (body) pick(row + pixel_bytes - body * kBytes)(src, row + pixel_bytes, body, args);
      uint8_t* dst = row + pixel_bytes - body * kBytes;
      for (std::size_t x = body; x < w; ++x) {
        dst -= kBytes;
        pixel.store(dst, src[x]);
      }
    } else {
      if (body) pick(row)(src, row, body, args);
      uint8_t* dst = row + body * kBytes;
      for (std::size_t x = body; x < w; ++x) {
        pixel.store(dst, src[x]);
        dst += kBytes;
      }
      if constexpr (Pixel::kPadded) std::memset(row + pixel_bytes, 0, padding);
    }
  };
  const auto plain = [&](const uint8_t*) { return plain_row; };
  // A row streams where its fast form's blocks are 16-byte aligned: they are
  // whole multiples of 16 bytes, so the lowest byte the form writes decides.
  const auto aligned = [&](const uint8_t* first) {
    return reinterpret_cast<std::uintptr_t>(first) % kStreamAlignment == 0 ? streaming_row
                                                                           : plain_row;
  };
  const int32_t begin = range.input_begin<kFlip>(height);
  const uint16_t* src = frame + static_cast<std::size_t>(begin) * step;
  std::size_t at = static_cast<std::size_t>(kFlip ? height - 1 - begin : begin) * stride;
  const auto next = [&] {
    src += step;
    at = kFlip ? at - stride : at + stride;
  };
  // Counted down, as in render_rows: the rows left, this one included.
  int32_t left = range.count;
  if (streaming) {
    for (; left > 0; --left, next()) convert_row(src, output + at, aligned);
    if (fence) stream_fence();
    return;
  }
  // Where the next row does not continue this one in the writing direction
  // (flipped or mirrored, not both), it is fetched ahead, except for the
  // range's last row: the next one may be another thread's. (Not when
  // streaming: fetching lines that streaming stores then write around is
  // wasted.)
  if constexpr (kFlip != kMirror) {
    for (; left > 1; --left, next()) {
      uint8_t* row = output + at;
      prefetch_row<kMirror>(kFlip ? row - stride : row + stride, pixel_bytes);
      convert_row(src, row, plain);
    }
  }
  for (; left > 0; --left, next()) convert_row(src, output + at, plain);
}

// What every exported worker and row-range entry point runs: the forms the
// render table hands out, looked up once per call, on the rows of `range`.
template <class Pixel, int kOrientation>
void render(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
            const typename Pixel::Record* record, RowRange range) {
  const RenderForms& set = render_table().active();
  if (!set.of(Pixel::kKind).forward) {
    render_rows<Pixel, kOrientation>(width, height, frame, output, record, range);
  } else if (width > 0 && height > 0) {
    const FastCall<Pixel> call(width, height, *record, set, (kOrientation & CNV_MIRROR) != 0);
    render_rows_fast<Pixel, kOrientation>(width, height, frame, output, call, range);
  }
}

}  // namespace nolcnv

// Defines one exported worker: the row procedure for a pixel writer and an
// orientation, in the form the render table hands out, behind the worker's
// C signature.
#define NOLCNV_ROW_WORKER(name, Pixel, orientation)                                              \
  NOLCNV_API void name(int32_t width, int32_t height, const uint16_t* frame,                     \
                       Pixel::Output* output, const Pixel::Record* record) {                     \
    nolcnv::render<Pixel, orientation>(width, height, frame, reinterpret_cast<uint8_t*>(output), \
                                       record, {0, height});                                     \
  }
