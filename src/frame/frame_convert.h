// Converting a checked frame: its rows unpacked a chunk at a time into
// scratch that stays in the caches and handed to the 16-bit kernels, or
// read in place where they already are 16-bit words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/frame_layout.h"
#include "nolcnv.h"

namespace nolcnv::frame {

// The conversions, numbered as bits 8-15 of the CNV_TO_* codes.
enum class Target : uint32_t {
  kGrey8 = 1,
  kGrey24,
  kGrey32,
  kPseudo24,
  kPseudo32,
  kColour24,
  kColour32,
  kHq24,
  kHq32,
};

constexpr bool is_colour(Target t) { return t >= Target::kColour24; }

// Bytes of one image pixel.
constexpr std::size_t pixel_bytes(Target t) {
  switch (t) {
    case Target::kGrey8: return 1;
    case Target::kGrey24:
    case Target::kPseudo24:
    case Target::kColour24:
    case Target::kHq24: return 3;
    case Target::kGrey32:
    case Target::kPseudo32:
    case Target::kColour32:
    case Target::kHq32: break;
  }
  return 4;
}

// Where the image goes: data, and its rows' stride in bytes (0: the 16-bit
// call's own image, padding included; else the pixels of each row only).
struct ImagePlace {
  uint8_t* data;
  std::size_t stride;
};

// The conversion of a frame the caller's checks (the entry point's) passed:
// orientation is CNV_FLIP and CNV_MIRROR bits (0 for the colour targets),
// lut the target's record. CNV_OK, CNV_ERR_NOMEM or CNV_ERR_RUNNER.
int convert(Target target, uint32_t orientation, const FrameLayout& frame, const void* lut,
            ImagePlace image, cnv_runner runner, void* runner_opaque);

// The white balance of a Bayer frame: the 16-bit estimate's status and
// gains (red, green, blue), or CNV_ERR_NOMEM / CNV_ERR_RUNNER.
int white_balance(const FrameLayout& frame, const cnv_colorlut* colorlut, int32_t low_percent,
                  int32_t high_percent, int32_t offset, int16_t gains[3], cnv_runner runner,
                  void* runner_opaque);

}  // namespace nolcnv::frame
