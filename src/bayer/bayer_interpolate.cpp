// Bilinear Bayer interpolation (red site at row 0, column 0), one body for
// the 24-bit and the 32-bit image.
#include <cstddef>
#include <cstdint>

#include "bayer/bayer.h"
#include "bayer/bayer_forms.h"
#include "nolcnv.h"

namespace {

using nolcnv::Tables;

using nolcnv::Pixel24;
using nolcnv::Pixel32;

// Interior terms are divided by 16 one by one before weighting; the indices
// depend on that truncation.
constexpr uint32_t q(uint32_t v) { return v >> 4; }

// Column c of the row as the native phase sees it, for a c whose parity the
// code states: with the columns exchanged, an even column's site is one to
// the right, an odd one's one to the left; the offsets fold into the loads.
template <bool kSwapColumns>
struct Columns {
  const uint16_t* row;
  uint32_t even(int32_t c) const { return row[kSwapColumns ? c + 1 : c]; }
  uint32_t odd(int32_t c) const { return row[kSwapColumns ? c - 1 : c]; }
};

// One output row. Output pixel x stands for the centre of the sites at
// columns x-1 and x of near_red (a red-green row) and blue (the green-blue
// row of the pair); far_red and far_blue are the second rows of those
// colours. Both output rows of a pair have this shape.
template <typename Pixel, bool kSwapColumns>
void interpolate_row(int32_t width, const uint16_t* near_red_row, const uint16_t* far_red_row,
                     const uint16_t* blue_row, const uint16_t* far_blue_row, const Tables& t,
                     uint8_t* out) {
  using C = Columns<kSwapColumns>;
  const C near_red{near_red_row}, far_red{far_red_row}, blue{blue_row}, far_blue{far_blue_row};
  const auto put = [&](int32_t x, uint32_t b, uint32_t g, uint32_t r) {
    Pixel::put(out + static_cast<std::size_t>(x) * Pixel::kBytes, t.blue[b], t.green[g], t.red[r]);
  };
  // Odd column: blue site at x, the second blue column at xb.
  const auto odd = [&](int32_t x, int32_t xb) {
    put(x, 9 * q(blue.odd(x)) + 3 * q(blue.odd(xb)) + 3 * q(far_blue.odd(x)) + q(far_blue.odd(xb)),
        (blue.even(x - 1) + near_red.odd(x)) >> 1,
        9 * q(near_red.even(x - 1)) + 3 * q(near_red.even(x + 1)) + 3 * q(far_red.even(x - 1)) +
            q(far_red.even(x + 1)));
  };
  const auto even = [&](int32_t x) {
    put(x,
        9 * q(blue.odd(x - 1)) + 3 * q(blue.odd(x + 1)) + 3 * q(far_blue.odd(x - 1)) +
            q(far_blue.odd(x + 1)),
        (near_red.odd(x - 1) + blue.even(x)) >> 1,
        9 * q(near_red.even(x)) + 3 * q(far_red.even(x)) + 3 * q(near_red.even(x - 2)) +
            q(far_red.even(x - 2)));
  };
  const int32_t last = width - 1;

  put(0, (3u * blue.odd(1) + far_blue.odd(1)) >> 2, (3u * blue.even(0) + far_blue.even(0)) >> 2,
      (3u * near_red.even(0) + far_red.even(0)) >> 2);
  odd(1, 1);  // column -1 mirrored onto column 1
  even(2);
  for (int32_t x = 3; x < last; x += 2) {
    odd(x, x - 2);
    even(x + 1);
  }
  put(last,
      (9u * blue.odd(last) + 3u * blue.odd(last - 2) + 3u * far_blue.odd(last) +
       far_blue.odd(last - 2)) >>
          4,
      (near_red.odd(last) + blue.even(last - 1)) >> 1,
      (3u * near_red.even(last - 1) + far_red.even(last - 1)) >> 2);
}

// With the rows exchanged, native row r is frame row r ^ 1.
template <typename Pixel, int32_t first_pair_m, bool kSwapColumns>
void pairs(const nolcnv::BayerCall& c, nolcnv::RowRange range) {
  const Tables t(*c.colorlut);
  const int32_t flip = c.exchange.rows ? 1 : 0;
  const auto row = [&](int32_t r) {
    return c.frame + static_cast<std::size_t>(r ^ flip) * c.frame_stride;
  };

  for (int32_t y = range.first; y < range.end(); y += 2) {
    const auto [a, d, n, f, m] = nolcnv::pair_rows(y, c.height, first_pair_m);
    uint8_t* out = c.image + static_cast<std::size_t>(y) * c.image_stride;
    interpolate_row<Pixel, kSwapColumns>(c.width, row(y), row(d), row(y + 1), row(a), t, out);
    interpolate_row<Pixel, kSwapColumns>(c.width, row(n), row(m), row(y + 1), row(f), t,
                                         out + c.image_stride);
  }
}

// first_pair_m: the far red row of output row 1 (row M of the first pair),
// the only index in which the 24-bit and the 32-bit interpolations differ.
template <typename Pixel, int32_t first_pair_m>
void interpolate(const nolcnv::BayerCall& c, nolcnv::RowRange range) {
  if (c.height <= 0 || !nolcnv::bayer_size_ok(c.width, c.height, nolcnv::kInterpolateMinSize))
    return;
  if (c.exchange.columns)
    pairs<Pixel, first_pair_m, true>(c, range);
  else
    pairs<Pixel, first_pair_m, false>(c, range);
}

}  // namespace

namespace nolcnv {

void init_bayer_interpolate_scalar(BayerForms& f) {
  f.interpolate24 = interpolate<Pixel24, 2>;
  f.interpolate32 = interpolate<Pixel32, 0>;
}

}  // namespace nolcnv

extern "C" {

NOLCNV_API void normal_bmp24_red(int32_t width, int32_t height, const uint16_t* frame,
                                 uint8_t* output, const cnv_colorlut* colorlut) {
  nolcnv::run_fenced(
      nolcnv::bayer_table().active().interpolate24,
      nolcnv::tight_call(width, height, frame, output, colorlut, {}, Pixel24::kBytes), {0, height});
}

NOLCNV_API void c_normal_bmp32_red(int32_t width, int32_t height, const uint16_t* frame,
                                   uint32_t* output, const cnv_colorlut* colorlut) {
  nolcnv::run_fenced(nolcnv::bayer_table().active().interpolate32,
                     nolcnv::tight_call(width, height, frame, reinterpret_cast<uint8_t*>(output),
                                        colorlut, {}, Pixel32::kBytes),
                     {0, height});
}

}  // extern "C"
