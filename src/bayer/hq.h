// The gradient-corrected demosaic: what its plain form and its fast forms
// share. Output pixel (r, c) is the colour of site (r, c): the site's own
// sample for its own colour and, for the two missing ones, a 5x5 weighted
// sum S of the samples around it, rounded as floor((S + 8) / 16) and clamped
// to the channel's table. Samples beyond an edge are reflected about the
// edge sample, which keeps every sample's colour.
//
// Each row holds one colour besides green, x (red or blue), and misses the
// third, y. With the sums of the site's neighbours at distance one and two
// along the row (H1, H2), along the column (V1, V2) and on the diagonals
// (D), and its own sample X, the four kernels (weights out of 16) are:
//   green at an x site        8X + 4(H1 + V1) - 2(H2 + V2)
//   y at an x site           12X + 4D - 3(H2 + V2)
//   x at a green site        10X + 8H1 - 2H2 - 2D + V2
//   y at a green site        10X + 8V1 - 2V2 - 2D + H2
#pragma once

#include <cstddef>
#include <cstdint>

#include "bayer/bayer.h"
#include "nolcnv.h"

namespace nolcnv::hq {

// The mode word's pattern byte: GenICam's names, bit 0 the column and bit 1
// the row of the red site in each 2x2 cell.
inline constexpr int kPatterns = 4;

// A pattern as the exchange the Bayer kernels read: red at row 0, column 0
// is the native phase, and each bit exchanges the columns or the rows.
constexpr Exchange exchange_of(int pattern) { return {(pattern & 2) != 0, (pattern & 1) != 0}; }

// Samples beyond an edge are reflected, so one row pair and one column pair
// make a frame.
inline constexpr int32_t kMinSize = 2;

// Index i of a line of n samples (n even, at least 2; i within 2 of it),
// reflected about the end samples as often as it takes: a line of two
// samples reflects column -2 onto 2 and again onto 0.
constexpr int32_t reflect(int32_t i, int32_t n) {
  while (i < 0 || i >= n) i = i < 0 ? -i : 2 * (n - 1) - i;
  return i;
}

// The fast forms' narrow steps take rows whose samples are all below this.
inline constexpr uint32_t kNarrowLevels = 1u << 12;

// The rounding of every kernel: weights out of 16, floor, then the table.
constexpr int32_t rounded(int32_t sum) { return (sum + 8) >> 4; }
constexpr int32_t clamped(int32_t v, int32_t top) { return v < 0 ? 0 : v > top ? top : v; }

// A site and its neighbourhood, as sums.
struct Around {
  int32_t x, h1, h2, v1, v2, d;
};

constexpr int32_t green_at_x(const Around& a) {
  return rounded(8 * a.x + 4 * (a.h1 + a.v1) - 2 * (a.h2 + a.v2));
}
constexpr int32_t y_at_x(const Around& a) {
  return rounded(12 * a.x + 4 * a.d - 3 * (a.h2 + a.v2));
}
constexpr int32_t x_at_green(const Around& a) {
  return rounded(10 * a.x + 8 * a.h1 - 2 * a.h2 - 2 * a.d + a.v2);
}
constexpr int32_t y_at_green(const Around& a) {
  return rounded(10 * a.x + 8 * a.v1 - 2 * a.v2 - 2 * a.d + a.h2);
}

// The largest index of a channel's table.
inline int32_t top_index(const cnv_bwlut& c) {
  return c.wide_index ? CNV_WIDE_ENTRIES - 1 : c.levels - 1;
}

// The five rows around output row r (reflected), and which colours the row
// holds: x_odd, the x sites are at odd columns; x_red, x is red.
struct Rows {
  const uint16_t* up2;
  const uint16_t* up1;
  const uint16_t* mid;
  const uint16_t* down1;
  const uint16_t* down2;
  bool x_odd;
  bool x_red;
};

// Rows lie `stride` words apart.
inline Rows rows_of(const uint16_t* frame, std::size_t stride, int32_t height, Exchange exchange,
                    int32_t r) {
  const auto row = [&](int32_t dr) {
    return frame + static_cast<std::size_t>(reflect(r + dr, height)) * stride;
  };
  const bool red_row = (r & 1) == (exchange.rows ? 1 : 0);
  const int red_col = exchange.columns ? 1 : 0;
  return {row(-2), row(-1), row(0), row(1), row(2), red_row ? red_col == 1 : red_col == 0, red_row};
}

// The tables of a row's x, green and y channels and their largest indices.
struct Channels {
  const uint8_t* x;
  const uint8_t* green;
  const uint8_t* y;
  int32_t x_top, green_top, y_top;
};

inline Channels channels_of(const Rows& rows, const cnv_colorlut& c) {
  const cnv_bwlut& x = rows.x_red ? c.red : c.blue;
  const cnv_bwlut& y = rows.x_red ? c.blue : c.red;
  return {x.table, c.green.table, y.table, top_index(x), top_index(c.green), top_index(y)};
}

struct Indices {
  int32_t x, green, y;
};

// Column c of the row by the plain expressions: the plain form's every
// column, and the edge columns of the fast forms.
inline Indices column(const Rows& rows, int32_t width, int32_t c, const Channels& ch) {
  // The reflected neighbour columns, once for all five rows: away from the
  // edges, the columns themselves, by one test in place of four.
  const bool inside = c >= 2 && c < width - 2;
  const int32_t l2 = inside ? c - 2 : reflect(c - 2, width);
  const int32_t l1 = inside ? c - 1 : reflect(c - 1, width);
  const int32_t r1 = inside ? c + 1 : reflect(c + 1, width);
  const int32_t r2 = inside ? c + 2 : reflect(c + 2, width);
  const auto at = [](const uint16_t* row, int32_t i) { return static_cast<int32_t>(row[i]); };
  const Around a{at(rows.mid, c),
                 at(rows.mid, l1) + at(rows.mid, r1),
                 at(rows.mid, l2) + at(rows.mid, r2),
                 at(rows.up1, c) + at(rows.down1, c),
                 at(rows.up2, c) + at(rows.down2, c),
                 at(rows.up1, l1) + at(rows.up1, r1) + at(rows.down1, l1) + at(rows.down1, r1)};
  if (((c & 1) == 1) == rows.x_odd)
    return {a.x, clamped(green_at_x(a), ch.green_top), clamped(y_at_x(a), ch.y_top)};
  return {clamped(x_at_green(a), ch.x_top), a.x, clamped(y_at_green(a), ch.y_top)};
}

}  // namespace nolcnv::hq
