// Fast forms of the block kernel: the three indices of a run of cells are
// computed in 32-bit vector lanes (one cell per lane) into a small index row
// that stays in L1, each cell takes its three table reads into a row of
// pixel words there, and vectors spread each word over the cell's two
// pixels in both rows of the pair with wide stores.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cnvcol/bayer.h"
#include "nolcnv.h"

namespace {

using nolcnv::Exchange;
using nolcnv::Isa;
using nolcnv::Pixel32;

// Cells whose indices are computed before their pixels are written; the
// last run of a pair may be up to twice as long, so that it still holds a
// whole vector.
constexpr int32_t kRun = 256;

struct CellIndices {
  uint32_t blue[2 * kRun];
  uint32_t green[2 * kRun];
  uint32_t red[2 * kRun];
  uint32_t word[2 * kRun];
};

// Cell k by the plain kernel's expressions, on the columns as the native
// phase sees them.
template <bool kSwapColumns>
void cell_index(const uint16_t* rg, const uint16_t* gb, int32_t k, CellIndices& idx, int32_t i) {
  const int32_t c = 2 * k, other = kSwapColumns ? 0 : 1;
  const uint32_t first = kSwapColumns ? 1 : 0;
  idx.red[i] = rg[c + first];
  idx.green[i] = (uint32_t{rg[c + other]} + gb[c + first]) >> 1;
  idx.blue[i] = gb[c + other];
}

// Indices of cells [k, end) into blue, green, red; end - k is a multiple of
// the lane count.
using VectorCells = void (*)(const uint16_t* rg, const uint16_t* gb, int32_t k, int32_t end,
                             uint32_t* blue, uint32_t* green, uint32_t* red);

// Each 32-bit lane holds one cell's pair of columns: the even column in the
// low half, the odd one in the high half; with the columns exchanged the
// native phase's first column is the high half.
template <bool kSwapColumns>
void cells_sse2(const uint16_t* rg, const uint16_t* gb, int32_t k, int32_t end, uint32_t* blue,
                uint32_t* green, uint32_t* red) {
  const __m128i low = _mm_set1_epi32(0xFFFF);
  const auto first = [&](__m128i v) {
    return kSwapColumns ? _mm_srli_epi32(v, 16) : _mm_and_si128(v, low);
  };
  const auto second = [&](__m128i v) {
    return kSwapColumns ? _mm_and_si128(v, low) : _mm_srli_epi32(v, 16);
  };
  for (; k < end; k += 4, blue += 4, green += 4, red += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rg + 2 * k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gb + 2 * k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(red), first(a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(green),
                     _mm_srli_epi32(_mm_add_epi32(second(a), first(b)), 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blue), second(b));
  }
}

template <bool kSwapColumns>
__attribute__((target("avx2"))) inline __m256i first_avx2(__m256i v) {
  return kSwapColumns ? _mm256_srli_epi32(v, 16) : _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF));
}

template <bool kSwapColumns>
__attribute__((target("avx2"))) inline __m256i second_avx2(__m256i v) {
  return kSwapColumns ? _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF)) : _mm256_srli_epi32(v, 16);
}

template <bool kSwapColumns>
__attribute__((target("avx2"))) void cells_avx2(const uint16_t* rg, const uint16_t* gb,
                                                int32_t k, int32_t end, uint32_t* blue,
                                                uint32_t* green, uint32_t* red) {
  for (; k < end; k += 8, blue += 8, green += 8, red += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rg + 2 * k));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gb + 2 * k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(red), first_avx2<kSwapColumns>(a));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(green),
                        _mm256_srli_epi32(_mm256_add_epi32(second_avx2<kSwapColumns>(a),
                                                           first_avx2<kSwapColumns>(b)),
                                          1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(blue), second_avx2<kSwapColumns>(b));
  }
}

// Words [0, n) to the pixel pairs of rows first and second, n at least
// the lane count; the last vector may overlap the one before it.
using VectorSpread = void (*)(const uint32_t* word, int32_t n, uint8_t* first, uint8_t* second);

void spread_sse2(const uint32_t* word, int32_t n, uint8_t* first, uint8_t* second) {
  for (int32_t i = 0;; i += 4) {
    if (i > n - 4) i = n - 4;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(word + i));
    const __m128i lo = _mm_unpacklo_epi32(v, v), hi = _mm_unpackhi_epi32(v, v);
    const std::size_t at = static_cast<std::size_t>(i) * 2 * Pixel32::kBytes;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(first + at), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(first + at + 16), hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(second + at), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(second + at + 16), hi);
    if (i == n - 4) return;
  }
}

__attribute__((target("avx2"))) void spread_avx2(const uint32_t* word, int32_t n,
                                                 uint8_t* first, uint8_t* second) {
  const __m256i front = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i back = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  for (int32_t i = 0;; i += 8) {
    if (i > n - 8) i = n - 8;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(word + i));
    const __m256i lo = _mm256_permutevar8x32_epi32(v, front);
    const __m256i hi = _mm256_permutevar8x32_epi32(v, back);
    const std::size_t at = static_cast<std::size_t>(i) * 2 * Pixel32::kBytes;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(first + at), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(first + at + 32), hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(second + at), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(second + at + 32), hi);
    if (i == n - 8) return;
  }
}

struct Form {
  VectorCells cells;
  VectorSpread spread;
  int32_t lanes;
};

template <bool kSwapColumns>
Form form_for(Isa isa) {
  if (isa == Isa::kAvx2) return {cells_avx2<kSwapColumns>, spread_avx2, 8};
  return {cells_sse2<kSwapColumns>, spread_sse2, 4};
}

template <bool kSwapColumns>
void fast_block(Isa isa, int32_t width, int32_t height, const uint16_t* frame, bool swap_rows,
                uint8_t* output, const cnv_colorlut* colorlut) {
  const Form form = form_for<kSwapColumns>(isa);
  const uint8_t* red = colorlut->red.table;
  const uint8_t* green = colorlut->green.table;
  const uint8_t* blue = colorlut->blue.table;
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t out_stride = w * Pixel32::kBytes;
  const int32_t cells = width / 2;
  const int32_t flip = swap_rows ? 1 : 0;
  CellIndices idx;

  for (int32_t y = 0; y < height; y += 2) {
    // With the rows exchanged, native row r is frame row r ^ 1.
    const uint16_t* rg = frame + static_cast<std::size_t>(y ^ flip) * w;
    const uint16_t* gb = frame + static_cast<std::size_t>((y + 1) ^ flip) * w;
    uint8_t* out = output + static_cast<std::size_t>(y) * out_stride;
    for (int32_t start = 0; start < cells;) {
      const int32_t end = cells - start < 2 * kRun ? cells : start + kRun;
      const int32_t n = end - start;
      int32_t rest = start;
      if (n >= form.lanes) {
        const int32_t whole = start + (n & -form.lanes);  // lanes: a power of two
        form.cells(rg, gb, start, whole, idx.blue, idx.green, idx.red);
        if (whole < end) {
          const int32_t o = n - form.lanes;  // the last vector overlaps the one before
          form.cells(rg, gb, start + o, end, idx.blue + o, idx.green + o, idx.red + o);
        }
        rest = end;
      }
      for (int32_t k = rest; k < end; ++k) cell_index<kSwapColumns>(rg, gb, k, idx, k - start);
      for (int32_t i = 0; i < n; ++i)
        idx.word[i] = Pixel32::word(blue[idx.blue[i]], green[idx.green[i]], red[idx.red[i]]);
      uint8_t* first = out + static_cast<std::size_t>(start) * 2 * Pixel32::kBytes;
      if (n >= form.lanes) {
        form.spread(idx.word, n, first, first + out_stride);
      } else {
        for (int32_t i = 0; i < n; ++i) {
          const uint64_t two = idx.word[i] | uint64_t{idx.word[i]} << 32;
          std::memcpy(first + static_cast<std::size_t>(i) * sizeof two, &two, sizeof two);
          std::memcpy(first + out_stride + static_cast<std::size_t>(i) * sizeof two, &two,
                      sizeof two);
        }
      }
      start = end;
    }
  }
}

}  // namespace

namespace nolcnv {

void fast_block_bmp32(Isa isa, int32_t width, int32_t height, const uint16_t* frame,
                      uint8_t* output, const cnv_colorlut* colorlut, Exchange exchange) {
  if (height <= 0 || !bayer_size_ok(width, height, kBlockMinSize)) return;
  if (exchange.columns)
    fast_block<true>(isa, width, height, frame, exchange.rows, output, colorlut);
  else
    fast_block<false>(isa, width, height, frame, exchange.rows, output, colorlut);
}

}  // namespace nolcnv
