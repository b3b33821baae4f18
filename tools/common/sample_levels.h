// What a frame's samples say about the bits they carry: the clamping the
// tables need, and the checks behind --bits auto, --msb and the warnings.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace nolcnv_tools
