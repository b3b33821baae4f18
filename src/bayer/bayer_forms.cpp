/*
 * Each init function points all three kernel slots at one instruction set's forms; the exported
 * conversions call whichever set the shared table reports active.
 */
#include "bayer/bayer_forms.h"

namespace nolcnv {

namespace {

void init_bayer_scalar(BayerForms& f) {
  f.interpolate24 = interpolate_bmp24;
  f.interpolate32 = interpolate_bmp32;
  f.block32 = block_bmp32;
}

void init_bayer_sse2(BayerForms& f) {
  f.interpolate24 = interpolate_bmp24_sse2;
  f.interpolate32 = interpolate_bmp32_sse2;
  f.block32 = block_bmp32_sse2;
}

void init_bayer_avx2(BayerForms& f) {
  f.interpolate24 = interpolate_bmp24_avx2;
  f.interpolate32 = interpolate_bmp32_avx2;
  f.block32 = block_bmp32_avx2;
}

}  // namespace

const KernelTable<BayerForms>& bayer_table() {
  // Built on the first call, which C++ makes thread-safe; the fourth slot has no Bayer form.
  static const KernelTable<BayerForms> table(
      {init_bayer_scalar, init_bayer_sse2, init_bayer_avx2, nullptr});
  return table;
}

}  // namespace nolcnv
