// The vector steps of the gradient-corrected demosaic, one algorithm for
// every set, over a lanes struct S: a width struct of src/simd (kLanesU16
// columns a step) and the family's own operations, which its set's file
// adds:
//   clamp_wide(v, top)       32-bit lanes capped at top
//   join(even, odd)          two vectors of 32-bit lanes as one of 16-bit
//                            columns, even and odd alternating
//   clamp_narrow(v, top)     16-bit lanes to [0, top], top unsigned
//   x_sites<kXOdd>(g, x)     each 16-bit lane from g or x, as its column is
//                            a green or an x site
//   seen(acc, a, b)          acc | a | b
//   any_wide(acc)            whether a 16-bit lane is at or above 2^12
//
// Rows whose samples fit 12 bits take the 16-bit steps of
// hq_narrow_steps.h; the others these, in 32-bit lanes. Each 32-bit lane
// holds one column pair: its even column in the low half and its odd column
// in the high half, as the frame's words lie, so the even and the odd
// columns are computed apart in 32 bits (the sums outgrow 16) and join puts
// their indices back as 16-bit columns. clamp_wide and join together take a
// lane to [0, top]: clamp_wide caps it at top, and either one (join by
// saturating) lifts it to 0.
//
// Each form's file includes this inside its target region, once, after
// <cstdint>, bayer/hq.h, bayer/hq_walk.h and its set's simd header; it
// includes only hq_narrow_steps.h, so that no other header is read inside
// the region. Its functions are internal to that file.
#pragma once

#include "bayer/hq_narrow_steps.h"

namespace nolcnv::hq {
namespace {

template <class S>
struct Sums {
  typename S::V x, h1, h2, v1, v2, d;
};

template <class S>
inline typename S::V even(typename S::V v) {
  return S::and_(v, S::set1_u32(0xFFFF));
}
template <class S>
inline typename S::V odd(typename S::V v) {
  return S::template shr_u32<16>(v);
}

// The four kernels of hq.h, in shifts and adds. At an x site both take
// t = 4x - (h2 + v2) and t + 4, which carries their rounding:
//   green  8x + 4(h1 + v1) - 2(h2 + v2) + 8, halved: (t + 4) + 2(h1 + v1)
//   y      12x + 4d - 3(h2 + v2) + 8 = 2(t + 4) + t + 4d
// (halving the green sum leaves its rounding the same).
template <class S>
struct XSite {
  typename S::V t, rounded;
};
template <class S>
inline typename S::V green_at_x(const Sums<S>& s, const XSite<S>& t, int32_t top) {
  return S::clamp_wide(
      S::template sar_i32<3>(S::add_u32(t.rounded, S::template shl_u32<1>(S::add_u32(s.h1, s.v1)))),
      top);
}
template <class S>
inline typename S::V y_at_x(const Sums<S>& s, const XSite<S>& t, int32_t top) {
  const auto sum =
      S::add_u32(S::add_u32(S::template shl_u32<1>(t.rounded), t.t), S::template shl_u32<2>(s.d));
  return S::clamp_wide(S::template sar_i32<4>(sum), top);
}
// 2(5x + 4 along1 - along2 - d) + across2, the rounding's 8 carried as the 4
// of five = 5x + 4, which both kernels at a green site share.
template <class S>
inline typename S::V at_green(const Sums<S>& s, typename S::V five, typename S::V along1,
                              typename S::V along2, typename S::V across2, int32_t top) {
  const auto t =
      S::sub_u32(S::add_u32(five, S::template shl_u32<2>(along1)), S::add_u32(along2, s.d));
  return S::clamp_wide(S::template sar_i32<4>(S::add_u32(S::template shl_u32<1>(t), across2)), top);
}

// The indices of one parity of columns, in 32-bit lanes.
template <class S>
struct Parity {
  typename S::V x, green, y;
};

template <class S>
struct PairIndices {
  Parity<S> even, odd;
};

// x sites take green and y; green sites x (along the row) and y.
template <class S>
inline Parity<S> at_x_site(const Sums<S>& s, const Channels& ch) {
  const auto t = S::sub_u32(S::template shl_u32<2>(s.x), S::add_u32(s.h2, s.v2));
  const XSite<S> shared{t, S::add_u32(t, S::set1_u32(4))};
  return {s.x, green_at_x<S>(s, shared, ch.green_top), y_at_x<S>(s, shared, ch.y_top)};
}
template <class S>
inline Parity<S> at_green_site(const Sums<S>& s, const Channels& t) {
  const auto five = S::add_u32(S::add_u32(S::template shl_u32<2>(s.x), s.x), S::set1_u32(4));
  return {at_green<S>(s, five, s.h1, s.h2, s.v2, t.x_top), s.x,
          at_green<S>(s, five, s.v1, s.v2, s.h2, t.y_top)};
}

// The indices of columns [c, c + S::kLanesU16), even and odd apart.
template <class S, bool kXOdd>
inline PairIndices<S> pair_indices(const Rows& rows, int32_t c, const Channels& ch) {
  using V = typename S::V;
  const V mm = S::load(rows.mid + c - 2), m0 = S::load(rows.mid + c),
          mp = S::load(rows.mid + c + 2);
  const V um = S::load(rows.up1 + c - 2), u0 = S::load(rows.up1 + c),
          up = S::load(rows.up1 + c + 2);
  const V dm = S::load(rows.down1 + c - 2), d0 = S::load(rows.down1 + c),
          dp = S::load(rows.down1 + c + 2);
  const V t0 = S::load(rows.up2 + c), b0 = S::load(rows.down2 + c);

  // Each parity's diagonals hold the other's v1.
  const V ev1 = S::add_u32(even<S>(u0), even<S>(d0)), ov1 = S::add_u32(odd<S>(u0), odd<S>(d0));
  const Sums<S> e{even<S>(m0),
                  S::add_u32(odd<S>(mm), odd<S>(m0)),
                  S::add_u32(even<S>(mm), even<S>(mp)),
                  ev1,
                  S::add_u32(even<S>(t0), even<S>(b0)),
                  S::add_u32(S::add_u32(odd<S>(um), odd<S>(dm)), ov1)};
  const Sums<S> o{odd<S>(m0),
                  S::add_u32(even<S>(m0), even<S>(mp)),
                  S::add_u32(odd<S>(mm), odd<S>(mp)),
                  ov1,
                  S::add_u32(odd<S>(t0), odd<S>(b0)),
                  S::add_u32(S::add_u32(even<S>(up), even<S>(dp)), ev1)};
  if constexpr (kXOdd) return {at_green_site<S>(e, ch), at_x_site<S>(o, ch)};
  return {at_x_site<S>(e, ch), at_green_site<S>(o, ch)};
}

// The same columns' indices into an index row, as its 16-bit columns.
template <class S, bool kXOdd>
inline void store_indices(const Rows& rows, int32_t c, const Channels& ch, const Targets& to) {
  const PairIndices<S> p = pair_indices<S, kXOdd>(rows, c, ch);
  S::store(to.x, S::join(p.even.x, p.odd.x));
  S::store(to.green, S::join(p.even.green, p.odd.green));
  S::store(to.y, S::join(p.even.y, p.odd.y));
}

// Columns [lo, hi) in 32-bit lanes, any samples. This loop and the 16-bit
// one are functions of their own: inlined into one, the AVX-512 form's
// 16-bit loop kept two row pointers in vector registers, moved back in every
// step (measured, paired: 1-2 % slower; no other set changed).
template <class S, bool kXOdd>
[[gnu::noinline]] void wide_run(const Rows& rows, int32_t lo, int32_t hi, const Channels& ch,
                                const Targets& to) {
  constexpr int32_t kColumns = S::kLanesU16;
  // Locals, so that the index stores cannot be taken to change them.
  const Rows r = rows;
  const Channels tops = ch;
  const Targets t = to;
  for (int32_t c = lo;; c += kColumns) {
    if (c > hi - kColumns) c = hi - kColumns;
    const int32_t o = c - lo;
    store_indices<S, kXOdd>(r, c, tops, {t.x + o, t.green + o, t.y + o});
    if (c == hi - kColumns) return;
  }
}

// join's byte shuffle, the same in every 16-byte block: the even columns'
// words of a block and the odd ones' alternating.
alignas(64) constexpr uint8_t kInterleave[64] = {
    0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
    0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
    0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
    0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15};

// The family's own operations as every set from AVX2 up spells them, over
// its width struct W: clamp_wide, join, clamp_narrow and any_wide. The
// set's file adds x_sites and seen.
template <class W>
struct PackLanes : W {
  using V = typename W::V;
  // The floor at 0 is join's.
  static V clamp_wide(V v, int32_t top) { return W::min_i32(v, W::set1_u32(top)); }
  // Packing with unsigned saturation gives each 16-byte block the even
  // columns' four words, then the odd ones'; the shuffle interleaves them.
  static V join(V even_lanes, V odd_lanes) {
    return W::shuffle_u8(W::packus_i32(even_lanes, odd_lanes), W::load(kInterleave));
  }
  static V clamp_narrow(V v, V top) { return W::min_u16(W::max_i16(v, W::zero()), top); }
  static bool any_wide(V acc) { return !W::test_zero(acc, W::set1_u16(0xF000)); }
};

// The walk's Form (hq_walk.h) for lanes S and a pixel writer Pixels. A run's
// steps loop in one function of the set, which keeps the constants and the
// row pointers in registers across them.
template <class S, class Pixels>
struct Steps : Pixels {
  static constexpr int32_t kColumns = S::kLanesU16;

  static bool narrow_row(const uint16_t* row, int32_t width) {
    return hq::narrow_row<S>(row, width);
  }

  template <bool kXOdd>
  static void run(const Rows& rows, int32_t lo, int32_t hi, const Channels& ch, const Targets& to,
                  bool narrow) {
    if (!narrow) return wide_run<S, kXOdd>(rows, lo, hi, ch, to);
    narrow_run<S, kXOdd>(rows, lo, hi, ch, to);
  }
};

}  // namespace
}  // namespace nolcnv::hq
