// The plain 32-bit Bayer block form: every 2x2 cell takes one colour from its own
// four sites.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bayer/bayer.h"
#include "bayer/bayer_forms.h"
#include "nolcnv.h"

namespace nolcnv {

void block_bmp32(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                 const cnv_colorlut* colorlut, Exchange) {
  if (height <= 0 || !bayer_size_ok(width, height, kBlockMinSize)) return;
  const uint8_t* red = colorlut->red.table;
  const uint8_t* green = colorlut->green.table;
  const uint8_t* blue = colorlut->blue.table;
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t out_stride = w * Pixel32::kBytes;

  for (int32_t y = 0; y < height; y += 2) {
    const uint16_t* rg = frame + static_cast<std::size_t>(y) * w;  // red, green, ...
    const uint16_t* gb = rg + w;                                    // green, blue, ...
    uint8_t* out = output + static_cast<std::size_t>(y) * out_stride;
    for (std::size_t c = 0; c < w; c += 2) {
      const uint32_t word =
          Pixel32::word(blue[gb[c + 1]], green[(rg[c + 1] + gb[c]) >> 1], red[rg[c]]);
      std::memcpy(out + c * Pixel32::kBytes, &word, sizeof word);
      std::memcpy(out + (c + 1) * Pixel32::kBytes, &word, sizeof word);
    }
    // The second row of the pair is the same colours.
    std::memcpy(out + out_stride, out, out_stride);
  }
}

}  // namespace nolcnv

extern "C" {

NOLCNV_API void normal_bmp32_red(int32_t width, int32_t height, const uint16_t* frame,
                                 uint32_t* output, const cnv_colorlut* colorlut) {
  nolcnv::bayer_table().active().block32.run(width, height, frame,
                                             reinterpret_cast<uint8_t*>(output), colorlut, {});
}

}  // extern "C"
