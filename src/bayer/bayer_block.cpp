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
void pairs(const nolcnv::BayerCall& call, nolcnv::RowRange range) {
  constexpr std::size_t kFirst = kSwapColumns ? 1 : 0;
  constexpr std::size_t kSecond = 1 - kFirst;
  const uint8_t* red = call.colorlut->red.table;
  const uint8_t* green = call.colorlut->green.table;
  const uint8_t* blue = call.colorlut->blue.table;
  const std::size_t w = static_cast<std::size_t>(call.width);
  const std::size_t in_stride = call.frame_stride, out_stride = call.image_stride;
  const std::size_t row_bytes = w * Pixel32::kBytes;

  const uint16_t* top = call.frame + static_cast<std::size_t>(range.first) * in_stride;
  uint8_t* out = call.image + static_cast<std::size_t>(range.first) * out_stride;
  for (int32_t n = range.count / 2; n > 0; --n, top += 2 * in_stride, out += 2 * out_stride) {
    const uint16_t* rg = kSwapRows ? top + in_stride : top;  // red, green, ...
    const uint16_t* gb = kSwapRows ? top : top + in_stride;  // green, blue, ...
    for (std::size_t c = 0; c < w; c += 2) {
      const uint32_t word =
          Pixel32::word(blue[gb[c + kSecond]], green[(rg[c + kSecond] + gb[c + kFirst]) >> 1],
                        red[rg[c + kFirst]]);
      std::memcpy(out + c * Pixel32::kBytes, &word, sizeof word);
      std::memcpy(out + (c + 1) * Pixel32::kBytes, &word, sizeof word);
    }
    // The second row of the pair is the same colours.
    std::memcpy(out + out_stride, out, row_bytes);
  }
}

// Each exchange its own loop: a row offset held in a register would cost
// the pair loop a spill.
void block(const nolcnv::BayerCall& c, nolcnv::RowRange range) {
  if (c.height <= 0 || !nolcnv::bayer_size_ok(c.width, c.height, nolcnv::kBlockMinSize)) return;
  const auto run = c.exchange.rows
                       ? (c.exchange.columns ? pairs<true, true> : pairs<true, false>)
                       : (c.exchange.columns ? pairs<false, true> : pairs<false, false>);
  run(c, range);
}

}  // namespace

namespace nolcnv {

void init_bayer_block_scalar(BayerForms& f) { f.block32 = block; }

}  // namespace nolcnv

extern "C" {

NOLCNV_API void normal_bmp32_red(int32_t width, int32_t height, const uint16_t* frame,
                                 uint32_t* output, const cnv_colorlut* colorlut) {
  nolcnv::run_fenced(nolcnv::bayer_table().active().block32,
                     nolcnv::tight_call(width, height, frame, reinterpret_cast<uint8_t*>(output),
                                        colorlut, {}, Pixel32::kBytes),
                     {0, height});
}

}  // extern "C"
