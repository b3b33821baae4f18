// The SSE2 form of the block kernel: 4 cells per green step, and table
// bytes entering a vector as 16-bit words.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "bayer/bayer.h"
#include "bayer/bayer_forms.h"
#include "bayer/fast_block.h"
#include "nolcnv.h"

namespace {

using namespace nolcnv::bayer_block;
using nolcnv::Exchange;
using nolcnv::Tables;

template <bool kSwapColumns>
inline __m128i first_site(__m128i v) {
  return kSwapColumns ? _mm_srli_epi32(v, kSiteBits) : _mm_and_si128(v, _mm_set1_epi32(kSiteMask));
}
template <bool kSwapColumns>
inline __m128i second_site(__m128i v) {
  return kSwapColumns ? _mm_and_si128(v, _mm_set1_epi32(kSiteMask)) : _mm_srli_epi32(v, kSiteBits);
}

struct Sse2 {
  static constexpr std::size_t kCells = 4;
  static constexpr bool kStreams = false;

  // The green index: the mean of the two greens, rounded down. The sum of
  // two 16-bit sites fits a 32-bit lane.
  template <bool kSwapColumns>
  [[gnu::always_inline]] static void greens(const uint16_t* rg, const uint16_t* gb, std::size_t n,
                                            Greens& g) {
    steps<kCells>(n, [&](std::size_t k) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rg + 2 * k));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gb + 2 * k));
      const __m128i sum = _mm_add_epi32(second_site<kSwapColumns>(a), first_site<kSwapColumns>(c));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(g.index + k), _mm_srli_epi32(sum, 1));
    });
  }

  // SSE2 inserts 16-bit words only: blue and green make the low one, red
  // and the zero byte above it the high one.
  template <int kCell, bool kSwapColumns>
  [[gnu::always_inline]] static __m128i cell(__m128i v, const Cells<kSwapColumns>& c,
                                             std::size_t k) {
    constexpr int kLow = kCell * 2;
    v = _mm_insert_epi16(v, c.blue(k + kCell) | c.green(k + kCell) << 8 * kGreenByte, kLow);
    return _mm_insert_epi16(v, c.red(k + kCell), kLow + 1);
  }

  template <bool kSwapColumns>
  [[gnu::always_inline]] static void colours(const Cells<kSwapColumns>& c, std::size_t n,
                                             uint8_t* row0, uint8_t* row1) {
    steps<kCellsPerVector>(n, [&](std::size_t k) {
      __m128i v = _mm_setzero_si128();
      v = cell<0>(v, c, k);
      v = cell<1>(v, c, k);
      v = cell<2>(v, c, k);
      v = cell<3>(v, c, k);
      put_four(v, row0, row1, k);
    });
  }
};

void block_rows(int32_t width, int32_t height, const uint16_t* frame, Exchange exchange,
                uint8_t* output, const Tables& t, nolcnv::RowRange range) {
  if (exchange.columns)
    rows<Sse2, true>(width, height, frame, exchange.rows, output, t, range);
  else
    rows<Sse2, false>(width, height, frame, exchange.rows, output, t, range);
}

}  // namespace

namespace nolcnv {

void block_bmp32_sse2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                      const cnv_colorlut* colorlut, Exchange exchange, RowRange range) {
  if (height <= 0 || !bayer_size_ok(width, height, kBlockMinSize)) return;
  block_rows(width, height, frame, exchange, output, Tables(*colorlut), range);
}

}  // namespace nolcnv
