// A caller's frame once checked: where each row's samples lie, and how rows
// become 16-bit words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/pixel_formats.h"
#include "frame/unpack.h"
#include "nolcnv.h"

namespace nolcnv::frame {

struct FrameLayout {
  const uint8_t* data;
  int32_t width, height;
  uint64_t stride;  // 0: one continuous run
  const PixelFormat* format;
  uint16_t mask;   // the depth's bits
  uint64_t bytes;  // from data to the frame's last byte, plus one

  Packing packing() const { return format->packing; }
  bool bayer() const { return format->pattern != kMono; }

  // Whether the frame already is 16-bit words the kernels can read in place:
  // 16 significant bits, aligned, rows a whole number of words apart.
  bool words() const {
    return packing() == Packing::kU16 && mask == 0xFFFF &&
           reinterpret_cast<std::uintptr_t>(data) % sizeof(uint16_t) == 0 &&
           stride % sizeof(uint16_t) == 0;
  }
  // Words from one row's start to the next, for a frame of words().
  std::size_t word_stride() const {
    return stride ? static_cast<std::size_t>(stride / sizeof(uint16_t))
                  : static_cast<std::size_t>(width);
  }
  bool tight() const { return word_stride() == static_cast<std::size_t>(width); }
  const uint16_t* word_data() const { return reinterpret_cast<const uint16_t*>(data); }

  // Samples [x, x + count) of row r into out.
  void unpack_samples(UnpackRun run, int32_t r, int32_t x, int32_t count, uint16_t* out) const {
    const Group g = group_of(packing());
    const uint8_t* base = stride ? data + static_cast<uint64_t>(r) * stride : data;
    const uint64_t sample = (stride ? 0 : static_cast<uint64_t>(r) * static_cast<uint64_t>(width)) +
                            static_cast<uint64_t>(x);
    run(base + sample / g.samples * g.bytes, static_cast<uint32_t>(sample % g.samples),
        static_cast<std::size_t>(count), mask, out);
  }

  // Rows [first, first + count) into out, width words a row, back to back.
  void unpack_rows(UnpackRun run, int32_t first, int32_t count, uint16_t* out) const {
    const std::size_t w = static_cast<std::size_t>(width);
    if (stride == 0) {
      // One run: the rows are consecutive samples of the frame's run.
      const Group g = group_of(packing());
      const uint64_t sample = static_cast<uint64_t>(first) * w;
      run(data + sample / g.samples * g.bytes, static_cast<uint32_t>(sample % g.samples),
          static_cast<std::size_t>(count) * w, mask, out);
      return;
    }
    for (int32_t r = 0; r < count; ++r)
      run(data + static_cast<uint64_t>(first + r) * stride, 0, w, mask,
          out + static_cast<std::size_t>(r) * w);
  }
};

// Checks a caller's frame: CNV_OK with `layout` filled, or CNV_ERR_ARG for an
// unknown format, a nonzero reserved field, a negative size or stride, a
// stride shorter than a packed row, a CSI-2 width that is not whole groups,
// or a frame beyond what a pointer can span.
int check_frame(const cnv_frame& frame, FrameLayout& layout);

}  // namespace nolcnv::frame
