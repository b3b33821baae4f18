// The AVX-512 form of the block kernel: 8 cells per green step, as the
// AVX2 form, and each row step of 8 cells made in one 64-byte vector from
// eight one-cell vectors (fast_block.h), streamed in large calls as one
// store a cache line.
//
// Measured on this set's machine (one thread, 2048x2048 frames, paired runs
// in one process): 0.91-0.94 of the AVX2 form's time; the AVX2 form
// compiled for this set ran alike. The cells' indices taken out of 64-bit
// loads, as the interpolation's pixel writer takes them, gained 1-2 % (by
// shifts alone, without bit-field extracts, they lost 3-4 %); the AVX2
// form's four-cell vectors joined into the 64-byte steps gained less than
// half as much as the one-cell ones. 512-bit gathers of the three table
// bytes of 16 cells, whose indices lie in 32-bit lanes already, ran 1.4x
// slower streamed (alike with ordinary stores, which the two rows' lines
// bound); VBMI table steps cover 128 of a 12-bit table's 4096 entries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bayer/bayer.h"
#include "bayer/bayer_forms.h"
#include "core/streaming.h"
#include "nolcnv.h"
#include "simd/avx2.h"
#include "simd/avx512.h"
#include "simd/target.h"

NOLCNV_TARGET_BEGIN(avx512)
#include "bayer/fast_block.h"

namespace {

struct Lanes : nolcnv::simd::avx512::V512 {
  // 16-bit lane k of a 64-bit word, the middle ones by a bit-field extract.
  template <int k>
  static uint64_t word_lane(uint64_t w) {
    return nolcnv::simd::avx2::lane16<k>(w);
  }
};

}  // namespace

namespace nolcnv {

void init_bayer_block_avx512(BayerForms& f) {
  f.block32 = bayer_block::block<bayer_block::Form<simd::avx512::V256, Lanes, true>>;
}

}  // namespace nolcnv
NOLCNV_TARGET_END()
