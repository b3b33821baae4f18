/*
 * Joins each instruction set's interpolation and block inits into one, and builds the kernel table
 * from them.
 */
#include "bayer/bayer_forms.h"

namespace nolcnv {

namespace {

// The comma fold runs the inits left to right on the same f.
template <KernelTable<BayerForms>::Init... kInits>
void init_bayer(BayerForms& f) {
  (kInits(f), ...);
}

}  // namespace

const KernelTable<BayerForms>& bayer_table() {
  // Built on the first call, once even if threads race.
  static const KernelTable<BayerForms> table(
      {init_bayer<init_bayer_interpolate_scalar, init_bayer_block_scalar>,
       init_bayer<init_bayer_interpolate_sse2, init_bayer_block_sse2>,
       init_bayer<init_bayer_interpolate_avx2, init_bayer_block_avx2>,
       init_bayer<init_bayer_interpolate_avx512, init_bayer_block_avx512>});
  return table;
}

}  // namespace nolcnv
