// What the fast forms of the bilinear Bayer interpolation share: the table
// indices of a run of columns are computed in vector lanes into a small
// index row that stays in L1, then each pixel takes its three table reads.
// The indices are those of the plain kernel (bayer_interpolate.cpp),
// exactly. Each set's file supplies a Form: its index steps and its pixel
// writer; the rows and the walk over the frame are here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bayer/bayer.h"
#include "core/streaming.h"
#include "nolcnv.h"

namespace nolcnv::bayer_fast {

// The rows one output row reads, named as in the plain kernel's row.
struct Rows {
  const uint16_t* near_red;
  const uint16_t* far_red;
  const uint16_t* blue;
  const uint16_t* far_blue;
};

// Columns whose indices are computed before their pixels are written; the
// last run of a row may be up to twice as long, so that it still holds a
// whole vector.
inline constexpr int32_t kRun = 256;

struct IndexRow {
  uint16_t blue[2 * kRun];
  uint16_t green[2 * kRun];
  uint16_t red[2 * kRun];
};

// Column c of the row as the native phase sees it.
template <bool kSwapColumns>
uint32_t at(const uint16_t* row, int32_t c) {
  return row[kSwapColumns ? c ^ 1 : c];
}

constexpr uint32_t q(uint32_t v) { return v >> 4; }

// One column by the plain kernel's expressions: the edge columns, and the
// few interior columns that no whole vector covers.
template <bool kSwapColumns>
void column_index(int32_t width, const Rows& rows, int32_t x, IndexRow& idx, int32_t i) {
  const auto R = [&](int32_t c) { return at<kSwapColumns>(rows.near_red, c); };
  const auto D = [&](int32_t c) { return at<kSwapColumns>(rows.far_red, c); };
  const auto B = [&](int32_t c) { return at<kSwapColumns>(rows.blue, c); };
  const auto A = [&](int32_t c) { return at<kSwapColumns>(rows.far_blue, c); };
  const int32_t last = width - 1;
  uint32_t b, g, r;
  if (x == 0) {
    b = (3 * B(1) + A(1)) >> 2;
    g = (3 * B(0) + A(0)) >> 2;
    r = (3 * R(0) + D(0)) >> 2;
  } else if (x == last) {
    b = (9 * B(last) + 3 * B(last - 2) + 3 * A(last) + A(last - 2)) >> 4;
    g = (R(last) + B(last - 1)) >> 1;
    r = (3 * R(last - 1) + D(last - 1)) >> 2;
  } else if (x % 2 == 1) {
    const int32_t xb = x == 1 ? 1 : x - 2;
    b = 9 * q(B(x)) + 3 * q(B(xb)) + 3 * q(A(x)) + q(A(xb));
    g = (B(x - 1) + R(x)) >> 1;
    r = 9 * q(R(x - 1)) + 3 * q(R(x + 1)) + 3 * q(D(x - 1)) + q(D(x + 1));
  } else {
    b = 9 * q(B(x - 1)) + 3 * q(B(x + 1)) + 3 * q(A(x - 1)) + q(A(x + 1));
    g = (R(x - 1) + B(x)) >> 1;
    r = 9 * q(R(x)) + 3 * q(D(x)) + 3 * q(R(x - 2)) + q(D(x - 2));
  }
  idx.blue[i] = static_cast<uint16_t>(b);
  idx.green[i] = static_cast<uint16_t>(g);
  idx.red[i] = static_cast<uint16_t>(r);
}

// Pixels [0, n) of a run from its index row, for runs shorter than a
// form's group. Every pixel is one 4-byte store; in the 24-bit image its
// fourth byte lands on the next pixel, which is written after it, so only
// the last pixel of a row is stored bytewise.
template <typename Pixel>
void put_pixels(int32_t n, bool row_end, const IndexRow& idx, const Tables& t, uint8_t* out) {
  // Locals, so that the byte stores cannot be taken to change them.
  const uint8_t* const red = t.red;
  const uint8_t* const green = t.green;
  const uint8_t* const blue = t.blue;
  const uint16_t* const ib = idx.blue;
  const uint16_t* const ig = idx.green;
  const uint16_t* const ir = idx.red;
  const int32_t whole = Pixel::kBytes == Pixel24::kBytes && row_end ? n - 1 : n;
  for (int32_t i = 0; i < whole; ++i) {
    const uint32_t w = Pixel32::word(blue[ib[i]], green[ig[i]], red[ir[i]]);
    std::memcpy(out + static_cast<std::size_t>(i) * Pixel::kBytes, &w, sizeof w);
  }
  for (int32_t i = whole; i < n; ++i)
    Pixel::put(out + static_cast<std::size_t>(i) * Pixel::kBytes, blue[ib[i]], green[ig[i]],
               red[ir[i]]);
}

// A Form has kLanes (a power of two), indices<kSwapColumns>(rows, x, end,
// blue, green, red) for columns [x, end) (x even and at least 2, end - x a
// positive multiple of kLanes, end + 2 <= width: a vector at x reads
// columns x - 2 to x + kLanes + 1), kStreams and put<Pixel>(n, row_end, idx,
// t, out, stream), which may stream only where kStreams is set.
// Asks for the words of row columns [from, to) ahead of their use.
inline void prefetch_columns(const uint16_t* row, int32_t from, int32_t to) {
  constexpr int32_t kLineWords = 64 / sizeof(uint16_t);
  for (int32_t c = from; c < to; c += kLineWords) __builtin_prefetch(row + c);
}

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
void frame_rows(int32_t width, int32_t height, const uint16_t* frame, bool swap_rows,
                uint8_t* output, const cnv_colorlut* colorlut, RowRange range) {
  const Tables t(*colorlut);
  const std::size_t out_stride = static_cast<std::size_t>(width) * Pixel::kBytes;
  const int32_t flip = swap_rows ? 1 : 0;
  const auto row = [&](int32_t r) { return frame + static_cast<std::size_t>(r ^ flip) * width; };
  // Measured on 15 threads: 4096x4096 frames 3-7 % faster, 2048x2048 ones
  // alike; on one thread alike or up to 4 % faster.
  const bool stream =
      Form::kStreams && colour_streams(static_cast<std::size_t>(width),
                                      static_cast<std::size_t>(height), Pixel::kBytes);

  for (int32_t y = range.first; y < range.end(); y += 2) {
    const auto [a, d, n, f, m] = pair_rows(y, height, first_pair_m);
    uint8_t* out = output + static_cast<std::size_t>(y) * out_stride;
    // The two rows that the next pair reads first, asked for while this
    // pair is written: each row starts on a page whose stream the hardware
    // has not seen yet. Measured (paired): on 15 threads 4096x4096 frames
    // 1-9 % faster; on one thread 2048x2048 frames 11 % faster, 1024x1024
    // ones 4 % warm and 15 % cold, 512x512 ones alike warm and 8 % faster
    // cold; on 15 threads 2048x2048 frames, which the caches hold, 1-2 %
    // slower warm and 1-6 % faster cold.
    const uint16_t* a1 = y + 3 < height ? row(y + 3) : nullptr;
    const uint16_t* a2 = y + 4 < height ? row(y + 4) : nullptr;
    fast_row<Form, Pixel, kSwapColumns>(width, {row(y), row(d), row(y + 1), row(a)}, t, out,
                                        stream, a1);
    fast_row<Form, Pixel, kSwapColumns>(width, {row(n), row(m), row(y + 1), row(f)}, t,
                                        out + out_stride, stream, a2);
  }
  if (stream) stream_fence();
}

// first_pair_m as in the plain kernel: 2 for the 24-bit image, 0 for the
// 32-bit one.
template <class Form, typename Pixel, int32_t first_pair_m>
void interpolate(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
                 const cnv_colorlut* colorlut, Exchange exchange, RowRange range) {
  if (height <= 0 || !bayer_size_ok(width, height, kInterpolateMinSize)) return;
  if (exchange.columns)
    frame_rows<Form, Pixel, first_pair_m, true>(width, height, frame, exchange.rows, output,
                                                colorlut, range);
  else
    frame_rows<Form, Pixel, first_pair_m, false>(width, height, frame, exchange.rows, output,
                                                 colorlut, range);
}

}  // namespace nolcnv::bayer_fast
