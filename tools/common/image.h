// A converted image as the writers take it, and the BMP and PNG writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nolcnv_threads.h"

namespace nolcnv_tools {

// Bytes of a row of `bytes` pixel bytes padded to a multiple of 4, as the
// library pads its 8- and 24-bit rows and BMP files store every row.
inline size_t padded_row(size_t bytes) { return (bytes + 3) / 4 * 4; }

// Rows as the library lays them out: depth 8 (grey bytes), 24 (blue, green,
// red) or 32 (blue, green, red, 0); stride a multiple of 4. Stored row 0 is
// the top of the picture, or its bottom when bottom_up is set (a bottom-up
// DIB as the flipped conversions produce it).
struct Image {
  int width = 0;
  int height = 0;
  int depth = 8;
  size_t stride = 0;
  bool bottom_up = false;
  std::vector<uint8_t> data;

  const uint8_t* display_row(int y) const {
    int stored = bottom_up ? height - 1 - y : y;
    return data.data() + static_cast<size_t>(stored) * stride;
  }
};

enum class OutputFormat { bmp, png };

bool png_supported();
// The format a file name asks for by its extension; throws ToolError
// (status 2) for an unknown extension or a format this build lacks.
OutputFormat output_format(const std::string& path);
const char* extension(OutputFormat format);

// zlib levels of --png-level; the default is the fastest that compresses
// (level 1 with the Sub filter and run-length matching: see png_write.cpp).
inline constexpr int kDefaultPngLevel = 1;
inline constexpr int kMaxPngLevel = 9;
// Widths and heights above this are refused, as libpng's reader refuses
// them by default: a PNG most readers cannot open is not written.
inline constexpr long long kPngMaxDimension = 1000000;

struct WriteSettings {
  int png_level = kDefaultPngLevel;
  nolcnv_threads* pool = nullptr;  // compresses bands of rows in parallel; null: this thread
  // Bytes the PNG encoder may hold at once: it keeps as many bands in
  // flight as fit (at least one, at most four a thread). 0: four a thread.
  uint64_t memory = 0;
};

// Bytes the PNG encoder holds for one band of rows in flight (the band
// filtered and deflated, its rows, zlib's state), for an image of this
// size and depth.
uint64_t png_band_bytes(int width, int height, int depth, int level);

// Throws ToolError (status 2) when the format cannot hold an image of this
// size and depth (BMP: 32-bit size fields; PNG: kPngMaxDimension), so that
// a conversion is refused before any sample is read.
void check_output_limits(const std::string& name, OutputFormat format, long long width,
                         long long height, int depth);

// Write the file named (resolve_output) through a temporary beside it,
// renamed into place once complete; on failure the temporary is removed (an
// earlier file of that name is left as it was) and ToolError is thrown. "-"
// writes standard output.
void write_bmp(const std::string& name, const Image& image);
void write_png(const std::string& name, const Image& image, const WriteSettings& settings = {});
void write_image(const std::string& name, OutputFormat format, const Image& image,
                 const WriteSettings& settings = {});

}  // namespace nolcnv_tools
