#include "sample_levels.h"

#include <algorithm>
#include <cstring>

namespace nolcnv_tools {

uint16_t max_sample(const Frame& frame) {
  uint16_t m = 0;
  for (uint16_t s : frame.samples) m = std::max(m, s);
  return m;
}

int bits_for(uint16_t value) {
  int bits = kAutoBitsLeast;
  while (bits < kAutoBitsMost && value >> bits) ++bits;
  return bits;
}

int zero_low_bits(const Frame& frame) {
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

}  // namespace nolcnv_tools
