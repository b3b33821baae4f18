#include "bayer/hq_forms.h"

namespace nolcnv {

namespace {

void init_hq_scalar(HqForms& f) { f = {hq_bgr24, hq_rgb32}; }
void init_hq_sse2(HqForms& f) { f = {hq_bgr24_sse2, hq_rgb32_sse2}; }
void init_hq_avx2(HqForms& f) { f = {hq_bgr24_avx2, hq_rgb32_avx2}; }

}  // namespace

const KernelTable<HqForms>& hq_table() {
  static const KernelTable<HqForms> table({init_hq_scalar, init_hq_sse2, init_hq_avx2});
  return table;
}

}  // namespace nolcnv
