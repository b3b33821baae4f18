// The plain 32-bit Bayer block form: every 2x2 cell takes one colour from its own
// four sites.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bayer/bayer.h"
#include "bayer/bayer_forms.h"
#include "nolcnv.h"

namespace {

using nolcnv::Pixel32;

// With the columns exchanged, red is the second site of the red-green row
// and blue the first of the green-blue row; with the rows exchanged, native
// row r is frame row r ^ 1.
template <bool kSwapRows, bool kSwapColumns>
void pairs(int32_t width, const uint16_t* frame, uint8_t* output, const cnv_colorlut* colorlut,
           nolcnv::RowRange range) {
  constexpr std::size_t kFirst = kSwapColumns ? 1 : 0;
  constexpr std::size_t kSecond = 1 - kFirst;
  const uint8_t* red = colorlut->red.table;
  const uint8_t* green = colorlut->green.table;
  const uint8_t* blue = colorlut->blue.table;
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t out_stride = w * Pixel32::kBytes;

  const uint16_t* top = frame + static_cast<std::size_t>(range.first) * w;
  uint8_t* out = output + static_cast<std::size_t>(range.first) * out_stride;
  for (int32_t n = range.count / 2; n > 0; --n, top += 2 * w, out += 2 * out_stride) {
    const uint16_t* rg = kSwapRows ? top + w : top;  // red, green, ...
    const uint16_t* gb = kSwapRows ? top : top + w;  // green, blue, ...
    for (std::size_t c = 0; c < w; c += 2) {
      const uint32_t word =
          Pixel32::word(blue[gb[c + kSecond]], green[(rg[c + kSecond] + gb[c + kFirst]) >> 1],
                        red[rg[c + kFirst]]);
      std::memcpy(out + c * Pixel32::kBytes, &word, sizeof word);
      std::memcpy(out + (c + 1) * Pixel32::kBytes, &word, sizeof word);
    }
    // The second row of the pair is the same colours.
    std::memcpy(out + out_stride, out, out_stride);
  }
}

// Each exchange its own loop: a row offset held in a register would cost
// the pair loop a spill.
void block(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
           const cnv_colorlut* colorlut, nolcnv::Exchange exchange, nolcnv::RowRange range) {
  if (height <= 0 || !nolcnv::bayer_size_ok(width, height, nolcnv::kBlockMinSize)) return;
  const auto run = exchange.rows ? (exchange.columns ? pairs<true, true> : pairs<true, false>)
                                 : (exchange.columns ? pairs<false, true> : pairs<false, false>);
  run(width, frame, output, colorlut, range);
}

}  // namespace

namespace nolcnv {

void init_bayer_block_scalar(BayerForms& f) { f.block32 = block; }

}  // namespace nolcnv

extern "C" {

NOLCNV_API void normal_bmp32_red(int32_t width, int32_t height, const uint16_t* frame,
                                 uint32_t* output, const cnv_colorlut* colorlut) {
  nolcnv::bayer_table().active().block32(width, height, frame, reinterpret_cast<uint8_t*>(output),
                                         colorlut, {}, {0, height});
}

}  // extern "C"
