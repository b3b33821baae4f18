// What a frame's samples say about the bits they carry: the clamping the
// tables need, and the checks behind --bits auto, --msb and the warnings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame_io.h"

namespace nolcnv_tools {

// --bits auto picks from this range.
inline constexpr int kAutoBitsLeast = 8;
inline constexpr int kAutoBitsMost = 16;
// A frame whose brightest sample is below 1 / kDimFraction of the range is
// worth a warning: it comes out almost black.
inline constexpr int kDimFraction = 16;

uint16_t max_sample(const Frame& frame);

// The smallest bits from kAutoBitsLeast to kAutoBitsMost that hold value.
int bits_for(uint16_t value);

// Low bits that are zero in every sample (16 for an all-zero frame).
int zero_low_bits(const Frame& frame);

void shift_down(Frame& frame, int bits);

// Samples above 2^bits - 1 are clamped to it so none indexes past a table;
// returns how many were.
size_t clamp_samples(Frame& frame, int bits);

// Keeps the rectangle (x, y, width, height), which must lie in the frame,
// moving its rows down in place; no memory is allocated or freed.
void crop(Frame& frame, int x, int y, int width, int height);

// A frame in a camera's pixel format, read where it lies: rows of packed
// bytes at stride, or one continuous run (stride 0), in size bytes.
struct FrameView {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  int width = 0;
  int height = 0;
  int64_t stride = 0;
  uint32_t pixel_format = 0;  // a CNV_PF_* code frame_io's packing_of knows
};
FrameView view_of(const SentFrame& frame);

// The rectangle (x, y, width, height) of the view, which must lie in it,
// as 16-bit words, bits set to the format's depth.
Frame unpack_frame(const FrameView& view, int x, int y, int width, int height);

// How many samples take each value (index: the sample).
struct Histogram {
  std::vector<uint64_t> count;
  uint64_t total = 0;
  uint16_t brightest() const;
  // Samples above top.
  uint64_t above(int top) const;
};
// Of 16-bit words: 65536 values.
Histogram histogram_of(const Frame& frame);
// Of a frame's samples in its format: 2^depth values.
Histogram histogram_of(const FrameView& view);

}  // namespace nolcnv_tools
