// What the fast forms of the bilinear Bayer interpolation share with each
// other and with the gradient-corrected demosaic's: the table indices of a
// run of columns are computed in vector lanes into a small index row that
// stays in L1, then each pixel takes its three table reads. The indices are
// those of the plain kernel (bayer_interpolate.cpp), exactly. The walk over
// the frame is interpolate_walk.h, the index steps index_steps.h, the pixel
// writers index_pixels_*.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bayer/bayer.h"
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

// Asks for the words of row columns [from, to) ahead of their use.
inline void prefetch_columns(const uint16_t* row, int32_t from, int32_t to) {
  constexpr int32_t kLineWords = 64 / sizeof(uint16_t);
  for (int32_t c = from; c < to; c += kLineWords) __builtin_prefetch(row + c);
}

}  // namespace nolcnv::bayer_fast
