// The gradient-corrected demosaic's steps in 16-bit lanes, one algorithm for
// every vector width, over a lane-traits struct N: V, kColumns, load, store,
// add, sub, shl<n>, shr<n> (logical), sar<n> (arithmetic), set1, clamp(v,
// top) (to [0, top], top as an unsigned 16-bit value), x_sites<kXOdd>(at
// green sites, at x sites) (each lane from the operand of its column's
// site), seen(acc, a, b) (acc | a | b) and any_wide(acc) (any lane at or
// above 2^12).
//
// Where every sample a run reads is below 2^12, each column's kernels are
// computed in one 16-bit lane: no splitting into even and odd columns, no
// packing back. The division by 16 is taken as nested floors
// (floor(floor(a / m) / n) = floor(a / mn)), which keeps every term and
// partial sum within 16 bits; with Q = H2 + V2 and >> arithmetic:
//   green at an x site   (2X + H1 + V1 + 2 - ceil(Q / 2)) >> 2
//   y at an x site       (3X + D + 2 - ceil(3Q / 4)) >> 2
//   x at a green site    (H1 + ((5X + 4 - D - H2 + floor(V2 / 2)) >> 2)) >> 1
//   y at a green site    (V1 + ((5X + 4 - D - V2 + floor(H2 / 2)) >> 2)) >> 1
// (3Q + 3 < 2^16 is shifted as unsigned). A row whose five frame rows hold a
// larger sample is done by the 32-bit steps of hq_steps.h, Wide; the walk
// checks each frame row once (narrow_row).
//
// Each per-set file defines NOLCNV_HQ_TARGET and includes hq_steps.h, then
// this header, once.
#pragma once

#ifndef NOLCNV_HQ_TARGET
#error "define NOLCNV_HQ_TARGET before including bayer/hq_narrow_steps.h"
#endif

#include <cstdint>

#include "bayer/hq.h"
#include "bayer/hq_walk.h"

namespace {

template <class N>
struct NarrowIndices {
  typename N::V x, green, y;
};

// Columns [c, c + N::kColumns), c even, of rows whose samples are all below
// 2^12.
template <class N, bool kXOdd>
NOLCNV_HQ_TARGET inline NarrowIndices<N> narrow_step(const nolcnv::hq::Rows& r, int32_t c,
                                                     const typename N::V (&tops)[3]) {
  using V = typename N::V;
  const V x = N::load(r.mid + c), hm2 = N::load(r.mid + c - 2), hp2 = N::load(r.mid + c + 2);
  const V um = N::load(r.up1 + c - 1), up = N::load(r.up1 + c + 1);
  const V dm = N::load(r.down1 + c - 1), dp = N::load(r.down1 + c + 1);
  const V t = N::load(r.up2 + c), b = N::load(r.down2 + c);

  const V h1 = N::add(N::load(r.mid + c - 1), N::load(r.mid + c + 1));
  const V h2 = N::add(hm2, hp2);
  const V v1 = N::add(N::load(r.up1 + c), N::load(r.down1 + c));
  const V v2 = N::add(t, b);
  const V d = N::add(N::add(um, up), N::add(dm, dp));
  const V q = N::add(h2, v2);
  const V two = N::set1(2);
  const V x2 = N::add(x, x);

  const V green_x = N::template sar<2>(
      N::sub(N::add(N::add(x2, N::add(h1, v1)), two), N::template shr<1>(N::add(q, N::set1(1)))));
  const V q3 = N::add(N::add(q, N::add(q, q)), N::set1(3));
  const V y_x =
      N::template sar<2>(N::sub(N::add(N::add(N::add(x2, x), d), two), N::template shr<2>(q3)));
  const V base = N::sub(N::add(N::add(N::template shl<2>(x), x), N::set1(4)), d);
  const V w_x = N::add(N::sub(base, h2), N::template shr<1>(v2));
  const V x_g = N::template sar<1>(N::add(h1, N::template sar<2>(w_x)));
  const V w_y = N::add(N::sub(base, v2), N::template shr<1>(h2));
  const V y_g = N::template sar<1>(N::add(v1, N::template sar<2>(w_y)));

  // The site's own sample indexes its table unchanged.
  return {N::template x_sites<kXOdd>(N::clamp(x_g, tops[0]), x),
          N::template x_sites<kXOdd>(x, N::clamp(green_x, tops[1])),
          N::clamp(N::template x_sites<kXOdd>(y_g, y_x), tops[2])};
}

// The walk's Form: the steps in 16-bit lanes N where the walk found every
// sample of the rows below 2^12, else the 32-bit steps Wide of the same
// width.
template <class N, class Wide>
struct NarrowSteps : Wide {
  static_assert(N::kColumns == Wide::kColumns);
  static constexpr int32_t kColumns = N::kColumns;

  // Whether every sample of a frame row is below 2^12.
  NOLCNV_HQ_TARGET static bool narrow_row(const uint16_t* row, int32_t width) {
    using V = typename N::V;
    V seen = N::set1(0);
    int32_t c = 0;
    for (; c + 2 * kColumns <= width; c += 2 * kColumns)
      seen = N::seen(seen, N::load(row + c), N::load(row + c + kColumns));
    uint32_t rest = 0;
    for (; c < width; ++c) rest |= row[c];
    return !N::any_wide(seen) && rest < nolcnv::hq::kNarrowLevels;
  }

  template <bool kXOdd>
  NOLCNV_HQ_TARGET static void run(const nolcnv::hq::Rows& rows, int32_t lo, int32_t hi,
                                   const nolcnv::hq::Channels& ch, const nolcnv::hq::Targets& to,
                                   bool narrow) {
    if (!narrow) return Wide::template run<kXOdd>(rows, lo, hi, ch, to);
    using V = typename N::V;
    // Locals, so that the index stores cannot be taken to change them.
    const nolcnv::hq::Rows r = rows;
    const nolcnv::hq::Targets t = to;
    const V tops[3] = {N::set1(static_cast<int16_t>(ch.x_top)),
                       N::set1(static_cast<int16_t>(ch.green_top)),
                       N::set1(static_cast<int16_t>(ch.y_top))};
    for (int32_t c = lo;; c += kColumns) {
      if (c > hi - kColumns) c = hi - kColumns;
      const int32_t o = c - lo;
      const NarrowIndices<N> n = narrow_step<N, kXOdd>(r, c, tops);
      N::store(t.x + o, n.x);
      N::store(t.green + o, n.green);
      N::store(t.y + o, n.y);
      if (c == hi - kColumns) break;
    }
  }
};

}  // namespace
