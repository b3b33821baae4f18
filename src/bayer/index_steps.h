// The index steps of the interpolation, one algorithm for every vector
// width, over a lane struct L: a width struct of src/simd (load, store,
// add_u16, sub_u16, shr_u16<n>, shl_u32<n>, shr_u32<n>, avg_u16, and_, or_,
// xor_, set1_u16, and ternlog where the set has it) with the family's own
// two operations, even_odd(even, odd) (the even 16-bit lanes of one, the odd
// of the other) and lanes_on<k>(now, after) (the lanes that start k lanes
// into now, from now and the vector after it).
//
// With W[c] = 3q(R[c]) + q(D[c]) over the red rows R, D and V[c] likewise
// over the blue rows, every interior index is a 3:1 blend of two of them:
// red 3W[x] + W[x-2] at even x and 3W[x-1] + W[x+1] at odd x, blue
// 3V[x-1] + V[x+1] at even x and 3V[x] + V[x-2] at odd x. Each term is at
// most 16 * 4095, so every sum fits an unsigned 16-bit lane.
//
// Each form's file includes this inside its target region, once; its
// functions are internal to that file. It includes nothing itself: the file
// first includes <cstdint> and bayer/fast_interpolate.h.
#pragma once

namespace nolcnv::bayer_fast {
namespace {

template <class L>
inline typename L::V times3(typename L::V v) {
  return L::add_u16(L::add_u16(v, v), v);
}

// 3q(near) + q(far).
template <class L>
inline typename L::V blend(typename L::V near, typename L::V far) {
  return L::add_u16(times3<L>(L::template shr_u16<4>(near)), L::template shr_u16<4>(far));
}

// The red row's odd words into the even lanes, the blue row's even words
// into the odd lanes.
template <class L>
inline typename L::V moved_apart(const uint16_t* red, const uint16_t* blue) {
  return L::or_(L::template shr_u32<16>(L::load(red)), L::template shl_u32<16>(L::load(blue)));
}

// (s + t) >> 1 in every lane: the rounded-up mean less the low bit of s ^ t,
// that bit by one ternary-logic step where the set has it.
template <class L>
inline typename L::V mean_down(typename L::V s, typename L::V t) {
  using V = typename L::V;
  const V one = L::set1_u16(1);
  if constexpr (requires { L::template ternlog<0>(s, t, one); }) {
    constexpr int kXorAnd = (0xF0 ^ 0xCC) & 0xAA;  // (a ^ b) & c
    return L::sub_u16(L::avg_u16(s, t), L::template ternlog<kXorAnd>(s, t, one));
  } else {
    return L::sub_u16(L::avg_u16(s, t), L::and_(L::xor_(s, t), one));
  }
}

// Red reads W only at even columns and blue V only at odd ones, so one
// vector U holds both: W in the even lanes, V in the odd. With the columns
// exchanged (native column c is frame column c ^ 1), the even lanes take
// the red rows' words one column on and the odd lanes the blue rows' one
// column back: kInner (every vector but a run's first) loads them there;
// the first, whose words one column back would lie before x - 2, moves them
// within the lanes of loads at x. Plain loads and lane moves, where a swap
// of every loaded vector cost a shuffle each: phase 1 frames ran 5 % slower
// on one thread (AVX2, 2048x2048, paired).
template <class L, bool kSwapColumns, bool kInner = true>
inline typename L::V u_at(const Rows& rows, int32_t x) {
  if constexpr (!kSwapColumns) {
    return blend<L>(L::even_odd(L::load(rows.near_red + x), L::load(rows.blue + x)),
                    L::even_odd(L::load(rows.far_red + x), L::load(rows.far_blue + x)));
  } else if constexpr (kInner) {
    return blend<L>(L::even_odd(L::load(rows.near_red + x + 1), L::load(rows.blue + x - 1)),
                    L::even_odd(L::load(rows.far_red + x + 1), L::load(rows.far_blue + x - 1)));
  } else {
    return blend<L>(moved_apart<L>(rows.near_red + x, rows.blue + x),
                    moved_apart<L>(rows.far_red + x, rows.far_blue + x));
  }
}

// One step at x from U at x - 2 (um), x (u0) and W at x + 2 in the even
// lanes of wp. Per pair of lanes k (columns x + 2k and x + 2k + 1): red is
// 3 u0 + um (even) and 3 u0 + wp moved up a lane (odd); blue is 3 um + u0
// moved down a lane (even) and 3 u0 + um (odd).
template <class L, bool kSwapColumns>
inline void step(const Rows& rows, int32_t x, typename L::V um, typename L::V u0, typename L::V wp,
                 uint16_t* blue, uint16_t* green, uint16_t* red) {
  using V = typename L::V;
  const V u03 = times3<L>(u0);
  const V mixed = L::add_u16(u03, um);
  const V r = L::even_odd(mixed, L::template shl_u32<16>(L::add_u16(u03, wp)));
  const V b = L::even_odd(L::template shr_u32<16>(L::add_u16(times3<L>(um), u0)), mixed);
  // Green pairs R[x-1] with B[x] at even x and B[x-1] with R[x] at odd x.
  V s, t;
  if constexpr (kSwapColumns) {
    // The same native words: R[x-1] is frame column x - 2 at even x and B[x]
    // frame column x at odd ones, and so on.
    s = L::even_odd(L::load(rows.near_red + x - 2), L::load(rows.blue + x));
    t = L::even_odd(L::load(rows.blue + x + 1), L::load(rows.near_red + x - 1));
  } else {
    const V rm = L::load(rows.near_red + x - 2);
    const V r0 = L::load(rows.near_red + x);
    const V b0 = L::load(rows.blue + x);
    s = L::or_(L::template shr_u32<16>(rm), L::template shl_u32<16>(b0));
    t = L::even_odd(b0, r0);
  }
  L::store(blue, b);
  L::store(green, mean_down<L>(s, t));
  L::store(red, r);
}

// Columns [x, end) as the walk asks. Each step takes U of the step after
// it, once, for its own W at x + 2 and for that step's U at x - 2; the last
// step, which may not read that far, blends its W at x + 2 from the rows.
template <class L, bool kSwapColumns>
void lane_indices(const Rows& rows, int32_t x, int32_t end, uint16_t* blue, uint16_t* green,
                  uint16_t* red) {
  using V = typename L::V;
  constexpr int32_t kLanes = L::kLanesU16;
  const Rows local = rows;  // the index stores cannot be taken to change it
  V um = u_at<L, kSwapColumns, false>(local, x - 2);
  V u0 = u_at<L, kSwapColumns>(local, x);
  for (; x + kLanes < end; x += kLanes, blue += kLanes, green += kLanes, red += kLanes) {
    const V next = u_at<L, kSwapColumns>(local, x + kLanes);
    step<L, kSwapColumns>(local, x, um, u0, L::template lanes_on<2>(u0, next), blue, green, red);
    um = L::template lanes_on<kLanes - 2>(u0, next);
    u0 = next;
  }
  // Only its even lanes count: exchanged, the odd words of the loads at x + 2.
  const V wp = kSwapColumns
                   ? blend<L>(L::template shr_u32<16>(L::load(local.near_red + x + 2)),
                              L::template shr_u32<16>(L::load(local.far_red + x + 2)))
                   : blend<L>(L::load(local.near_red + x + 2), L::load(local.far_red + x + 2));
  step<L, kSwapColumns>(local, x, um, u0, wp, blue, green, red);
}

// A Form of the walk (interpolate_walk.h) from a lane struct and a pixel
// writer.
template <class L, class Pixels>
struct LaneForm : Pixels {
  static constexpr int32_t kLanes = L::kLanesU16;
  template <bool kSwapColumns>
  static void indices(const Rows& rows, int32_t x, int32_t end, uint16_t* blue, uint16_t* green,
                      uint16_t* red) {
    lane_indices<L, kSwapColumns>(rows, x, end, blue, green, red);
  }
};

}  // namespace
}  // namespace nolcnv::bayer_fast
