// Raw frames from files: headerless 16-bit little-endian, 12-bit packed
// (Mono12p), 16-bit binary PGM and 16-bit greyscale TIFF.
#pragma once

#include <cstdint>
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
};

enum class InputKind { raw16, packed12, pgm, tiff };

// .pgm/.pnm -> PGM, .tif/.tiff -> TIFF, otherwise raw (packed with
// geometry.packed12).
InputKind input_kind(const std::string& path, const RawGeometry& geometry);

// Throws ToolError (status 2) naming the file and what was expected.
Frame read_frame(const std::string& path, const RawGeometry& geometry);

bool tiff_supported();

// Mono12p: two samples in three bytes; an odd last sample takes two bytes.
size_t packed12_bytes(size_t samples);
void unpack12(const uint8_t* in, size_t samples, uint16_t* out);

}  // namespace nolcnv_tools
