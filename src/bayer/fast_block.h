// The fast forms of the block kernel, one algorithm over two width structs
// of src/simd: G for the green pass, W for the colour steps. A row pair goes
// through in short runs of cells, in two passes: vector lanes compute the
// green index of every cell into a small buffer (red and blue are single
// sites, read straight from the frame); then the scalar table reads of the
// cells (the tables live in L1, byte gathers are slower) go straight into
// vector lanes, and whole vectors write both rows of the pair. No word is
// assembled in a register or written to a buffer and read back. With 16-
// and 32-byte W, four cells fill one 16-byte vector, which two unpacks
// spread over two columns per cell (SSE2 inserts 16-bit words, the sets
// with byte inserts each table byte); with 64-byte W (AVX-512), masked
// broadcasts put each table byte at both columns of its cell, and four
// vectors of two cells make a 64-byte row step. Large calls of a form that
// streams go around the caches, the second row of a pair a few lines behind
// the first.
//
// Each form's file includes this inside its target region, once; its
// functions are internal to that file. It includes nothing itself: the file
// first includes <algorithm>, <cstddef>, <cstdint>, <cstring>,
// bayer/bayer.h, bayer/bayer_forms.h, core/streaming.h and nolcnv.h.
#pragma once

namespace nolcnv::bayer_block {
namespace {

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
constexpr uint32_t kSiteMask = (1u << kSiteBits) - 1;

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
constexpr std::size_t kCellBytes = 2 * Pixel32::kBytes;

// Each pass goes in steps; a count that is not a multiple of the step ends
// with one step overlapping the previous one, which writes the same values
// again.
template <std::size_t kStep, class Step>
[[gnu::always_inline]] inline void steps(std::size_t n, const Step& step) {
  std::size_t k = 0;
  for (; k + kStep <= n; k += kStep) step(k);
  if (k < n) step(n - kStep);
}

template <class S, bool kSwapColumns>
[[gnu::always_inline]] inline typename S::V first_site(typename S::V v) {
  return kSwapColumns ? S::template shr_u32<kSiteBits>(v) : S::and_(v, S::set1_u32(kSiteMask));
}
template <class S, bool kSwapColumns>
[[gnu::always_inline]] inline typename S::V second_site(typename S::V v) {
  return kSwapColumns ? S::and_(v, S::set1_u32(kSiteMask)) : S::template shr_u32<kSiteBits>(v);
}

// The 16-byte struct of a width struct's set.
template <class W>
struct Block16 {
  using type = typename Block16<typename W::Half>::type;
};
template <class W>
requires(W::kBytes == 16) struct Block16<W> {
  using type = W;
};

// The green index of n cells, kLanesU32 a step: the mean of the two greens,
// rounded down. The sum of two 16-bit sites fits a 32-bit lane.
template <class S, bool kSwapColumns>
[[gnu::always_inline]] inline void greens(const uint16_t* rg, const uint16_t* gb, std::size_t n,
                                          Greens& g) {
  steps<S::kLanesU32>(n, [&](std::size_t k) {
    const typename S::V a = S::load(rg + 2 * k);
    const typename S::V c = S::load(gb + 2 * k);
    const typename S::V sum =
        S::add_u32(second_site<S, kSwapColumns>(a), first_site<S, kSwapColumns>(c));
    S::store(g.index + k, S::template shr_u32<1>(sum));
  });
}

// Cell kCell of four in the 16-byte vector v: with byte inserts, each table
// byte into its lane from memory; without (SSE2, 16-bit words only), blue
// and green make the low word, red and the zero byte above it the high one.
template <class H, int kCell, bool kSwapColumns>
[[gnu::always_inline]] inline typename H::V cell(typename H::V v, const Cells<kSwapColumns>& c,
                                                 std::size_t k) {
  if constexpr (requires { H::template insert_u8<0>(v, 0u); }) {
    constexpr int kAt = kCell * Pixel32::kBytes;
    v = H::template insert_u8<kAt + kBlueByte>(v, c.blue(k + kCell));
    v = H::template insert_u8<kAt + kGreenByte>(v, c.green(k + kCell));
    return H::template insert_u8<kAt + kRedByte>(v, c.red(k + kCell));
  } else {
    constexpr int kLow = kCell * 2;
    v = H::template insert_u16<kLow>(v, c.blue(k + kCell) | c.green(k + kCell) << 8 * kGreenByte);
    return H::template insert_u16<kLow + 1>(v, c.red(k + kCell));
  }
}

// The words of cells k to k + 3.
template <class H, bool kSwapColumns>
[[gnu::always_inline]] inline typename H::V four(const Cells<kSwapColumns>& c, std::size_t k) {
  typename H::V v = H::zero();
  v = cell<H, 0>(v, c, k);
  v = cell<H, 1>(v, c, k);
  v = cell<H, 2>(v, c, k);
  return cell<H, 3>(v, c, k);
}

// Four cells' words, each to its two columns, in both rows.
template <class H>
[[gnu::always_inline]] inline void put_four(typename H::V w, uint8_t* row0, uint8_t* row1,
                                            std::size_t k) {
  const typename H::V lo = H::unpacklo_u32(w, w);
  const typename H::V hi = H::unpackhi_u32(w, w);
  const std::size_t at = k * kCellBytes;
  H::store(row0 + at, lo);
  H::store(row0 + at + 16, hi);
  H::store(row1 + at, lo);
  H::store(row1 + at + 16, hi);
}

// Cells k to k + 7 for a 64-byte W: each cell's word twice, a row step,
// from masked broadcasts (mask_set1_u8, AVX-512): each table byte goes
// straight from memory to both columns of its cell in a 16-byte vector of
// two cells, so that no word passes through a general register, an unpack
// or a permute, and four short chains make the step (block_avx512.cpp has
// the measurements). The three indices of two cells come in three 64-bit
// loads, taken apart by W's word_lane<k> (a 16-bit lane: the samples) or a
// shift (a 32-bit lane: the green indices).
template <class H, int kCell, int kByte>
inline constexpr typename H::M8 kColumnsOf =
    static_cast<typename H::M8>((1u | 1u << Pixel32::kBytes) << (kCell * kCellBytes + kByte));

// Cells k and k + 1 in a 16-byte vector, each word twice.
template <class W, class H, bool kSwapColumns>
[[gnu::always_inline]] inline typename H::V two(const Cells<kSwapColumns>& c, std::size_t k) {
  using C = Cells<kSwapColumns>;
  const uint64_t rg = simd::load_u64(c.rg + 2 * k);
  const uint64_t gb = simd::load_u64(c.gb + 2 * k);
  const uint64_t gi = simd::load_u64(c.green_index + k);
  typename H::V v = H::zero();
  v = H::mask_set1_u8(v, kColumnsOf<H, 0, kBlueByte>,
                      c.blue_table[W::template word_lane<C::kSecond>(gb)]);
  v = H::mask_set1_u8(v, kColumnsOf<H, 0, kGreenByte>, c.green_table[gi & 0xFFFFFFFF]);
  v = H::mask_set1_u8(v, kColumnsOf<H, 0, kRedByte>,
                      c.red_table[W::template word_lane<C::kFirst>(rg)]);
  v = H::mask_set1_u8(v, kColumnsOf<H, 1, kBlueByte>,
                      c.blue_table[W::template word_lane<2 + C::kSecond>(gb)]);
  v = H::mask_set1_u8(v, kColumnsOf<H, 1, kGreenByte>, c.green_table[gi >> 32]);
  return H::mask_set1_u8(v, kColumnsOf<H, 1, kRedByte>,
                         c.red_table[W::template word_lane<2 + C::kFirst>(rg)]);
}

template <class W, bool kSwapColumns>
[[gnu::always_inline]] inline typename W::V eight(const Cells<kSwapColumns>& c, std::size_t k) {
  using H = typename Block16<W>::type;
  using T = typename W::Half;
  const typename H::V v0 = two<W, H>(c, k);
  const typename H::V v1 = two<W, H>(c, k + 2);
  const typename H::V v2 = two<W, H>(c, k + 4);
  const typename H::V v3 = two<W, H>(c, k + 6);
  return W::combine(T::combine(v0, v1), T::combine(v2, v3));
}

// The forms: kCells (cells per green step), greens and colours, kStreams,
// and for a form that streams, streams(width, height, output) and
// stream_pair<kSwapColumns>.
template <class G, class W, bool kStream>
struct Form {
  using H = typename Block16<W>::type;
  static constexpr std::size_t kCells = G::kLanesU32;
  static constexpr bool kStreams = kStream;
  // Cells a row step: 64 bytes of each row, in one vector or more.
  static constexpr std::size_t kStep = 8;
  static constexpr std::size_t kStepBytes = kStep * kCellBytes;
  struct StepBytes {
    typename W::V v[kStepBytes / W::kBytes];
  };

  template <bool kSwapColumns>
  static void greens(const uint16_t* rg, const uint16_t* gb, std::size_t n, Greens& g) {
    bayer_block::greens<G, kSwapColumns>(rg, gb, n, g);
  }

  // Four cells' words, each to its two columns: 32 bytes of a row.
  static typename W::V spread(typename H::V w) {
    return W::combine(H::unpacklo_u32(w, w), H::unpackhi_u32(w, w));
  }

  // Always inlined: GCC 12 at -O2 kept it out of line and cleared the
  // upper lanes of the 64-byte vector it returns (a vzeroupper before the
  // return), which gave wrong bytes.
  template <bool kSwapColumns>
  [[gnu::always_inline]] static StepBytes step_bytes(const Cells<kSwapColumns>& c,
                                                     std::size_t k) {
    if constexpr (W::kBytes == 64)
      return {{eight<W>(c, k)}};
    else
      return {{spread(four<H>(c, k)), spread(four<H>(c, k + kCellsPerVector))}};
  }

  template <bool kSwapColumns>
  static void colours(const Cells<kSwapColumns>& c, std::size_t n, uint8_t* row0, uint8_t* row1) {
    if constexpr (W::kBytes == 64) {
      steps<kStep>(n, [&](std::size_t k) {
        const StepBytes b = step_bytes(c, k);
        W::store(row0 + k * kCellBytes, b.v[0]);
        W::store(row1 + k * kCellBytes, b.v[0]);
      });
    } else {
      steps<kCellsPerVector>(n, [&](std::size_t k) { put_four<H>(four<H>(c, k), row0, row1, k); });
    }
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
  static constexpr std::size_t kLag = 4;
  static constexpr std::size_t kStreamAlign = kStepBytes;  // a cache line

  template <bool kSwapColumns>
  static void stream_pair(const uint16_t* rg, const uint16_t* gb, std::size_t cells, uint8_t* row0,
                          uint8_t* row1, Greens& g, const Tables& t) {
    static_assert(kRun % kStep == 0 && W::kBytes >= 32);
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
    const auto put = [](uint8_t* at, const StepBytes& b) {
      for (std::size_t i = 0; i < kStepBytes / W::kBytes; ++i)
        W::store_stream(at + i * W::kBytes, b.v[i]);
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
        const StepBytes b = step_bytes(c, k);
        put(line0 + step * kStepBytes, b);
        StepBytes& slot = ring[step % kLag];
        if (step >= kLag) put(line1 + (step - kLag) * kStepBytes, slot);
        // Vector by vector: copied whole, the struct went through the stack.
        for (std::size_t i = 0; i < kStepBytes / W::kBytes; ++i) slot.v[i] = b.v[i];
      }
    }
    for (std::size_t s = step > kLag ? step - kLag : 0; s < step; ++s)
      put(line1 + s * kStepBytes, ring[s % kLag]);
    ordinary(cells - kMinRun, first + whole + kMinRun - cells, kMinRun);
  }

  // Whether a large call streams: where its rows all start at the same
  // offset from a cache line boundary, a whole number of cells, with room
  // for whole steps after it.
  static bool streams(const BayerCall& c) {
    return c.stream && static_cast<std::size_t>(c.width) / 2 >= 2 * kMinRun &&
           reinterpret_cast<std::uintptr_t>(c.image) % kCellBytes == 0 &&
           c.image_stride % kStreamAlign == 0;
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

// The frame's row pairs, inlined whole into one function per form, so that
// a run costs no calls.
template <class kForm, bool kSwapColumns>
[[gnu::always_inline]] inline void rows(const BayerCall& c, const Tables& t, RowRange range) {
  static_assert(kForm::kCells <= kMinRun && kForm::kStep <= kMinRun);
  const std::size_t w = static_cast<std::size_t>(c.width);
  const std::size_t in_stride = c.frame_stride, out_stride = c.image_stride;
  const std::size_t row_bytes = w * Pixel32::kBytes;
  const std::size_t cells = w / 2;
  Greens g;
  bool stream = false;
  if constexpr (kForm::kStreams) stream = kForm::streams(c);

  // With the rows exchanged, native row r is frame row r ^ 1.
  const std::size_t rg_at = c.exchange.rows ? in_stride : 0;
  const std::size_t gb_at = in_stride - rg_at;
  const uint16_t* top = c.frame + static_cast<std::size_t>(range.first) * in_stride;
  uint8_t* row0 = c.image + static_cast<std::size_t>(range.first) * out_stride;
  for (int32_t left = range.count / 2; left > 0;
       --left, top += 2 * in_stride, row0 += 2 * out_stride) {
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
      std::memcpy(row0, out, row_bytes);
      std::memcpy(row1, out, row_bytes);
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

// The kernel: each exchange of columns its own loop.
template <class kForm>
void block(const BayerCall& c, RowRange range) {
  if (c.height <= 0 || !bayer_size_ok(c.width, c.height, kBlockMinSize)) return;
  const Tables t(*c.colorlut);
  if (c.exchange.columns)
    rows<kForm, true>(c, t, range);
  else
    rows<kForm, false>(c, t, range);
}

}  // namespace
}  // namespace nolcnv::bayer_block
