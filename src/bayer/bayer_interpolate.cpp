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

// One output row. Output pixel x stands for the centre of the sites at
// columns x-1 and x of near_red (a red-green row) and blue (the green-blue
// row of the pair); far_red and far_blue are the second rows of those
// colours. Both output rows of a pair have this shape.
template <typename Pixel>
void interpolate_row(int32_t width, const uint16_t* near_red, const uint16_t* far_red,
                     const uint16_t* blue, const uint16_t* far_blue, const Tables& t,
                     uint8_t* out) {
  const auto put = [&](int32_t x, uint32_t b, uint32_t g, uint32_t r) {
    Pixel::put(out + static_cast<std::size_t>(x) * Pixel::kBytes, t.blue[b], t.green[g],
               t.red[r]);
  };
  // Odd column: blue site at x, the second blue column at xb.
  const auto odd = [&](int32_t x, int32_t xb) {
    put(x, 9 * q(blue[x]) + 3 * q(blue[xb]) + 3 * q(far_blue[x]) + q(far_blue[xb]),
        (blue[x - 1] + near_red[x]) >> 1,
        9 * q(near_red[x - 1]) + 3 * q(near_red[x + 1]) + 3 * q(far_red[x - 1]) +
            q(far_red[x + 1]));
  };
  const auto even = [&](int32_t x) {
    put(x, 9 * q(blue[x - 1]) + 3 * q(blue[x + 1]) + 3 * q(far_blue[x - 1]) + q(far_blue[x + 1]),
        (near_red[x - 1] + blue[x]) >> 1,
        9 * q(near_red[x]) + 3 * q(far_red[x]) + 3 * q(near_red[x - 2]) + q(far_red[x - 2]));
  };
  const int32_t last = width - 1;

  put(0, (3u * blue[1] + far_blue[1]) >> 2, (3u * blue[0] + far_blue[0]) >> 2,
      (3u * near_red[0] + far_red[0]) >> 2);
  odd(1, 1);  // column -1 mirrored onto column 1
  even(2);
  for (int32_t x = 3; x < last; x += 2) {
    odd(x, x - 2);
    even(x + 1);
  }
  put(last,
      (9u * blue[last] + 3u * blue[last - 2] + 3u * far_blue[last] + far_blue[last - 2]) >> 4,
      (near_red[last] + blue[last - 1]) >> 1, (3u * near_red[last - 1] + far_red[last - 1]) >> 2);
}

// first_pair_m: the far red row of output row 1 (row M of the first pair),
// the only index in which the 24-bit and the 32-bit interpolations differ.
template <typename Pixel, int32_t first_pair_m>
void interpolate(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                 const cnv_colorlut* colorlut) {
  if (height <= 0 || !nolcnv::bayer_size_ok(width, height, nolcnv::kInterpolateMinSize)) return;
  const Tables t(*colorlut);
  const std::size_t out_stride = static_cast<std::size_t>(width) * Pixel::kBytes;
  const auto row = [&](int32_t r) { return frame + static_cast<std::size_t>(r) * width; };

  for (int32_t y = 0; y < height; y += 2) {
    const auto [a, d, n, f, m] = nolcnv::pair_rows(y, height, first_pair_m);
    uint8_t* out = output + static_cast<std::size_t>(y) * out_stride;
    interpolate_row<Pixel>(width, row(y), row(d), row(y + 1), row(a), t, out);
    interpolate_row<Pixel>(width, row(n), row(m), row(y + 1), row(f), t, out + out_stride);
  }
}

}  // namespace

namespace nolcnv {

void interpolate_bmp24(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                       const cnv_colorlut* colorlut, Exchange) {
  interpolate<Pixel24, 2>(width, height, frame, output, colorlut);
}

void interpolate_bmp32(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                       const cnv_colorlut* colorlut, Exchange) {
  interpolate<Pixel32, 0>(width, height, frame, output, colorlut);
}

}  // namespace nolcnv

extern "C" {

NOLCNV_API void normal_bmp24_red(int32_t width, int32_t height, const uint16_t* frame,
                                 uint8_t* output, const cnv_colorlut* colorlut) {
  nolcnv::bayer_table().active().interpolate24.run(width, height, frame, output, colorlut, {});
}

NOLCNV_API void c_normal_bmp32_red(int32_t width, int32_t height, const uint16_t* frame,
                                   uint32_t* output, const cnv_colorlut* colorlut) {
  nolcnv::bayer_table().active().interpolate32.run(
      width, height, frame, reinterpret_cast<uint8_t*>(output), colorlut, {});
}

}  // extern "C"
