// A model of the camera pixel formats, written from their definitions
// (GenICam PFNC, GigE Vision, the kernel's V4L2 pages) and sharing nothing
// with the library's reading: every format's code, name, depth and filter,
// and a packer that lays 16-bit samples out in its bytes, bit by bit, with
// random bits wherever the format leaves bits unused, so that a reader
// which looks at them shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace nolcnv_test {

enum class ModelPacking {
  kByte,      // one byte a sample
  kWord,      // two bytes little-endian, bits above the depth unused
  kLsbFirst,  // a bit stream, sample i from bit depth x i, bit k in byte k / 8 at k % 8
  kGigE,      // pairs in three bytes: high byte, both low parts, high byte
  kCsi2,      // groups of 8 / (depth - 8) samples: their high bytes, then their low bits
};

struct ModelFormat {
  uint32_t code;
  const char* genicam_or_v4l2_name;
  ModelPacking packing;
  int depth;
  int pattern;  // the CNV_BAYER_* number of the filter, or -1 for mono
  bool bayer() const { return pattern >= 0; }
};

inline void PrintTo(const ModelFormat& f, std::ostream* os) { *os << f.genicam_or_v4l2_name; }

// Every format the frame entry reads, as its standard defines it.
const std::vector<ModelFormat>& model_formats();

// Samples a row of `width` occupies, rounded up to whole bytes.
std::size_t model_row_bytes(const ModelFormat& f, int32_t width);
// Whether a width is a whole number of a CSI-2 format's groups (always
// true elsewhere).
bool model_width_ok(const ModelFormat& f, int32_t width);

// The frame's bytes: height rows of width samples (row-major, each below
// 2^depth), one continuous run when stride is 0, else row r from byte r x
// stride; the bytes between rows, and every unused bit, are random. The
// result ends at the last byte a sample occupies.
std::vector<uint8_t> model_pack(const ModelFormat& f, const std::vector<uint16_t>& samples,
                                int32_t width, int32_t height, int64_t stride, std::mt19937& rng);

// Bytes a frame of that layout occupies from its first byte, as
// model_pack lays it out (0 for a frame with no samples).
std::size_t model_frame_bytes(const ModelFormat& f, int32_t width, int32_t height, int64_t stride);

// The samples of `height` rows of `width` held in bytes laid out as
// model_pack lays them (stride 0 or at least a row), each read bit by bit
// from the format's definition: unused bits and the bytes between rows are
// never looked at.
std::vector<uint16_t> model_unpack(const ModelFormat& f, const uint8_t* bytes, int32_t width,
                                   int32_t height, int64_t stride);

// The phase each call's numbering gives a filter pattern, from the calls'
// tables: the colour conversion's exchanges, the white balance's red corner.
int model_colour_phase(int pattern);
int model_balance_phase(int pattern);

}  // namespace nolcnv_test
