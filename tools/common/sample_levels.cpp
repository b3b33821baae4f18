/*
 * Measures and adjusts a frame's samples and decodes packed frames into 16-bit words. The
 * functions on a Frame walk its words, several changing them in place, while those on a FrameView
 * go through for_pieces, which decodes short runs of a row and hands them to a callback. Unpacking
 * and counting thus share one reading of stride and continuous runs.
 */
#include "sample_levels.h"

#include <algorithm>
#include <cstring>

namespace nolcnv_tools {

uint16_t max_sample(const Frame& frame) {
  uint16_t m = 0;
  for (uint16_t s : frame.samples) m = std::max(m, s);
  return m;
}

// Widens until value >> bits is zero: 255 stays at 8, 256 gives 9, 4095 gives 12.
int bits_for(uint16_t value) {
  int bits = kAutoBitsLeast;
  while (bits < kAutoBitsMost && value >> bits) ++bits;
  return bits;
}

int zero_low_bits(const Frame& frame) {
  // A bit stays zero in the OR just when it is zero in every sample: 0x10 and 0x30 give 0x30, so n
  // ends at 4.
  uint16_t any = 0;
  for (uint16_t s : frame.samples) any = static_cast<uint16_t>(any | s);
  int n = 0;
  while (n < 16 && !(any >> n & 1)) ++n;
  return n;
}

void shift_down(Frame& frame, int bits) {
  if (bits <= 0) return;
  for (uint16_t& s : frame.samples) s = static_cast<uint16_t>(s >> bits);
}

size_t clamp_samples(Frame& frame, int bits) {
  const uint16_t top = static_cast<uint16_t>((1u << bits) - 1);
  size_t clamped = 0;
  for (uint16_t& s : frame.samples) {
    // Counted before the line below lowers s, after which the comparison could no longer be true.
    clamped += s > top;
    s = std::min(s, top);
  }
  return clamped;
}

void crop(Frame& frame, int x, int y, int width, int height) {
  const size_t from_w = static_cast<size_t>(frame.width), w = static_cast<size_t>(width);
  uint16_t* p = frame.samples.data();
  // Row r moves from (y + r) * from_w + x to r * w, never past its source.
  for (size_t r = 0; r < static_cast<size_t>(height); ++r)
    std::memmove(p + r * w, p + (static_cast<size_t>(y) + r) * from_w + static_cast<size_t>(x),
                 w * sizeof *p);
  // The allocation is kept: a smaller copy would hold both at once.
  frame.samples.resize(w * static_cast<size_t>(height));
  frame.width = width;
  frame.height = height;
}

FrameView view_of(const SentFrame& frame) {
  return {frame.bytes.data(), frame.bytes.size(), frame.width,
          frame.height,       frame.stride,       frame.pixel_format};
}

namespace {

// Calls fn(row, x, samples) for pieces of at most kPiece samples of every
// row in [x, x + width) of rows [y, y + height), decoded into a small buffer.
constexpr size_t kPiece = 4096;
template <typename Fn>
void for_pieces(const FrameView& v, int x, int y, int width, int height, Fn&& fn) {
  // Dereferenced unchecked: the view's format must be one that packing_of knows.
  const Packing p = *packing_of(v.pixel_format);
  uint16_t piece[kPiece];
  for (int r = y; r < y + height; ++r) {
    const uint8_t* row =
        v.stride ? v.data + static_cast<uint64_t>(r) * static_cast<uint64_t>(v.stride) : v.data;
    // Counted in samples, since without a stride a row may begin inside a byte: at 12 bits and
    // width 3, row 1 starts at sample 3, which is bit 36.
    const uint64_t start = v.stride ? 0 : static_cast<uint64_t>(r) * static_cast<uint64_t>(v.width);
    for (int at = x; at < x + width;) {
      const size_t n = std::min<size_t>(kPiece, static_cast<size_t>(x + width - at));
      unpack(p, row, start + static_cast<uint64_t>(at), n, piece);
      fn(r, at, piece, n);
      at += static_cast<int>(n);
    }
  }
}

}  // namespace

Frame unpack_frame(const FrameView& view, int x, int y, int width, int height) {
  Frame f;
  f.width = width;
  f.height = height;
  f.bits = packing_of(view.pixel_format)->depth;
  f.samples.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  // The callback gets r and at in the view's coordinates, so x and y come off to index the new
  // frame.
  for_pieces(view, x, y, width, height, [&](int r, int at, const uint16_t* s, size_t n) {
    std::copy(s, s + n,
              f.samples.data() + static_cast<size_t>(r - y) * static_cast<size_t>(width) +
                  static_cast<size_t>(at - x));
  });
  return f;
}

uint16_t Histogram::brightest() const {
  for (size_t v = count.size(); v-- > 0;)
    if (count[v]) return static_cast<uint16_t>(v);
  return 0;
}

uint64_t Histogram::above(int top) const {
  uint64_t n = 0;
  // A top at or past the last index leaves the loop empty and gives 0.
  for (size_t v = static_cast<size_t>(top) + 1; v < count.size(); ++v) n += count[v];
  return n;
}

Histogram histogram_of(const Frame& frame) {
  Histogram h;
  h.count.assign(size_t{1} << 16, 0);
  for (uint16_t s : frame.samples) ++h.count[s];
  h.total = frame.samples.size();
  return h;
}

Histogram histogram_of(const FrameView& view) {
  Histogram h;
  // Indexing by sample below relies on the decoded values staying under 2^depth.
  h.count.assign(size_t{1} << packing_of(view.pixel_format)->depth, 0);
  for_pieces(view, 0, 0, view.width, view.height, [&](int, int, const uint16_t* s, size_t n) {
    for (size_t i = 0; i < n; ++i) ++h.count[s[i]];
  });
  h.total = static_cast<uint64_t>(view.width) * static_cast<uint64_t>(view.height);
  return h;
}

}  // namespace nolcnv_tools
