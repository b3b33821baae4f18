// The AVX-512 form of the block kernel: 8 cells per green step, as the
// AVX2 form, and each row step of 8 cells made in one 64-byte vector of
// four two-cell vectors, each table byte put at both columns of its cell
// by one masked broadcast from memory (fast_block.h), streamed in large
// calls as one store a cache line.
//
// Measured on this set's machine (one thread, paired runs in one process):
// 0.94-0.97 of the AVX2 form's time at 2048x2048 (streamed), 0.96-0.98 at
// 256 and 1024 (not streamed), where eight one-cell vectors (a vmovd and
// two byte inserts each) joined by unpacks and a permute took 1.04-1.13,
// with 102 instructions a step of 8 cells in place of 66.
// Where the time goes: with the green pass and the stores left out, the
// table bytes alone took 0.84 of the whole (2.5 cycles a cell at 256x256);
// byte inserts and masked broadcasts from memory run at about 1.4-1.6 a
// cycle here, the floor of any form that reads its tables with scalar
// loads. Two cells' words joined in a general register (byte loads into
// the low and second byte, shifts) and moved as one 64-bit lane ran 1.1-1.5
// times slower, for every cell or for a quarter or half of them: the shifts
// and the index extracts share three ports here. Large calls stream their
// output, whose stores alone take about 0.1 ns a pixel on one core. The
// cells' indices taken out of 64-bit loads gained 1-2 % (by shifts alone,
// without bit-field extracts, they lost 3-4 %). 512-bit gathers of the
// three table bytes of 16 cells ran 1.4x slower streamed (a gather costs
// about 1.6 cycles a lane here); VBMI table steps cover 128 of a 12-bit
// table's 4096 entries.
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
