// The plain form of the gradient-corrected demosaic, the reference its
// fast forms match byte for byte: every column by the plain expressions.
#include <cstdint>

#include "bayer/bayer.h"
#include "bayer/hq_forms.h"
#include "bayer/hq_walk.h"

namespace {

struct Plain {
  static constexpr int32_t kColumns = 0;
  template <bool kXOdd>
  static void step(const nolcnv::hq::Rows&, int32_t, const nolcnv::hq::Channels&,
                   const nolcnv::hq::Targets&) {}
};

}  // namespace

namespace nolcnv {

void init_hq_scalar(HqForms& f) {
  f = {hq::indexed_walk<Plain, Pixel24>, hq::indexed_walk<Plain, Pixel32>};
}

}  // namespace nolcnv
