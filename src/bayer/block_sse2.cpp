// The SSE2 form of the block kernel: 4 cells per green step, and table
// bytes entering a vector as 16-bit words.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bayer/bayer.h"
#include "bayer/bayer_forms.h"
#include "core/streaming.h"
#include "nolcnv.h"
#include "simd/sse2.h"
#include "simd/target.h"

NOLCNV_TARGET_BEGIN(sse2)
#include "bayer/fast_block.h"

namespace {

struct Lanes : nolcnv::simd::sse2::V128 {
  using Half = V128;
};

}  // namespace

namespace nolcnv {

void init_bayer_block_sse2(BayerForms& f) {
  f.block32 = bayer_block::block<bayer_block::Form<Lanes, Lanes, false>>;
}

}  // namespace nolcnv
NOLCNV_TARGET_END()
