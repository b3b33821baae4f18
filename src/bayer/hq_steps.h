// The vector steps of the gradient-corrected demosaic, one algorithm for
// every vector width, over a lane-traits struct L: V, kColumns, load, store,
// and_, add, sub, shl<n>, shr<n> (logical), sar<n> (arithmetic), set1,
// clamp(v, top) and join(even, odd). Each 32-bit lane holds one column pair:
// its even column in the low half and its odd column in the high half, as
// the frame's words lie, so the even and the odd columns are computed apart
// in 32 bits (the sums outgrow 16) and join puts their indices back as 16-bit
// columns. clamp and join together take a lane to [0, top]: clamp caps it
// at top, and either clamp or join (by saturating) lifts it to 0.
// A function cannot inline intrinsics of a set it is not compiled for: each
// per-set file defines NOLCNV_HQ_TARGET (its target attribute, or nothing)
// and includes this header once.
#pragma once

#ifndef NOLCNV_HQ_TARGET
#error "define NOLCNV_HQ_TARGET before including bayer/hq_steps.h"
#endif

#include <cstdint>

#include "bayer/hq.h"
#include "bayer/hq_walk.h"

namespace {

template <class L>
struct Sums {
  typename L::V x, h1, h2, v1, v2, d;
};

template <class L>
NOLCNV_HQ_TARGET inline typename L::V even(typename L::V v) {
  return L::and_(v, L::set1(0xFFFF));
}
template <class L>
NOLCNV_HQ_TARGET inline typename L::V odd(typename L::V v) {
  return L::template shr<16>(v);
}

// The four kernels of hq.h, in shifts and adds. At an x site both take
// t = 4x - (h2 + v2) and t + 4, which carries their rounding:
//   green  8x + 4(h1 + v1) - 2(h2 + v2) + 8, halved: (t + 4) + 2(h1 + v1)
//   y      12x + 4d - 3(h2 + v2) + 8 = 2(t + 4) + t + 4d
// (halving the green sum leaves its rounding the same).
template <class L>
struct XSite {
  typename L::V t, rounded;
};
template <class L>
NOLCNV_HQ_TARGET inline typename L::V green_at_x(const Sums<L>& s, const XSite<L>& t,
                                                 int32_t top) {
  return L::clamp(L::template sar<3>(L::add(t.rounded, L::template shl<1>(L::add(s.h1, s.v1)))),
                  top);
}
template <class L>
NOLCNV_HQ_TARGET inline typename L::V y_at_x(const Sums<L>& s, const XSite<L>& t, int32_t top) {
  const auto sum = L::add(L::add(L::template shl<1>(t.rounded), t.t), L::template shl<2>(s.d));
  return L::clamp(L::template sar<4>(sum), top);
}
// 2(5x + 4 along1 - along2 - d) + across2, the rounding's 8 carried as the 4
// of five = 5x + 4, which both kernels at a green site share.
template <class L>
NOLCNV_HQ_TARGET inline typename L::V at_green(const Sums<L>& s, typename L::V five,
                                               typename L::V along1, typename L::V along2,
                                               typename L::V across2, int32_t top) {
  const auto t = L::sub(L::add(five, L::template shl<2>(along1)), L::add(along2, s.d));
  return L::clamp(L::template sar<4>(L::add(L::template shl<1>(t), across2)), top);
}

// The indices of one parity of columns, in 32-bit lanes.
template <class L>
struct Lanes {
  typename L::V x, green, y;
};

template <class L>
struct PairIndices {
  Lanes<L> even, odd;
};

// x sites take green and y; green sites x (along the row) and y.
template <class L>
NOLCNV_HQ_TARGET inline Lanes<L> at_x_site(const Sums<L>& s, const nolcnv::hq::Channels& ch) {
  const auto t = L::sub(L::template shl<2>(s.x), L::add(s.h2, s.v2));
  const XSite<L> shared{t, L::add(t, L::set1(4))};
  return {s.x, green_at_x<L>(s, shared, ch.green_top), y_at_x<L>(s, shared, ch.y_top)};
}
template <class L>
NOLCNV_HQ_TARGET inline Lanes<L> at_green_site(const Sums<L>& s, const nolcnv::hq::Channels& t) {
  const auto five = L::add(L::add(L::template shl<2>(s.x), s.x), L::set1(4));
  return {at_green<L>(s, five, s.h1, s.h2, s.v2, t.x_top), s.x,
          at_green<L>(s, five, s.v1, s.v2, s.h2, t.y_top)};
}

// The indices of columns [c, c + L::kColumns), even and odd apart.
template <class L, bool kXOdd>
NOLCNV_HQ_TARGET inline PairIndices<L> pair_indices(const nolcnv::hq::Rows& rows, int32_t c,
                                                    const nolcnv::hq::Channels& ch) {
  using V = typename L::V;
  const V mm = L::load(rows.mid + c - 2), m0 = L::load(rows.mid + c), mp = L::load(rows.mid + c + 2);
  const V um = L::load(rows.up1 + c - 2), u0 = L::load(rows.up1 + c), up = L::load(rows.up1 + c + 2);
  const V dm = L::load(rows.down1 + c - 2), d0 = L::load(rows.down1 + c),
          dp = L::load(rows.down1 + c + 2);
  const V t0 = L::load(rows.up2 + c), b0 = L::load(rows.down2 + c);

  // Each parity's diagonals hold the other's v1.
  const V ev1 = L::add(even<L>(u0), even<L>(d0)), ov1 = L::add(odd<L>(u0), odd<L>(d0));
  const Sums<L> e{even<L>(m0),
                  L::add(odd<L>(mm), odd<L>(m0)),
                  L::add(even<L>(mm), even<L>(mp)),
                  ev1,
                  L::add(even<L>(t0), even<L>(b0)),
                  L::add(L::add(odd<L>(um), odd<L>(dm)), ov1)};
  const Sums<L> o{odd<L>(m0),
                  L::add(even<L>(m0), even<L>(mp)),
                  L::add(odd<L>(mm), odd<L>(mp)),
                  ov1,
                  L::add(odd<L>(t0), odd<L>(b0)),
                  L::add(L::add(even<L>(up), even<L>(dp)), ev1)};
  if constexpr (kXOdd) return {at_green_site<L>(e, ch), at_x_site<L>(o, ch)};
  return {at_x_site<L>(e, ch), at_green_site<L>(o, ch)};
}

// The same columns' indices into an index row, as its 16-bit columns.
template <class L, bool kXOdd>
NOLCNV_HQ_TARGET inline void store_indices(const nolcnv::hq::Rows& rows, int32_t c,
                                           const nolcnv::hq::Channels& ch,
                                           const nolcnv::hq::Targets& to) {
  const PairIndices<L> p = pair_indices<L, kXOdd>(rows, c, ch);
  L::store(to.x, L::join(p.even.x, p.odd.x));
  L::store(to.green, L::join(p.even.green, p.odd.green));
  L::store(to.y, L::join(p.even.y, p.odd.y));
}

// The walk's Form for lane traits L and a pixel writer Pixels. The steps
// run in one function of the set, which keeps the constants and the row
// pointers in registers across them.
template <class L, class Pixels>
struct Steps : Pixels {
  static constexpr int32_t kColumns = L::kColumns;
  template <bool kXOdd>
  NOLCNV_HQ_TARGET static void run(const nolcnv::hq::Rows& rows, int32_t lo, int32_t hi,
                                   const nolcnv::hq::Channels& ch, const nolcnv::hq::Targets& to) {
    // Locals, so that the index stores cannot be taken to change them.
    const nolcnv::hq::Rows r = rows;
    const nolcnv::hq::Channels tops = ch;
    const nolcnv::hq::Targets t = to;
    for (int32_t c = lo;; c += kColumns) {
      if (c > hi - kColumns) c = hi - kColumns;
      const int32_t o = c - lo;
      store_indices<L, kXOdd>(r, c, tops, {t.x + o, t.green + o, t.y + o});
      if (c == hi - kColumns) return;
    }
  }
};

}  // namespace
