// The walk over output rows that every form of the gradient-corrected
// demosaic shares: per row its five source rows, runs of columns computed
// into an index row (whole vectors where a Form has them, the plain
// expressions elsewhere), then the run's pixels through the tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bayer/bayer.h"
#include "bayer/fast_interpolate.h"
#include "bayer/hq.h"
#include "nolcnv.h"

namespace nolcnv::hq {

inline Targets shifted(const Targets& t, int32_t o) {
  return {t.x + o, t.green + o, t.y + o, t.x_top, t.green_top, t.y_top};
}

// A Form has kColumns (even; 0: none), step<kXOdd>(rows, c, targets) for
// columns [c, c + kColumns) into targets[0, kColumns) (c even, at least 2,
// c + kColumns + 2 <= width: a step reads columns c - 2 to c + kColumns + 1),
// and put<Pixel>(n, row_end, idx, tables, out) as the bilinear forms' put.
template <class Form, bool kXOdd>
void row_indices(const Rows& rows, int32_t width, int32_t start, int32_t end, const Targets& to) {
  constexpr int32_t kColumns = Form::kColumns;
  int32_t lo = start, hi = start;
  if constexpr (kColumns > 0) {
    lo = start < 2 ? 2 : start;
    hi = end < width - 2 ? end : width - 2;
    if (hi - lo >= kColumns) {
      for (int32_t c = lo;; c += kColumns) {
        if (c > hi - kColumns) c = hi - kColumns;  // the last step may overlap the one before
        Form::template step<kXOdd>(rows, c, shifted(to, c - start));
        if (c == hi - kColumns) break;
      }
    } else {
      lo = hi = start;
    }
  }
  for (int32_t c = start; c < lo; ++c) column(rows, width, c, to, c - start);
  for (int32_t c = hi; c < end; ++c) column(rows, width, c, to, c - start);
}

template <class Form, typename Pixel>
void walk(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
          const cnv_colorlut* colorlut, int pattern, int32_t first_row, int32_t row_count) {
  using bayer_fast::kRun;
  const Tables t(*colorlut);
  const std::size_t stride = static_cast<std::size_t>(width) * Pixel::kBytes;
  bayer_fast::IndexRow idx;
  for (int32_t r = first_row; r < first_row + row_count; ++r) {
    const Rows rows = rows_of(frame, width, height, pattern, r);
    const Targets to = targets_of(rows, idx, *colorlut);
    uint8_t* const out = output + static_cast<std::size_t>(r) * stride;
    for (int32_t start = 0; start < width;) {
      // The last run of a row may be up to twice as long, so that it still
      // holds a whole step.
      const int32_t end = width - start < 2 * kRun ? width : start + kRun;
      if (rows.x_odd)
        row_indices<Form, true>(rows, width, start, end, to);
      else
        row_indices<Form, false>(rows, width, start, end, to);
      Form::template put<Pixel>(end - start, end == width, idx, t,
                                out + static_cast<std::size_t>(start) * Pixel::kBytes);
      start = end;
    }
  }
}

}  // namespace nolcnv::hq
