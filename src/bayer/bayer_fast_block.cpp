// Fast form of the block kernel. A row pair goes through in short runs of
// cells, in two passes: vector lanes compute the green index of every cell
// into a small buffer (red and blue are single sites, read straight from the
// frame); then the scalar table reads of four cells (the tables live in L1,
// byte gathers are slower) go straight into the lanes of one vector, which
// two shuffles spread over two columns per cell, and 16-byte stores write
// both rows of the pair. No word is assembled in a register or written to a
// buffer and read back. Large calls (AVX2) stream their image past the
// caches instead, the second row of a pair a few lines behind the first.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/streaming.h"
#include "bayer/bayer.h"
#include "nolcnv.h"

namespace {

using nolcnv::Exchange;
using nolcnv::Pixel32;
using nolcnv::Tables;

// Cells per run: the green indices stay in L1 and the index pass stays
// close to the frame reads that follow; 32 and 256 measured slower. Every
// pass takes at least kMinRun cells (the widest step of any pass); narrower
// rows go through padded copies.
constexpr std::size_t kRun = 64;
constexpr std::size_t kMinRun = 8;

// One run's green indices, one 32-bit lane per cell.
struct Greens {
  alignas(32) uint32_t index[kRun];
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

// The table bytes of the cells of a run. Held by value so that the output
// stores (bytes, which may alias anything) force no reloads.
template <bool kSwapColumns>
struct Cells {
  // Red is the first site of the red-green row (rg), blue the second site
  // of the green-blue row (gb), unless the columns are exchanged.
  static constexpr std::size_t kFirst = kSwapColumns ? 1 : 0;
  static constexpr std::size_t kSecond = 1 - kFirst;

  const uint16_t* rg;
  const uint16_t* gb;
  const uint32_t* green_index;
  const uint8_t* red_table;
  const uint8_t* green_table;
  const uint8_t* blue_table;

  uint8_t red(std::size_t k) const { return red_table[rg[2 * k + kFirst]]; }
  uint8_t green(std::size_t k) const { return green_table[green_index[k]]; }
  uint8_t blue(std::size_t k) const { return blue_table[gb[2 * k + kSecond]]; }
};

// Byte offsets within a pixel word 0x00RRGGBB.
constexpr int kBlueByte = 0;
constexpr int kGreenByte = 1;
constexpr int kRedByte = 2;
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

  // Each table byte goes into its lane with one insert from memory.
  template <int kCell, bool kSwapColumns>
  [[gnu::always_inline]] __attribute__((target("avx2"))) static __m128i cell(
      __m128i v, const Cells<kSwapColumns>& c, std::size_t k) {
    constexpr int kAt = kCell * Pixel32::kBytes;
    v = _mm_insert_epi8(v, c.blue(k + kCell), kAt + kBlueByte);
    v = _mm_insert_epi8(v, c.green(k + kCell), kAt + kGreenByte);
    return _mm_insert_epi8(v, c.red(k + kCell), kAt + kRedByte);
  }

  // The words of cells k to k + 3.
  template <bool kSwapColumns>
  [[gnu::always_inline]] __attribute__((target("avx2"))) static __m128i four(
      const Cells<kSwapColumns>& c, std::size_t k) {
    __m128i v = _mm_setzero_si128();
    v = cell<0>(v, c, k);
    v = cell<1>(v, c, k);
    v = cell<2>(v, c, k);
    return cell<3>(v, c, k);
  }

  template <bool kSwapColumns>
  __attribute__((target("avx2"))) static void colours(const Cells<kSwapColumns>& c, std::size_t n,
                                                      uint8_t* row0, uint8_t* row1) {
    steps<kCellsPerVector>(
        n, [&](std::size_t k) __attribute__((target("avx2"))) {
          put_four(four(c, k), row0, row1, k);
        });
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
  __attribute__((target("avx2"))) static void stream_pair(const uint16_t* rg, const uint16_t* gb,
                                                          std::size_t cells, uint8_t* row0,
                                                          uint8_t* row1, Greens& g,
                                                          const Tables& t) {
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
    const auto put = [](uint8_t* at, const StepBytes& b) __attribute__((target("avx2"))) {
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
  [[gnu::always_inline]] __attribute__((target("avx2"))) static __m256i spread(__m128i w) {
    return _mm256_set_m128i(_mm_unpackhi_epi32(w, w), _mm_unpacklo_epi32(w, w));
  }
};

// n cells of one row pair, kMinRun <= n <= kRun: each cell's word to its
// two columns, in both rows.
template <class kForm, bool kSwapColumns>
[[gnu::always_inline]] inline void run(const uint16_t* rg, const uint16_t* gb, std::size_t n,
                                       uint8_t* row0, uint8_t* row1, Greens& g, const Tables& t) {
  kForm::template greens<kSwapColumns>(rg, gb, n, g);
  const Cells<kSwapColumns> cells{rg, gb, g.index, t.red, t.green, t.blue};
  kForm::colours(cells, n, row0, row1);
}

// Whether an AVX2 call streams: a large one whose rows all start at the
// same offset from a cache line boundary, a whole number of cells, with
// room for whole steps after it.
bool streams(std::size_t width, std::size_t height, const uint8_t* output) {
  const std::size_t stride = width * Pixel32::kBytes;
  const std::size_t moved = (stride + width * sizeof(uint16_t)) * height;
  return moved >= nolcnv::streaming_threshold() && width / 2 >= 2 * kMinRun &&
         reinterpret_cast<std::uintptr_t>(output) % Avx2::kCellBytes == 0 &&
         stride % Avx2::kStreamAlign == 0;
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
  constexpr bool kCanStream = std::is_same_v<kForm, Avx2>;
  const bool stream = kCanStream && streams(w, static_cast<std::size_t>(height), output);

  for (int32_t y = 0; y < height; y += 2) {
    // With the rows exchanged, native row r is frame row r ^ 1.
    const uint16_t* rg = frame + static_cast<std::size_t>(y ^ flip) * w;
    const uint16_t* gb = frame + static_cast<std::size_t>((y + 1) ^ flip) * w;
    uint8_t* row0 = output + static_cast<std::size_t>(y) * out_stride;
    uint8_t* row1 = row0 + out_stride;

    if constexpr (kCanStream) {
      if (stream) {
        kForm::template stream_pair<kSwapColumns>(rg, gb, cells, row0, row1, g, t);
        continue;
      }
    }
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
  if (stream) nolcnv::stream_fence();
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
