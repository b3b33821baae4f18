// The white-balance estimate behind nolcnv_whitebalance: factors that bring
// a Bayer frame's red and blue to its green.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nolcnv.h"

namespace nolcnv::wb {

// The entry point's arguments, as it takes them.
struct Request {
  uint32_t mode;
  int32_t width, height;
  const uint16_t* frame;
  std::size_t stride;  // samples from one row's start to the next; 0: width
  const cnv_colorlut* colorlut;
  int32_t low_percent, high_percent, offset;
};

struct Gains {
  int16_t red, green, blue;
};

// The entry point's status; gains are set on CNV_OK only.
int estimate(const Request& r, Gains& gains);
// The same in bands of row pairs run through runner (null: on this thread),
// with the same status and gains; CNV_ERR_RUNNER when the runner fails.
int estimate_in_bands(const Request& r, cnv_runner runner, void* runner_opaque, Gains& gains);

}  // namespace nolcnv::wb
