// What the fast forms of the block kernel share. A row pair goes through in
// short runs of cells, in two passes: vector lanes compute the green index
// of every cell into a small buffer (red and blue are single sites, read
// straight from the frame); then the scalar table reads of four cells (the
// tables live in L1, byte gathers are slower) go straight into the lanes of
// one vector, which two shuffles spread over two columns per cell, and
// 16-byte stores write both rows of the pair. No word is assembled in a
// register or written to a buffer and read back. Each set's file supplies
// the two passes (block_sse2.cpp, block_avx2.cpp).
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bayer/bayer.h"
#include "core/streaming.h"
#include "nolcnv.h"

namespace nolcnv::bayer_block {

// Cells per run: the green indices stay in L1 and the index pass stays
// close to the frame reads that follow; 32 and 256 measured slower. Every
// pass takes at least kMinRun cells (the widest step of any pass); narrower
// rows go through padded copies.
inline constexpr std::size_t kRun = 64;
inline constexpr std::size_t kMinRun = 8;

// One run's green indices, one 32-bit lane per cell.
struct Greens {
  alignas(32) uint32_t index[kRun];
};

// A 32-bit lane holds the two sites of one cell row, the lower-addressed in
// the low half.
constexpr int kSiteBits = 16;
constexpr int kSiteMask = (1 << kSiteBits) - 1;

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

// n cells of one row pair, kMinRun <= n <= kRun: each cell's word to its
// two columns, in both rows.
template <class kForm, bool kSwapColumns>
[[gnu::always_inline]] inline void run(const uint16_t* rg, const uint16_t* gb, std::size_t n,
                                       uint8_t* row0, uint8_t* row1, Greens& g, const Tables& t) {
  kForm::template greens<kSwapColumns>(rg, gb, n, g);
  const Cells<kSwapColumns> cells{rg, gb, g.index, t.red, t.green, t.blue};
  kForm::colours(cells, n, row0, row1);
}

// The frame's row pairs; inlined whole into one function per form (which
// carries the form's target), so that a run costs no calls. A Form has
// kCells (cells per index step), greens<kSwapColumns>, colours and kStreams;
// a form that streams also has streams(width, height, output) and
// stream_pair<kSwapColumns>.
template <class kForm, bool kSwapColumns>
[[gnu::always_inline]] inline void rows(int32_t width, int32_t height, const uint16_t* frame,
                                        bool swap_rows, uint8_t* output, const Tables& t,
                                        RowRange range) {
  static_assert(kForm::kCells <= kMinRun && kCellsPerVector <= kMinRun);
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t out_stride = w * Pixel32::kBytes;
  const std::size_t cells = w / 2;
  Greens g;
  // Decided from the whole frame, so that every range of it decides alike.
  bool stream = false;
  if constexpr (kForm::kStreams)
    stream = kForm::streams(w, static_cast<std::size_t>(height), output);

  // With the rows exchanged, native row r is frame row r ^ 1.
  const std::size_t rg_at = swap_rows ? w : 0;
  const std::size_t gb_at = w - rg_at;
  const uint16_t* top = frame + static_cast<std::size_t>(range.first) * w;
  uint8_t* row0 = output + static_cast<std::size_t>(range.first) * out_stride;
  for (int32_t left = range.count / 2; left > 0; --left, top += 2 * w, row0 += 2 * out_stride) {
    const uint16_t* rg = top + rg_at;
    const uint16_t* gb = top + gb_at;
    uint8_t* row1 = row0 + out_stride;

    if constexpr (kForm::kStreams) {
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
  if (stream) stream_fence();
}

}  // namespace nolcnv::bayer_block
