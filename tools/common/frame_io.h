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
  // The page of a multi-page TIFF, from 1; 0: the file must have one page.
  // Any other input has page 1 only.
  int page = 0;
};

enum class InputKind { raw16, packed12, pgm, tiff, png };

// "-" as an input name: standard input, PGM when it starts with the P5
// magic, raw otherwise.
inline constexpr const char* kStandardInput = "-";

// .pgm/.pnm -> PGM, .tif/.tiff -> TIFF, .png -> PNG, otherwise raw (packed
// with geometry.packed12).
InputKind input_kind(const std::string& path, const RawGeometry& geometry);

// What reading a frame will cost, known from its header before a sample is
// read or room for one allocated.
struct FrameClaim {
  int width = 0;
  int height = 0;
  // Bytes read from a pipe or device to get the frame (offset, samples and
  // row padding); 0 for a regular file, whose size was checked already.
  uint64_t stream_bytes = 0;
  // Bytes the reader holds besides the frame while it reads: its own
  // buffers and its decoder's (a TIFF strip, an interlaced PNG's image).
  uint64_t reader_bytes = 0;
};

// The frame's samples in memory.
inline uint64_t frame_bytes(int width, int height) {
  return 2 * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
}

// Called once the claim is known, before a sample is read or room for them
// allocated; it may throw to refuse the frame. The reader then allocates
// frame_bytes once and reader_bytes at most, whatever the input holds.
using SizeCheck = std::function<void(const FrameClaim& claim)>;

// Throws ToolError (status 2) naming the file and what was expected.
Frame read_frame(const std::string& path, const RawGeometry& geometry,
                 const SizeCheck& check_size = {});

bool tiff_supported();

// Pages the input holds: a TIFF's directories, 1 for anything else and for
// a file that cannot be read as a TIFF (reading it says why).
int page_count(const std::string& path, const RawGeometry& geometry);

// Mono12p: two samples in three bytes; an odd last sample takes two bytes.
size_t packed12_bytes(size_t samples);
void unpack12(const uint8_t* in, size_t samples, uint16_t* out);

}  // namespace nolcnv_tools
