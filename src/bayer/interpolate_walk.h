// The walk of the bilinear interpolation's fast forms over the frame: the
// plain kernel's row pairs, each output row in runs of columns whose
// indices a Form computes into an index row (fast_interpolate.h) and then
// writes as pixels.
//
// A Form has kLanes (a power of two), indices<kSwapColumns>(rows, x, end,
// blue, green, red) for columns [x, end) (x even and at least 2, end - x a
// positive multiple of kLanes, end + 2 <= width: a vector at x reads
// columns x - 2 to x + kLanes + 1), kStreams and put<Pixel>(n, row_end, idx,
// t, out, stream), which may stream only where kStreams is set.
//
// Each form's file includes this inside its target region, once; its
// functions are internal to that file. It includes nothing itself: the file
// first includes <cstddef>, <cstdint>, bayer/bayer.h,
// bayer/bayer_forms.h, bayer/fast_interpolate.h, core/streaming.h and
// nolcnv.h.
#pragma once

namespace nolcnv::bayer_fast {
namespace {

// ahead (or null): a frame row to ask for, column run by column run.
template <class Form, typename Pixel, bool kSwapColumns>
void fast_row(int32_t width, const Rows& rows, const Tables& t, uint8_t* out, bool stream,
              const uint16_t* ahead) {
  constexpr int32_t kLanes = Form::kLanes;
  IndexRow idx;
  for (int32_t start = 0; start < width;) {
    const int32_t end = width - start < 2 * kRun ? width : start + kRun;
    if (ahead) prefetch_columns(ahead, start, end);
    // Vectors cover columns 2 to width - 3; the last one of a row may
    // overlap the one before it.
    const int32_t lo = start < 2 ? 2 : start;
    const int32_t hi = end < width - 2 ? end : width - 2;
    int32_t rest = lo;
    if (hi - lo >= kLanes) {
      const int32_t whole = lo + ((hi - lo) & -kLanes);
      const int32_t o = lo - start;
      Form::template indices<kSwapColumns>(rows, lo, whole, idx.blue + o, idx.green + o,
                                           idx.red + o);
      if (whole < hi) {
        const int32_t x = hi - kLanes, ox = x - start;
        Form::template indices<kSwapColumns>(rows, x, hi, idx.blue + ox, idx.green + ox,
                                             idx.red + ox);
      }
      rest = hi;
    }
    for (int32_t x = start; x < lo && x < end; ++x)
      column_index<kSwapColumns>(width, rows, x, idx, x - start);
    for (int32_t x = rest; x < end; ++x) column_index<kSwapColumns>(width, rows, x, idx, x - start);
    Form::template put<Pixel>(end - start, end == width, idx, t,
                              out + static_cast<std::size_t>(start) * Pixel::kBytes, stream);
    start = end;
  }
}

// The plain kernel's walk over row pairs, on the frame's rows in the native
// phase: with the rows exchanged, native row r is frame row r ^ 1.
template <class Form, typename Pixel, int32_t first_pair_m, bool kSwapColumns>
void frame_rows(const BayerCall& c, RowRange range) {
  const Tables t(*c.colorlut);
  const int32_t width = c.width, height = c.height;
  const std::size_t out_stride = c.image_stride;
  const int32_t flip = c.exchange.rows ? 1 : 0;
  const auto row = [&](int32_t r) {
    return c.frame + static_cast<std::size_t>(r ^ flip) * c.frame_stride;
  };
  // Measured on 15 threads: 4096x4096 frames 3-7 % faster, 2048x2048 ones
  // alike; on one thread alike or up to 4 % faster.
  const bool stream = Form::kStreams && c.stream;

  for (int32_t y = range.first; y < range.end(); y += 2) {
    const auto [a, d, n, f, m] = pair_rows(y, height, first_pair_m);
    uint8_t* out = c.image + static_cast<std::size_t>(y) * out_stride;
    // The two rows that the next pair reads first, asked for while this
    // pair is written: each row starts on a page whose stream the hardware
    // has not seen yet. Measured (paired): on 15 threads 4096x4096 frames
    // 1-9 % faster; on one thread 2048x2048 frames 11 % faster, 1024x1024
    // ones 4 % warm and 15 % cold, 512x512 ones alike warm and 8 % faster
    // cold; on 15 threads 2048x2048 frames, which the caches hold, 1-2 %
    // slower warm and 1-6 % faster cold.
    const uint16_t* a1 = y + 3 < height ? row(y + 3) : nullptr;
    const uint16_t* a2 = y + 4 < height ? row(y + 4) : nullptr;
    fast_row<Form, Pixel, kSwapColumns>(width, {row(y), row(d), row(y + 1), row(a)}, t, out, stream,
                                        a1);
    fast_row<Form, Pixel, kSwapColumns>(width, {row(n), row(m), row(y + 1), row(f)}, t,
                                        out + out_stride, stream, a2);
  }
}

// first_pair_m as in the plain kernel: 2 for the 24-bit image, 0 for the
// 32-bit one.
template <class Form, typename Pixel, int32_t first_pair_m>
void interpolate(const BayerCall& c, RowRange range) {
  if (c.height <= 0 || !bayer_size_ok(c.width, c.height, kInterpolateMinSize)) return;
  if (c.exchange.columns)
    frame_rows<Form, Pixel, first_pair_m, true>(c, range);
  else
    frame_rows<Form, Pixel, first_pair_m, false>(c, range);
}

}  // namespace
}  // namespace nolcnv::bayer_fast
