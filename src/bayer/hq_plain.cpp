// The plain form of the gradient-corrected demosaic, the reference its
// fast forms match byte for byte: every column by the plain expressions.
#include <cstdint>

#include "bayer/bayer.h"
#include "bayer/fast_interpolate.h"
#include "bayer/hq_forms.h"
#include "bayer/hq_walk.h"

namespace {

struct Plain {
  static constexpr int32_t kColumns = 0;
  static constexpr bool kStreams = false;
  template <typename Pixel>
  static void put(int32_t n, bool row_end, const nolcnv::bayer_fast::IndexRow& idx,
                  const nolcnv::Tables& t, uint8_t* out, bool /*stream*/) {
    nolcnv::bayer_fast::put_pixels<Pixel>(n, row_end, idx, t, out);
  }
};

}  // namespace

namespace nolcnv {

void init_hq_scalar(HqForms& f) {
  f = {hq::indexed_walk<Plain, Pixel24>, hq::indexed_walk<Plain, Pixel32>};
}

}  // namespace nolcnv
