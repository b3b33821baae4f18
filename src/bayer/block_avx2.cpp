// The AVX2 form of the block kernel: 8 cells per green step, each table
// byte inserted into its lane, and large calls streamed past the caches,
// the second row of a pair a few lines behind the first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bayer/bayer.h"
#include "bayer/bayer_forms.h"
#include "core/streaming.h"
#include "nolcnv.h"
#include "simd/avx2.h"
#include "simd/target.h"

NOLCNV_TARGET_BEGIN(avx2)
#include "bayer/fast_block.h"

namespace nolcnv {

void init_bayer_block_avx2(BayerForms& f) {
  f.block32 = bayer_block::block<bayer_block::Form<simd::avx2::V256, simd::avx2::V256, true>>;
}

}  // namespace nolcnv
NOLCNV_TARGET_END()
