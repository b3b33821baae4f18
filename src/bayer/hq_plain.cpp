// The plain form of the gradient-corrected demosaic, the reference its
// fast forms match byte for byte: every column by the plain expressions.
#include <cstdint>

#include "bayer/bayer.h"
#include "bayer/fast_interpolate.h"
#include "bayer/hq_forms.h"
#include "bayer/hq_walk.h"
#include "nolcnv.h"

namespace {

struct Plain {
  static constexpr int32_t kColumns = 0;
  template <bool kXOdd>
  static void step(const nolcnv::hq::Rows&, int32_t, const nolcnv::hq::Channels&,
                   const nolcnv::hq::Targets&) {}
  template <typename Pixel>
  static void put(int32_t n, bool row_end, const nolcnv::bayer_fast::IndexRow& idx,
                  const nolcnv::Tables& t, uint8_t* out) {
    nolcnv::bayer_fast::put_pixels<Pixel>(n, row_end, idx, t, out);
  }
};

}  // namespace

namespace nolcnv {

void hq_bgr24(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
              const cnv_colorlut* colorlut, int pattern, int32_t first_row, int32_t row_count) {
  hq::indexed_walk<Plain, Pixel24>(width, height, frame, output, colorlut, pattern, first_row, row_count);
}

void hq_rgb32(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
              const cnv_colorlut* colorlut, int pattern, int32_t first_row, int32_t row_count) {
  hq::indexed_walk<Plain, Pixel32>(width, height, frame, output, colorlut, pattern, first_row, row_count);
}

}  // namespace nolcnv
