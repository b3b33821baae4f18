// The gradient-corrected demosaic's steps in 16-bit lanes, for the lanes
// struct S of hq_steps.h (its vocabulary's 16-bit operations, clamp_narrow,
// x_sites, seen and any_wide).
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
// (Q < 2^16 is shifted as unsigned). Every term and partial sum is taken
// modulo 2^16, where the order of additions does not change the result, and
// only a lane's final value, within 16 bits signed, is shifted. A row whose
// five frame rows hold a larger sample takes the 32-bit steps of
// hq_steps.h; the walk checks each frame row once (narrow_row).
//
// Included by hq_steps.h only, inside a form's target region.
#pragma once

namespace nolcnv::hq {
namespace {

template <class S>
struct NarrowIndices {
  typename S::V x, green, y;
};

// Columns [c, c + S::kLanesU16), c even, of rows whose samples are all below
// 2^12.
template <class S, bool kXOdd>
inline NarrowIndices<S> narrow_step(const Rows& r, int32_t c, const typename S::V (&tops)[3]) {
  using V = typename S::V;
  const V x = S::load(r.mid + c), hm2 = S::load(r.mid + c - 2), hp2 = S::load(r.mid + c + 2);
  const V um = S::load(r.up1 + c - 1), up = S::load(r.up1 + c + 1);
  const V dm = S::load(r.down1 + c - 1), dp = S::load(r.down1 + c + 1);
  const V t = S::load(r.up2 + c), b = S::load(r.down2 + c);

  const V h1 = S::add_u16(S::load(r.mid + c - 1), S::load(r.mid + c + 1));
  const V h2 = S::add_u16(hm2, hp2);
  const V v1 = S::add_u16(S::load(r.up1 + c), S::load(r.down1 + c));
  const V v2 = S::add_u16(t, b);
  const V d = S::add_u16(S::add_u16(um, up), S::add_u16(dm, dp));
  const V q = S::add_u16(h2, v2);
  // 2X + 2 and 3X + 2, which the kernels of both sites share (5X + 4 is
  // their sum); ceil(Q / 2) by the rounding average with 0, and ceil(3Q / 4)
  // as Q - floor(Q / 4).
  const V x2 = S::add_u16(S::add_u16(x, x), S::set1_u16(2));
  const V x3 = S::add_u16(x2, x);
  const V green_x = S::template sar_i16<2>(
      S::sub_u16(S::add_u16(x2, S::add_u16(h1, v1)), S::avg_u16(q, S::zero())));
  const V y_x = S::template sar_i16<2>(
      S::add_u16(S::sub_u16(S::add_u16(x3, d), q), S::template shr_u16<2>(q)));
  const V base = S::sub_u16(S::add_u16(x3, x2), d);
  const V w_x = S::add_u16(S::sub_u16(base, h2), S::template shr_u16<1>(v2));
  const V x_g = S::template sar_i16<1>(S::add_u16(h1, S::template sar_i16<2>(w_x)));
  const V w_y = S::add_u16(S::sub_u16(base, v2), S::template shr_u16<1>(h2));
  const V y_g = S::template sar_i16<1>(S::add_u16(v1, S::template sar_i16<2>(w_y)));

  // The site's own sample indexes its table unchanged.
  return {S::template x_sites<kXOdd>(S::clamp_narrow(x_g, tops[0]), x),
          S::template x_sites<kXOdd>(x, S::clamp_narrow(green_x, tops[1])),
          S::clamp_narrow(S::template x_sites<kXOdd>(y_g, y_x), tops[2])};
}

// Whether every sample of a frame row is below 2^12.
template <class S>
inline bool narrow_row(const uint16_t* row, int32_t width) {
  using V = typename S::V;
  constexpr int32_t kColumns = S::kLanesU16;
  V seen = S::zero();
  int32_t c = 0;
  for (; c + 2 * kColumns <= width; c += 2 * kColumns)
    seen = S::seen(seen, S::load(row + c), S::load(row + c + kColumns));
  uint32_t rest = 0;
  for (; c < width; ++c) rest |= row[c];
  return !S::any_wide(seen) && rest < kNarrowLevels;
}

// Columns [lo, hi) of rows whose samples are all below 2^12, as the walk's
// run asks (hq_walk.h).
template <class S, bool kXOdd>
[[gnu::noinline]] void narrow_run(const Rows& rows, int32_t lo, int32_t hi, const Channels& ch,
                                  const Targets& to) {
  using V = typename S::V;
  constexpr int32_t kColumns = S::kLanesU16;
  // Locals, so that the index stores cannot be taken to change them.
  const Rows r = rows;
  const Targets t = to;
  const V tops[3] = {S::set1_u16(static_cast<uint16_t>(ch.x_top)),
                     S::set1_u16(static_cast<uint16_t>(ch.green_top)),
                     S::set1_u16(static_cast<uint16_t>(ch.y_top))};
  for (int32_t c = lo;; c += kColumns) {
    if (c > hi - kColumns) c = hi - kColumns;
    const int32_t o = c - lo;
    const NarrowIndices<S> n = narrow_step<S, kXOdd>(r, c, tops);
    S::store(t.x + o, n.x);
    S::store(t.green + o, n.green);
    S::store(t.y + o, n.y);
    if (c == hi - kColumns) break;
  }
}

}  // namespace
}  // namespace nolcnv::hq
