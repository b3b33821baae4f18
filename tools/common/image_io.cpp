/*
 * Picks the output format from a file name, refuses sizes that format cannot hold, and writes BMP
 * files. output_format chooses the format and check_output_limits can then refuse a size from the
 * dimensions alone; write_image later hands the finished image to write_bmp here or to write_png.
 * write_bmp checks the size again, builds the whole header in memory and only then opens an
 * OutputFile, which moves the result into place when closed. No state is kept between calls.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image.h"
#include "output_file.h"
#include "tool_error.h"

namespace nolcnv_tools {
namespace {

constexpr uint32_t kBmpFileHeader = 14;
constexpr uint32_t kBmpInfoHeader = 40;
constexpr int32_t kPixelsPerMetre = 2835;  // 72 dpi
constexpr uint32_t kGreyEntries = 256;

// Least significant byte first, as BMP fields are stored: 0x0102 is appended as 02 01. Bits above
// the low 16 are dropped.
void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// The header's size fields are 32-bit: larger images cannot be described.
void check_bmp_fits(const std::string& path, long long width, long long height, int depth,
                    uint64_t stride) {
  // The pixel bytes are counted in 64 bits, so an oversized image shows its real total instead of
  // wrapping below the limit. A grey image with stride 1000 and 10 rows needs 14 + 40 + 1024 +
  // 10000 = 11078 bytes.
  uint64_t total = kBmpFileHeader + kBmpInfoHeader + (depth == 8 ? kGreyEntries * 4 : 0) +
                   stride * static_cast<uint64_t>(height);
  if (total > UINT32_MAX)
    throw ToolError(kExitUsage, path + ": a BMP file holds at most 4 GiB, a " +
                                    std::to_string(width) + " x " + std::to_string(height) +
                                    " image of " + std::to_string(depth) + " bits needs " +
                                    std::to_string(total) + " bytes");
}

}  // namespace

bool png_supported() {
#ifdef NOLCNV_TOOL_PNG
  return true;
#else
  return false;
#endif
}

const char* extension(OutputFormat format) { return format == OutputFormat::png ? ".png" : ".bmp"; }

OutputFormat output_format(const std::string& path) {
  auto dot = path.find_last_of('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot);
  // The cast matters because tolower is undefined for negative values other than EOF, and a plain
  // char can be negative.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".bmp") return OutputFormat::bmp;
  if (ext == ".png") {
    if (!png_supported())
      throw ToolError(kExitUsage, path + ": this build has no PNG support (libpng was not found)");
    return OutputFormat::png;
  }
  throw ToolError(kExitUsage, path + ": expected an output name ending in .bmp or .png");
}

void check_output_limits(const std::string& name, OutputFormat format, long long width,
                         long long height, int depth) {
  if (format == OutputFormat::bmp) {
    // No image exists yet, so the stride is derived: 5 pixels of 24 bits are 15 bytes, padded to
    // 16.
    check_bmp_fits(name, width, height, depth,
                   padded_row(static_cast<size_t>(width) * static_cast<size_t>(depth / 8)));
  } else if (width > kPngMaxDimension || height > kPngMaxDimension) {
    throw ToolError(kExitUsage, name + ": a PNG is written at most " +
                                    std::to_string(kPngMaxDimension) + " pixels wide and high (" +
                                    "what libpng reads), not " + std::to_string(width) + " x " +
                                    std::to_string(height));
  }
}

// The stored rows go out as they are: their order is told by the sign of
// the height (positive: bottom-up), which only uncompressed DIBs allow, as
// these are.
void write_bmp(const std::string& path, const Image& im) {
  check_bmp_fits(path, im.width, im.height, im.depth, im.stride);
  uint32_t palette = im.depth == 8 ? kGreyEntries * 4 : 0;
  // The check above keeps this product within 32 bits, so the cast loses nothing.
  uint32_t pixels = static_cast<uint32_t>(im.stride * static_cast<size_t>(im.height));
  // 1078 with the grey palette, 54 without one.
  uint32_t offset = kBmpFileHeader + kBmpInfoHeader + palette;
  std::vector<uint8_t> h;
  h.reserve(offset);
  h.push_back('B');
  h.push_back('M');
  put32(h, offset + pixels);
  put32(h, 0);
  put32(h, offset);
  put32(h, kBmpInfoHeader);
  put32(h, static_cast<uint32_t>(im.width));
  // A height of -480 is stored as 0xFFFFFE20, its two's complement form.
  put32(h, static_cast<uint32_t>(im.bottom_up ? im.height : -im.height));
  put16(h, 1);
  put16(h, static_cast<uint32_t>(im.depth));
  put32(h, 0);  // BI_RGB
  put32(h, pixels);
  put32(h, kPixelsPerMetre);
  put32(h, kPixelsPerMetre);
  put32(h, im.depth == 8 ? kGreyEntries : 0);
  put32(h, 0);
  for (uint32_t i = 0; i < palette / 4; ++i) {
    uint8_t v = static_cast<uint8_t>(i);
    // Entry i is grey level i, so a pixel byte of the image serves directly as its palette index.
    h.insert(h.end(), {v, v, v, 0});
  }
  OutputFile f(resolve_output(path));
  f.write(h.data(), h.size());
  f.write(im.data.data(), pixels);
  // For a named file this does the rename; without it the destructor would discard the temporary.
  f.close();
}

void write_image(const std::string& name, OutputFormat format, const Image& image,
                 const WriteSettings& settings) {
  if (format == OutputFormat::png) {
    write_png(name, image, settings);
  } else {
    write_bmp(name, image);
  }
}

}  // namespace nolcnv_tools
