// The one row procedure behind every grey and pseudo-colour worker: a pixel
// writer (what a raw word becomes) times a row mapping (flip) times a column
// mapping (mirror).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Converts height rows of width words. kOrientation is CNV_NORMAL or any of
// CNV_FLIP and CNV_MIRROR. Input rows are read strictly in order; every
// output row starts at its multiple of the stride and ends with its padding.
// Nothing is written for width or height of 0 or less, so a negative width
// can never reach an address computation. Out of line: inlined beside the
// worker's table lookup, its row loop lost a register and spilled.
template <class Pixel, int kOrientation>
[[gnu::noinline]] void render_rows(int32_t width, int32_t height, const uint16_t* frame,
                                   uint8_t* output, const typename Pixel::Record* record) {
  constexpr bool kFlip = (kOrientation & CNV_FLIP) != 0;
  constexpr bool kMirror = (kOrientation & CNV_MIRROR) != 0;
  constexpr std::size_t kBytes = Pixel::kBytes;
  if (width <= 0 || height <= 0) return;

  const Pixel pixel(*record);
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t pixel_bytes = w * kBytes;
  const std::size_t stride = row_stride<Pixel>(pixel_bytes);
  const std::size_t padding = stride - pixel_bytes;

  for (int32_t r = 0; r < height; ++r) {
    const uint16_t* src = frame + static_cast<std::size_t>(r) * w;
    const int32_t k = kFlip ? height - 1 - r : r;
    uint8_t* row = output + static_cast<std::size_t>(k) * stride;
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

// The same rows through the fast row forms of one set: whole blocks of
// kFastBlock pixels by the fast form, the rest of each row by the plain
// pixel step. Every row's bytes are the scalar form's; rows are still read
// in order and written to the same places.
template <class Pixel, int kOrientation>
void render_rows_fast(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                      const typename Pixel::Record* record, const RenderForms& set) {
  constexpr bool kFlip = (kOrientation & CNV_FLIP) != 0;
  constexpr bool kMirror = (kOrientation & CNV_MIRROR) != 0;
  constexpr std::size_t kBytes = Pixel::kBytes;
  if (width <= 0 || height <= 0) return;

  const Pixel pixel(*record);
  uint32_t packed[Pixel::kPaletted ? CNV_PALETTE_ENTRIES : 1];
  FastArgs args = pixel.fast_args(packed);
  // A colour table of the call's own, for the forms that read one, where
  // the frame is large enough to pay for filling it.
  uint32_t colours[Pixel::kPaletted ? kColourTableEntries : 1];
  if constexpr (Pixel::kPaletted) {
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (set.colour_table && pixels >= colour_table_min_pixels())
      pixel.add_colour_table(args, colours);
  }
  const FastRows forms = set.of(Pixel::kKind);
  const FastRow plain_row = kMirror ? forms.mirrored : forms.forward;
  const FastRow streaming_row = kMirror ? forms.mirrored_streaming : forms.forward_streaming;

  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t body = w / kFastBlock * kFastBlock;
  const std::size_t pixel_bytes = w * kBytes;
  const std::size_t stride = row_stride<Pixel>(pixel_bytes);
  const std::size_t padding = stride - pixel_bytes;
  const std::size_t moved = (stride + w * sizeof *frame) * static_cast<std::size_t>(height);
  const bool streaming = streaming_row != plain_row && moved >= streaming_threshold();
  // A row streams where its fast form's blocks are 16-byte aligned: they are
  // whole multiples of 16 bytes, so the lowest byte the form writes decides.
  // (Decided here, the loop keeps one value fewer live.)
  const FastRow aligned_row = streaming ? streaming_row : plain_row;
  const auto row_form = [&](const uint8_t* first) {
    return reinterpret_cast<std::uintptr_t>(first) % kStreamAlignment == 0 ? aligned_row
                                                                           : plain_row;
  };
  // Rows after which the next one is fetched ahead: none when streaming.
  const int32_t prefetched = streaming ? 0 : height - 1;

  for (int32_t r = 0; r < height; ++r) {
    const uint16_t* src = frame + static_cast<std::size_t>(r) * w;
    const int32_t k = kFlip ? height - 1 - r : r;
    uint8_t* row = output + static_cast<std::size_t>(k) * stride;
    // (Fetching lines that streaming stores then write around is wasted.)
    if constexpr (kFlip != kMirror) {
      if (r < prefetched)
        prefetch_row<kMirror>(kFlip ? row - stride : row + stride, pixel_bytes);
    }
    if constexpr (kMirror) {
      if constexpr (Pixel::kPadded) std::memset(row + pixel_bytes, 0, padding);
      if (body) row_form(row + pixel_bytes - body * kBytes)(src, row + pixel_bytes, body, args);
      uint8_t* dst = row + pixel_bytes - body * kBytes;
      for (std::size_t x = body; x < w; ++x) {
        dst -= kBytes;
        pixel.store(dst, src[x]);
      }
    } else {
      if (body) row_form(row)(src, row, body, args);
      uint8_t* dst = row + body * kBytes;
      for (std::size_t x = body; x < w; ++x) {
        pixel.store(dst, src[x]);
        dst += kBytes;
      }
      if constexpr (Pixel::kPadded) std::memset(row + pixel_bytes, 0, padding);
    }
  }
  if (streaming) stream_fence();
}

// What every exported worker runs: the forms the render table hands out,
// looked up once per call.
template <class Pixel, int kOrientation>
void render(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
            const typename Pixel::Record* record) {
  const RenderForms& set = render_table().active();
  if (!set.of(Pixel::kKind).forward)
    render_rows<Pixel, kOrientation>(width, height, frame, output, record);
  else
    render_rows_fast<Pixel, kOrientation>(width, height, frame, output, record, set);
}

}  // namespace nolcnv

// Defines one exported worker: the row procedure for a pixel writer and an
// orientation, in the form the render table hands out, behind the worker's
// C signature.
#define NOLCNV_ROW_WORKER(name, Pixel, orientation)                                     \
  NOLCNV_API void name(int32_t width, int32_t height, const uint16_t* frame,            \
                       Pixel::Output* output, const Pixel::Record* record) {            \
    nolcnv::render<Pixel, orientation>(width, height, frame,                            \
                                       reinterpret_cast<uint8_t*>(output), record);      \
  }
