// The pixel formats a frame may come in: how their samples are packed, how
// many bits each holds, and the colour filter of the Bayer ones. The one
// table of them, and the one place where a filter pattern becomes the phase
// of each call that numbers phases its own way.
#pragma once

#include <cstdint>

#include "nolcnv.h"

namespace nolcnv::frame {

// How samples lie in a row's bytes.
enum class Packing : uint8_t {
  kU8,     // one byte a sample
  kU16,    // two bytes a sample, little-endian
  kLsb10,  // LSB-first bit stream of 10-bit samples (GenICam "p")
  kLsb12,  // the same of 12-bit samples
  kGev10,  // two 10-bit samples in three bytes, the low bits in the middle (GigE Vision)
  kGev12,  // the same of 12-bit samples
  kCsi10,  // four samples' high bytes, then their low bits (MIPI CSI-2 RAW10)
  kCsi12,  // two samples' high bytes, then their low bits (RAW12)
};
inline constexpr int kPackingCount = 8;

// The smallest run of whole bytes that holds whole samples.
struct Group {
  uint32_t samples, bytes;
};

constexpr Group group_of(Packing p) {
  switch (p) {
    case Packing::kU8: return {1, 1};
    case Packing::kU16: return {1, 2};
    case Packing::kLsb10:
    case Packing::kCsi10: return {4, 5};
    case Packing::kLsb12:
    case Packing::kGev10:
    case Packing::kGev12:
    case Packing::kCsi12: break;
  }
  return {2, 3};
}

// Whether a row must hold whole groups: the CSI-2 packings have no bytes
// for part of one.
constexpr bool whole_groups_only(Packing p) { return p == Packing::kCsi10 || p == Packing::kCsi12; }

// Bytes that hold the first n samples of a run (a last sample's bytes
// included, nothing after them): ceil(n x bits a sample / 8), or whole
// groups where a group's low bits come last; without overflow for every n
// below 2^63.
constexpr uint64_t run_bytes(Packing p, uint64_t n) {
  const Group g = group_of(p);
  const uint64_t rest = n % g.samples;
  if (whole_groups_only(p)) return (n / g.samples + (rest ? 1 : 0)) * g.bytes;
  return n / g.samples * g.bytes + (rest * g.bytes + g.samples - 1) / g.samples;
}

// The filter patterns, as CNV_BAYER_* numbers them; kMono: no filter.
inline constexpr int kMono = -1;

struct PixelFormat {
  uint32_t code;
  const char* name;
  Packing packing;
  uint8_t depth;   // significant bits of a sample
  int8_t pattern;  // CNV_BAYER_*, or kMono
};

// The format of a code; null for one this library does not read.
const PixelFormat* find_pixel_format(uint32_t code);
// The format of a GenICam or V4L2 name (ASCII letters in any case); null
// for none.
const PixelFormat* find_pixel_format(const char* name);

// The phase byte of the bilinear and block colour calls, which read the
// pattern as exchanges of rows and columns: red top-left 0, top-right 1,
// bottom-right 2, bottom-left 3.
constexpr int colour_phase(int pattern) {
  return pattern == CNV_BAYER_GBRG ? 3 : pattern == CNV_BAYER_BGGR ? 2 : pattern;
}
// The phase of the white balance, which counts the red site's corner: its
// numbers are the pattern's own (red bottom-left 2, bottom-right 3).
constexpr int balance_phase(int pattern) { return pattern; }
// The gradient-corrected demosaic takes the pattern itself.
constexpr int hq_pattern(int pattern) { return pattern; }

}  // namespace nolcnv::frame
