// Raw frames from files: headerless 16-bit samples, 12-bit packed
// (Mono12p), binary PGM, 16-bit greyscale TIFF and greyscale PNG.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nolcnv_tools {

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<uint16_t> samples;  // width x height, row 0 first
  int bits = 0;  // significant bits the file declares (PGM maxval), 0: unknown
};

struct RawGeometry {
  int width = 0;  // 0: not given
  int height = 0;
  long long offset = 0;  // bytes skipped before the samples (raw inputs)
  bool packed12 = false;
  bool big_endian = false;  // 16-bit raw samples, most significant byte first
  long long stride = 0;     // bytes from one raw row to the next, 0: rows unpadded
};

enum class InputKind { raw16, packed12, pgm, tiff, png };

// "-" as an input name: standard input, PGM when it starts with the P5
// magic, raw otherwise.
inline constexpr const char* kStandardInput = "-";

// .pgm/.pnm -> PGM, .tif/.tiff -> TIFF, .png -> PNG, otherwise raw (packed
// with geometry.packed12).
InputKind input_kind(const std::string& path, const RawGeometry& geometry);

// Called with the frame's width and height once they are known, before a
// sample is read or room for them allocated; it may throw to refuse them.
using SizeCheck = std::function<void(int width, int height)>;

// Throws ToolError (status 2) naming the file and what was expected.
Frame read_frame(const std::string& path, const RawGeometry& geometry,
                 const SizeCheck& check_size = {});

bool tiff_supported();

// Mono12p: two samples in three bytes; an odd last sample takes two bytes.
size_t packed12_bytes(size_t samples);
void unpack12(const uint8_t* in, size_t samples, uint16_t* out);

}  // namespace nolcnv_tools
