// Fast form of the block kernel. A row pair goes through in short runs of
// cells, in two passes: vector lanes compute the green index of every cell
// (red and blue are single sites, read straight from the frame) into a small
// buffer; then scalar table reads (the tables live in L1, byte gathers are
// slower) go straight into the lanes of a vector holding four cells, which
// shuffles spread over two columns each and 16-byte stores write to both
// rows of the pair.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cnvcol/bayer.h"
#include "nolcnv.h"

namespace {

using nolcnv::Exchange;
using nolcnv::Pixel32;
using nolcnv::Tables;

// Cells per run: the green indices stay in L1 and the index pass stays
// close to the frame reads that follow. Every pass takes at least kMinRun
// cells (the widest step of any pass); narrower rows go through padded
// copies.
constexpr std::size_t kRun = 64;
constexpr std::size_t kMinRun = 8;

// One run's green indices, one 32-bit lane per cell.
struct Greens {
  alignas(32) uint32_t index[kRun];
};

// Where a cell's sites sit in its two rows: red first in the red-green row
// (rg), blue second in the green-blue row (gb), unless the columns are
// exchanged.
template <bool kSwapColumns>
struct Sites {
  static constexpr std::size_t kFirst = kSwapColumns ? 1 : 0;
  static constexpr std::size_t kSecond = 1 - kFirst;
};

// A 32-bit lane holds the two sites of one cell row, the lower-addressed in
// the low half.
constexpr int kSiteBits = 16;
constexpr int kSiteMask = (1 << kSiteBits) - 1;

template <bool kSwapColumns>
inline __m128i first_site(__m128i v) {
  return kSwapColumns ? _mm_srli_epi32(v, kSiteBits) : _mm_and_si128(v, _mm_set1_epi32(kSiteMask));
}
template <bool kSwapColumns>
inline __m128i second_site(__m128i v) {
  return kSwapColumns ? _mm_and_si128(v, _mm_set1_epi32(kSiteMask)) : _mm_srli_epi32(v, kSiteBits);
}

template <bool kSwapColumns>
__attribute__((target("avx2"))) inline __m256i first_site(__m256i v) {
  return kSwapColumns ? _mm256_srli_epi32(v, kSiteBits)
                      : _mm256_and_si256(v, _mm256_set1_epi32(kSiteMask));
}
template <bool kSwapColumns>
__attribute__((target("avx2"))) inline __m256i second_site(__m256i v) {
  return kSwapColumns ? _mm256_and_si256(v, _mm256_set1_epi32(kSiteMask))
                      : _mm256_srli_epi32(v, kSiteBits);
}

// What the table reads of a run need, held by value so that the output
// stores (bytes, which may alias anything) force no reloads.
struct Cells {
  const uint16_t* rg;
  const uint16_t* gb;
  const uint32_t* green_index;
  const uint8_t* red;
  const uint8_t* green;
  const uint8_t* blue;
};
constexpr std::size_t kCellsPerVector = 16 / Pixel32::kBytes;

// Each pass goes in steps; a count that is not a multiple of the step ends
// with one step overlapping the previous one, which writes the same values
// again.
template <std::size_t kStep, class Step>
[[gnu::always_inline]] inline void steps(std::size_t n, const Step& step) {
  std::size_t k = 0;
  for (; k + kStep <= n; k += kStep) step(k);
  if (k < n) step(n - kStep);
}

// Four cells' words, each to its two columns, in both rows.
[[gnu::always_inline]] inline void put_four(__m128i w, uint8_t* row0, uint8_t* row1,
                                            std::size_t k) {
  const __m128i lo = _mm_unpacklo_epi32(w, w);
  const __m128i hi = _mm_unpackhi_epi32(w, w);
  const std::size_t at = 2 * k * Pixel32::kBytes;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row0 + at), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row0 + at + 16), hi);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row1 + at), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row1 + at + 16), hi);
}

// The forms differ in the width of the index pass and in how table bytes
// enter a vector.
struct Sse2 {
  static constexpr std::size_t kCells = 4;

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

  template <bool kSwapColumns>
  [[gnu::always_inline]] static void colours(const Cells& c, std::size_t n, uint8_t* row0,
                                             uint8_t* row1) {
    steps<kCellsPerVector>(
        n, [&](std::size_t k) { put_four(four<kSwapColumns>(c, k), row0, row1, k); });
  }

  // SSE2 inserts 16-bit words only: blue and green make one, red and the
  // zero byte above it the other.
  template <bool kSwapColumns>
  [[gnu::always_inline]] static __m128i four(const Cells& c, std::size_t k) {
    using S = Sites<kSwapColumns>;
    __m128i v = _mm_setzero_si128();
#define NOLCNV_CELL(j)                                                                        \
  v = _mm_insert_epi16(                                                                       \
      v, c.blue[c.gb[2 * (k + j) + S::kSecond]] | c.green[c.green_index[k + j]] << 8, 2 * j); \
  v = _mm_insert_epi16(v, c.red[c.rg[2 * (k + j) + S::kFirst]], 2 * j + 1);
    NOLCNV_CELL(0)
    NOLCNV_CELL(1)
    NOLCNV_CELL(2)
    NOLCNV_CELL(3)
#undef NOLCNV_CELL
        return v;
  }
};

struct Avx2 {
  static constexpr std::size_t kCells = 8;

  template <bool kSwapColumns>
  __attribute__((target("avx2"))) static void greens(const uint16_t* rg, const uint16_t* gb,
                                                     std::size_t n, Greens& g) {
    steps<kCells>(
        n, [&](std::size_t k) __attribute__((target("avx2"))) {
          const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rg + 2 * k));
          const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gb + 2 * k));
          const __m256i sum =
              _mm256_add_epi32(second_site<kSwapColumns>(a), first_site<kSwapColumns>(c));
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(g.index + k), _mm256_srli_epi32(sum, 1));
        });
  }

  template <bool kSwapColumns>
  __attribute__((target("avx2"))) static void colours(const Cells& c, std::size_t n, uint8_t* row0,
                                                      uint8_t* row1) {
    steps<kCellsPerVector>(
        n, [&](std::size_t k) __attribute__((target("avx2"))) {
          put_four(four<kSwapColumns>(c, k), row0, row1, k);
        });
  }

  // Each table byte goes into its lane with one insert from memory.
  template <bool kSwapColumns>
  [[gnu::always_inline]] __attribute__((target("avx2"))) static __m128i four(const Cells& c,
                                                                             std::size_t k) {
    using S = Sites<kSwapColumns>;
    __m128i v = _mm_setzero_si128();
#define NOLCNV_CELL(j)                                                   \
  v = _mm_insert_epi8(v, c.blue[c.gb[2 * (k + j) + S::kSecond]], 4 * j); \
  v = _mm_insert_epi8(v, c.green[c.green_index[k + j]], 4 * j + 1);      \
  v = _mm_insert_epi8(v, c.red[c.rg[2 * (k + j) + S::kFirst]], 4 * j + 2);
    NOLCNV_CELL(0)
    NOLCNV_CELL(1)
    NOLCNV_CELL(2)
    NOLCNV_CELL(3)
#undef NOLCNV_CELL
        return v;
  }
};

// n cells of one row pair, kMinRun <= n <= kRun: each cell's word to its
// two columns, in both rows.
template <class kForm, bool kSwapColumns>
[[gnu::always_inline]] inline void run(const uint16_t* rg, const uint16_t* gb, std::size_t n,
                                       uint8_t* row0, uint8_t* row1, Greens& g, const Tables& t) {
  kForm::template greens<kSwapColumns>(rg, gb, n, g);
  const Cells cells{rg, gb, g.index, t.red, t.green, t.blue};
  kForm::template colours<kSwapColumns>(cells, n, row0, row1);
}

// Inlined whole into one function per form, so that a run costs no calls.
template <class kForm, bool kSwapColumns>
[[gnu::always_inline]] inline void rows(int32_t width, int32_t height, const uint16_t* frame,
                                        bool swap_rows, uint8_t* output, const Tables& t) {
  static_assert(kForm::kCells <= kMinRun && kCellsPerVector <= kMinRun);
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t out_stride = w * Pixel32::kBytes;
  const std::size_t cells = w / 2;
  const int32_t flip = swap_rows ? 1 : 0;
  Greens g;

  for (int32_t y = 0; y < height; y += 2) {
    // With the rows exchanged, native row r is frame row r ^ 1.
    const uint16_t* rg = frame + static_cast<std::size_t>(y ^ flip) * w;
    const uint16_t* gb = frame + static_cast<std::size_t>((y + 1) ^ flip) * w;
    uint8_t* row0 = output + static_cast<std::size_t>(y) * out_stride;
    uint8_t* row1 = row0 + out_stride;

    if (cells < kMinRun) {
      uint16_t prg[2 * kMinRun] = {}, pgb[2 * kMinRun] = {};
      uint8_t out[2 * kMinRun * Pixel32::kBytes];
      std::memcpy(prg, rg, w * sizeof *rg);
      std::memcpy(pgb, gb, w * sizeof *gb);
      run<kForm, kSwapColumns>(prg, pgb, kMinRun, out, out, g, t);
      std::memcpy(row0, out, out_stride);
      std::memcpy(row1, out, out_stride);
      continue;
    }
    for (std::size_t k = 0; k < cells; k += kRun) {
      // A last run shorter than one step starts early and repeats a few
      // cells of the previous run.
      if (cells - k < kMinRun) k = cells - kMinRun;
      const std::size_t n = std::min(kRun, cells - k);
      const std::size_t at = 2 * k * Pixel32::kBytes;
      run<kForm, kSwapColumns>(rg + 2 * k, gb + 2 * k, n, row0 + at, row1 + at, g, t);
    }
  }
}

void block_sse2(int32_t width, int32_t height, const uint16_t* frame, Exchange exchange,
                uint8_t* output, const Tables& t) {
  if (exchange.columns)
    rows<Sse2, true>(width, height, frame, exchange.rows, output, t);
  else
    rows<Sse2, false>(width, height, frame, exchange.rows, output, t);
}

__attribute__((target("avx2"))) void block_avx2(int32_t width, int32_t height,
                                                const uint16_t* frame, Exchange exchange,
                                                uint8_t* output, const Tables& t) {
  if (exchange.columns)
    rows<Avx2, true>(width, height, frame, exchange.rows, output, t);
  else
    rows<Avx2, false>(width, height, frame, exchange.rows, output, t);
}

}  // namespace

namespace nolcnv {

void fast_block_bmp32(Isa isa, int32_t width, int32_t height, const uint16_t* frame,
                      uint8_t* output, const cnv_colorlut* colorlut, Exchange exchange) {
  if (height <= 0 || !bayer_size_ok(width, height, kBlockMinSize)) return;
  const Tables t(*colorlut);
  if (isa == Isa::kAvx2)
    block_avx2(width, height, frame, exchange, output, t);
  else
    block_sse2(width, height, frame, exchange, output, t);
}

}  // namespace nolcnv
