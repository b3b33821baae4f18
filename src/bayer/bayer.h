// Shared by the Bayer kernels and the colour entry point: the sizes the
// kernels accept, the pixel writers and the phase exchange.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/row_range.h"
#include "nolcnv.h"

namespace nolcnv {

// The interpolation reads one row pair and one column pair on each side of
// an interior pixel; the block kernel needs one whole 2x2 cell.
inline constexpr int32_t kInterpolateMinSize = 4;
inline constexpr int32_t kBlockMinSize = 2;

// Whether a kernel with this minimum size can process a frame of height > 0:
// whole row pairs and column pairs only.
constexpr bool bayer_size_ok(int32_t width, int32_t height, int32_t min_size) {
  return width >= min_size && height >= min_size && width % 2 == 0 && height % 2 == 0;
}

// The three channel tables of a colour record, read one byte per index.
struct Tables {
  const uint8_t* red;
  const uint8_t* green;
  const uint8_t* blue;
  explicit Tables(const cnv_colorlut& c)
      : red(c.red.table), green(c.green.table), blue(c.blue.table) {}
};

// Neighbour rows of the row pair at y: A (above, blue and green of row y),
// D (second red row of row y), N (nearer red row of row y + 1), F (second
// blue row of row y + 1) and M (second red row of row y + 1). The first and
// last pairs take rows inside the frame; first_pair_m is the one place the
// 24-bit and 32-bit interpolations differ.
struct PairRows {
  int32_t a, d, n, f, m;
};

constexpr PairRows pair_rows(int32_t y, int32_t height, int32_t first_pair_m) {
  if (y == 0) return {1, 2, 2, 3, first_pair_m};
  if (y == height - 2) return {y - 1, y - 2, y, y - 1, y};
  return {y - 1, y + 2, y + 2, y + 3, y};
}

// 24-bit pixel: bytes blue, green, red.
struct Pixel24 {
  static constexpr std::size_t kBytes = 3;
  static void put(uint8_t* p, uint8_t blue, uint8_t green, uint8_t red) {
    p[0] = blue;
    p[1] = green;
    p[2] = red;
  }
};

// 32-bit pixel: the little-endian word 0x00RRGGBB, stored bytewise so that
// the buffer needs no alignment.
struct Pixel32 {
  static_assert(std::endian::native == std::endian::little);
  static constexpr std::size_t kBytes = 4;
  static uint32_t word(uint8_t blue, uint8_t green, uint8_t red) {
    return uint32_t{red} << 16 | uint32_t{green} << 8 | blue;
  }
  static void put(uint8_t* p, uint8_t blue, uint8_t green, uint8_t red) {
    const uint32_t w = word(blue, green, red);
    std::memcpy(p, &w, sizeof w);
  }
};

// How a frame's rows and columns stand to the kernels' phase (red at row 0,
// column 0): exchanged within their pairs or not.
struct Exchange {
  bool rows = false;
  bool columns = false;
};

}  // namespace nolcnv
