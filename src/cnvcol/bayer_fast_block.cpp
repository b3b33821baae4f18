// Fast form of the block kernel. The plain form is bound by its loads (four
// sample reads and three table reads per cell); here one 64-bit read brings
// the two sites of two cells in a row, the indices come out of registers,
// and the words of two cells go out in one 16-byte store. The second row of
// a pair is a copy of the first, as in the plain form. Table reads are
// scalar: the tables live in L1 and byte gathers are slower.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cnvcol/bayer.h"
#include "nolcnv.h"

namespace {

using nolcnv::Tables;

using nolcnv::Exchange;
using nolcnv::Pixel32;

// One cell from the two 16-bit sites of its red-green row (rg) and its
// green-blue row (gb), low half first in memory. With the columns exchanged
// the native phase's first column is the high half.
template <bool kSwapColumns>
inline uint32_t cell_word(uint32_t rg, uint32_t gb, const Tables& t) {
  const uint32_t rg_first = kSwapColumns ? rg >> 16 : rg & 0xFFFF;
  const uint32_t rg_second = kSwapColumns ? rg & 0xFFFF : rg >> 16;
  const uint32_t gb_first = kSwapColumns ? gb >> 16 : gb & 0xFFFF;
  const uint32_t gb_second = kSwapColumns ? gb & 0xFFFF : gb >> 16;
  return Pixel32::word(t.blue[gb_second], t.green[(rg_second + gb_first) >> 1], t.red[rg_first]);
}

template <bool kSwapColumns>
void fast_block(int32_t width, int32_t height, const uint16_t* frame, bool swap_rows,
                uint8_t* output, const Tables& t) {
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t out_stride = w * Pixel32::kBytes;
  const std::size_t cells = w / 2;
  const int32_t flip = swap_rows ? 1 : 0;

  for (int32_t y = 0; y < height; y += 2) {
    // With the rows exchanged, native row r is frame row r ^ 1.
    const uint16_t* rg = frame + static_cast<std::size_t>(y ^ flip) * w;
    const uint16_t* gb = frame + static_cast<std::size_t>((y + 1) ^ flip) * w;
    uint8_t* out = output + static_cast<std::size_t>(y) * out_stride;
    std::size_t k = 0;
    for (; k + 2 <= cells; k += 2) {
      uint64_t a, b;
      std::memcpy(&a, rg + 2 * k, sizeof a);
      std::memcpy(&b, gb + 2 * k, sizeof b);
      const uint32_t w0 = cell_word<kSwapColumns>(uint32_t(a), uint32_t(b), t);
      const uint32_t w1 = cell_word<kSwapColumns>(uint32_t(a >> 32), uint32_t(b >> 32), t);
      const __m128i v = _mm_set_epi32(int(w1), int(w1), int(w0), int(w0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k * 2 * Pixel32::kBytes), v);
    }
    if (k < cells) {
      uint32_t a, b;
      std::memcpy(&a, rg + 2 * k, sizeof a);
      std::memcpy(&b, gb + 2 * k, sizeof b);
      const uint32_t word = cell_word<kSwapColumns>(a, b, t);
      const uint64_t two = word | uint64_t{word} << 32;
      std::memcpy(out + k * 2 * Pixel32::kBytes, &two, sizeof two);
    }
    std::memcpy(out + out_stride, out, out_stride);
  }
}

}  // namespace

namespace nolcnv {

// One form serves SSE2 and AVX2: wider vectors do not shorten a loop bound
// by its table reads.
void fast_block_bmp32(Isa, int32_t width, int32_t height, const uint16_t* frame,
                      uint8_t* output, const cnv_colorlut* colorlut, Exchange exchange) {
  if (height <= 0 || !bayer_size_ok(width, height, kBlockMinSize)) return;
  const Tables t(*colorlut);
  if (exchange.columns)
    fast_block<true>(width, height, frame, exchange.rows, output, t);
  else
    fast_block<false>(width, height, frame, exchange.rows, output, t);
}

}  // namespace nolcnv
