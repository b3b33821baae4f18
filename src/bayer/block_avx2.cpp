// The AVX2 form of the block kernel: 8 cells per green step, each table
// byte inserted into its lane, and large calls streamed past the caches,
// the second row of a pair a few lines behind the first.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bayer/bayer.h"
#include "bayer/bayer_forms.h"
#include "bayer/fast_block.h"
#include "core/isa.h"
#include "core/streaming.h"
#include "nolcnv.h"

namespace {

using namespace nolcnv::bayer_block;
using nolcnv::Exchange;
using nolcnv::Pixel32;
using nolcnv::Tables;

template <bool kSwapColumns>
NOLCNV_TARGET_AVX2 inline __m256i first_site(__m256i v) {
  return kSwapColumns ? _mm256_srli_epi32(v, kSiteBits)
                      : _mm256_and_si256(v, _mm256_set1_epi32(kSiteMask));
}
template <bool kSwapColumns>
NOLCNV_TARGET_AVX2 inline __m256i second_site(__m256i v) {
  return kSwapColumns ? _mm256_and_si256(v, _mm256_set1_epi32(kSiteMask))
                      : _mm256_srli_epi32(v, kSiteBits);
}

struct Avx2 {
  static constexpr std::size_t kCells = 8;
  static constexpr bool kStreams = true;

  template <bool kSwapColumns>
  NOLCNV_TARGET_AVX2 static void greens(const uint16_t* rg, const uint16_t* gb, std::size_t n,
                                        Greens& g) {
    steps<kCells>(n, [&](std::size_t k) NOLCNV_TARGET_AVX2 {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rg + 2 * k));
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(gb + 2 * k));
      const __m256i sum =
          _mm256_add_epi32(second_site<kSwapColumns>(a), first_site<kSwapColumns>(c));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(g.index + k), _mm256_srli_epi32(sum, 1));
    });
  }

  // Each table byte goes into its lane with one insert from memory.
  template <int kCell, bool kSwapColumns>
  [[gnu::always_inline]] NOLCNV_TARGET_AVX2 static __m128i cell(__m128i v,
                                                                const Cells<kSwapColumns>& c,
                                                                std::size_t k) {
    constexpr int kAt = kCell * Pixel32::kBytes;
    v = _mm_insert_epi8(v, c.blue(k + kCell), kAt + kBlueByte);
    v = _mm_insert_epi8(v, c.green(k + kCell), kAt + kGreenByte);
    return _mm_insert_epi8(v, c.red(k + kCell), kAt + kRedByte);
  }

  // The words of cells k to k + 3.
  template <bool kSwapColumns>
  [[gnu::always_inline]] NOLCNV_TARGET_AVX2 static __m128i four(const Cells<kSwapColumns>& c,
                                                                std::size_t k) {
    __m128i v = _mm_setzero_si128();
    v = cell<0>(v, c, k);
    v = cell<1>(v, c, k);
    v = cell<2>(v, c, k);
    return cell<3>(v, c, k);
  }

  template <bool kSwapColumns>
  NOLCNV_TARGET_AVX2 static void colours(const Cells<kSwapColumns>& c, std::size_t n, uint8_t* row0,
                                         uint8_t* row1) {
    steps<kCellsPerVector>(
        n, [&](std::size_t k) NOLCNV_TARGET_AVX2 { put_four(four(c, k), row0, row1, k); });
  }

  // A row pair of a large call, with streaming stores: each step of 8 cells
  // makes 64 bytes of both rows. Written at once, the two rows' bytes of a
  // step lie at the same offset in their pages (rows of 1024 or 2048
  // pixels), and this VM ran such calls 4-5 times slower than with
  // ordinary stores; with the second row written kLag steps behind the
  // first, from a ring of the steps made since, they ran 0.77-0.92 of the
  // ordinary time warm and 0.81-0.99 cold, 2048 to 4096 pixels wide, at any
  // offset of the image from a line. (16-byte streaming stores gained about
  // half as much.)
  // Each step fills one cache line of each row: steps start where the rows
  // are 64-byte aligned, and the cells before the first and after the last
  // whole step go the ordinary way.
  static constexpr std::size_t kStep = 8;
  static constexpr std::size_t kLag = 4;
  static constexpr std::size_t kStepBytes = kStep * 2 * Pixel32::kBytes;
  static constexpr std::size_t kStreamAlign = kStepBytes;  // a cache line
  static constexpr std::size_t kCellBytes = 2 * Pixel32::kBytes;
  struct StepBytes {
    __m256i lo, hi;
  };

  template <bool kSwapColumns>
  NOLCNV_TARGET_AVX2 static void stream_pair(const uint16_t* rg, const uint16_t* gb,
                                             std::size_t cells, uint8_t* row0, uint8_t* row1,
                                             Greens& g, const Tables& t) {
    static_assert(kRun % kStep == 0);
    // Cells [from, to) of the kMinRun cells at `base`, one by one, with
    // ordinary stores: the cells outside the steps fill the row's first and
    // last lines only in part, and partial lines written by streaming
    // stores (steps on 32-byte boundaries, or these cells streamed too) ran
    // the call 1.1-1.4 times slower.
    const auto ordinary = [&](std::size_t base, std::size_t from, std::size_t to) {
      if (from == to) return;
      greens<kSwapColumns>(rg + 2 * base, gb + 2 * base, kMinRun, g);
      const Cells<kSwapColumns> c{rg + 2 * base, gb + 2 * base, g.index, t.red, t.green, t.blue};
      for (std::size_t k = from; k < to; ++k) {
        const uint32_t word = Pixel32::word(c.blue(k), c.green(k), c.red(k));
        const uint64_t pair = uint64_t{word} << 32 | word;
        std::memcpy(row0 + (base + k) * kCellBytes, &pair, sizeof pair);
        std::memcpy(row1 + (base + k) * kCellBytes, &pair, sizeof pair);
      }
    };
    const auto put = [](uint8_t* at, const StepBytes& b) NOLCNV_TARGET_AVX2 {
      _mm256_stream_si256(reinterpret_cast<__m256i*>(at), b.lo);
      _mm256_stream_si256(reinterpret_cast<__m256i*>(at) + 1, b.hi);
    };
    const std::size_t misaligned = reinterpret_cast<std::uintptr_t>(row0) % kStreamAlign;
    const std::size_t first = misaligned ? (kStreamAlign - misaligned) / kCellBytes : 0;
    ordinary(0, 0, first);
    const std::size_t whole = (cells - first) / kStep * kStep;
    // The first whole line of each row.
    uint8_t* const line0 = row0 + first * kCellBytes;
    uint8_t* const line1 = row1 + first * kCellBytes;
    StepBytes ring[kLag];
    std::size_t step = 0;  // steps written to row0
    for (std::size_t k0 = first; k0 < first + whole; k0 += kRun) {
      const std::size_t n = std::min(kRun, first + whole - k0);
      greens<kSwapColumns>(rg + 2 * k0, gb + 2 * k0, n, g);
      const Cells<kSwapColumns> c{rg + 2 * k0, gb + 2 * k0, g.index, t.red, t.green, t.blue};
      for (std::size_t k = 0; k < n; k += kStep, ++step) {
        const StepBytes b{spread(four(c, k)), spread(four(c, k + kCellsPerVector))};
        put(line0 + step * kStepBytes, b);
        StepBytes& slot = ring[step % kLag];
        if (step >= kLag) put(line1 + (step - kLag) * kStepBytes, slot);
        slot = b;
      }
    }
    for (std::size_t s = step > kLag ? step - kLag : 0; s < step; ++s)
      put(line1 + s * kStepBytes, ring[s % kLag]);
    ordinary(cells - kMinRun, first + whole + kMinRun - cells, kMinRun);
  }

  // Four cells' words, each to its two columns: 32 bytes of a row.
  [[gnu::always_inline]] NOLCNV_TARGET_AVX2 static __m256i spread(__m128i w) {
    return _mm256_set_m128i(_mm_unpackhi_epi32(w, w), _mm_unpacklo_epi32(w, w));
  }

  // Whether an AVX2 call streams: a large one whose rows all start at the
  // same offset from a cache line boundary, a whole number of cells, with
  // room for whole steps after it.
  static bool streams(std::size_t width, std::size_t height, const uint8_t* output) {
    const std::size_t stride = width * Pixel32::kBytes;
    const std::size_t moved = (stride + width * sizeof(uint16_t)) * height;
    return moved >= nolcnv::colour_streaming_threshold() && width / 2 >= 2 * kMinRun &&
           reinterpret_cast<std::uintptr_t>(output) % kCellBytes == 0 && stride % kStreamAlign == 0;
  }
};

NOLCNV_TARGET_AVX2 void block_rows(int32_t width, int32_t height, const uint16_t* frame,
                                   Exchange exchange, uint8_t* output, const Tables& t,
                                   nolcnv::RowRange range) {
  if (exchange.columns)
    rows<Avx2, true>(width, height, frame, exchange.rows, output, t, range);
  else
    rows<Avx2, false>(width, height, frame, exchange.rows, output, t, range);
}

}  // namespace

namespace nolcnv {

void block_bmp32_avx2(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                      const cnv_colorlut* colorlut, Exchange exchange, RowRange range) {
  if (height <= 0 || !bayer_size_ok(width, height, kBlockMinSize)) return;
  block_rows(width, height, frame, exchange, output, Tables(*colorlut), range);
}

}  // namespace nolcnv
