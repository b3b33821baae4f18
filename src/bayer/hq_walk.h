// The walks over output rows that the forms of the gradient-corrected
// demosaic share. Per row: its five source rows and channel tables, whole
// vector steps where a Form has them (columns 2 to width - 3), the plain
// expressions for the rest, into an index row whose pixels then take their
// table reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bayer/bayer.h"
#include "bayer/bayer_forms.h"
#include "bayer/fast_interpolate.h"
#include "bayer/hq.h"
#include "core/row_range.h"
#include "core/streaming.h"
#include "nolcnv.h"

namespace nolcnv::hq {

// Where a run's indices go: its x, green and y channels in an index row.
struct Targets {
  uint16_t* x;
  uint16_t* green;
  uint16_t* y;
};

inline Targets targets_of(const Rows& rows, bayer_fast::IndexRow& idx, int32_t o) {
  if (rows.x_red) return {idx.red + o, idx.green + o, idx.blue + o};
  return {idx.blue + o, idx.green + o, idx.red + o};
}

// A Form has kColumns (even; 0: none) and run<kXOdd>(rows, lo, hi,
// channels, targets, narrow): the indices of columns [lo, hi) into
// targets[0, hi - lo), in steps of kColumns at lo, lo + kColumns, ..., the
// last moved back to end at hi (it rewrites a few columns with the same
// values); lo and hi even, hi - lo >= kColumns, lo >= 2 and hi + 2 <= width
// (a step at c reads columns c - 2 to c + kColumns + 1); narrow: every
// sample of the five rows is below kNarrowLevels, by its narrow_row(row,
// width). Its pixel writer, one of the bilinear's fast forms', is
// put<Pixel>(n, row_end, idx, tables, out, stream), with its kStreams.
template <class Form, bool kXOdd>
void run_indices(const Rows& rows, int32_t width, int32_t start, int32_t end, const Channels& ch,
                 bayer_fast::IndexRow& idx, bool narrow) {
  int32_t lo = start, hi = start;
  if constexpr (Form::kColumns > 0) {
    const int32_t vlo = start < 2 ? 2 : start, vhi = end < width - 2 ? end : width - 2;
    if (vhi - vlo >= Form::kColumns) {
      Form::template run<kXOdd>(rows, vlo, vhi, ch, targets_of(rows, idx, vlo - start), narrow);
      lo = vlo;
      hi = vhi;
    }
  }
  const auto plain = [&](int32_t c) {
    const Indices i = column(rows, width, c, ch);
    const Targets t = targets_of(rows, idx, c - start);
    *t.x = static_cast<uint16_t>(i.x);
    *t.green = static_cast<uint16_t>(i.green);
    *t.y = static_cast<uint16_t>(i.y);
  };
  for (int32_t c = start; c < lo; ++c) plain(c);
  for (int32_t c = hi; c < end; ++c) plain(c);
}

// Whether the frame rows of an output row are narrow, each frame row checked
// once a call: it serves five output rows, and the check in every step cost
// a tenth of the steps' time. Rows come by pointer, reflected ones too; the
// last kRows checked are kept, more than an output row reads.
template <class Form>
class NarrowRows {
 public:
  explicit NarrowRows(int32_t width) : width_(width) {}
  bool all(const Rows& r) {
    return of(r.up2) && of(r.up1) && of(r.mid) && of(r.down1) && of(r.down2);
  }

 private:
  static constexpr uint32_t kRows = 8;
  struct Checked {
    const uint16_t* row = nullptr;
    bool narrow = false;
  };
  bool of(const uint16_t* row) {
    for (const Checked& c : checked_)
      if (c.row == row) return c.narrow;
    Checked& c = checked_[next_++ % kRows];
    c = {row, Form::narrow_row(row, width_)};
    return c.narrow;
  }
  int32_t width_;
  Checked checked_[kRows];
  uint32_t next_ = 0;
};

// Output row r reads frame rows r - 2 to r + 2, so row r + 1 reads r + 3
// first.
inline constexpr int32_t kNewRowAhead = 3;

// A kernel of the table (hq_forms.h): the rows of the range, through Form.
template <class Form, typename Pixel>
void indexed_walk(const BayerCall& c, RowRange range) {
  using bayer_fast::kRun;
  const int32_t width = c.width, height = c.height;
  if (!bayer_size_ok(width, height, kMinSize)) return;
  const Tables t(*c.colorlut);
  bayer_fast::IndexRow idx;
  const bool stream = Form::kStreams && c.stream;
  [[maybe_unused]] NarrowRows<Form> narrow_rows(width);
  const int32_t first_row = range.first, row_count = range.count;
  for (int32_t r = first_row; r < first_row + row_count; ++r) {
    const Rows rows = rows_of(c.frame, c.frame_stride, height, c.exchange, r);
    const Channels ch = channels_of(rows, *c.colorlut);
    bool narrow = false;
    if constexpr (Form::kColumns > 0)
      narrow = width - 4 >= Form::kColumns && (c.narrow || narrow_rows.all(rows));
    uint8_t* const out = c.image + static_cast<std::size_t>(r) * c.image_stride;
    // The frame row that the next output row reads first, asked for run by
    // run while this one is written: each row starts on a page whose stream
    // the hardware has not seen, and on one thread its words come from the
    // L3 or beyond. Also past the range: a band's next band is mostly the
    // same thread's. Measured (paired): one thread 7-12 % faster at
    // 2048x2048 and 4096x4096; 15 threads alike warm and 2-6 % faster cold
    // at 2048x2048, 2-5 % warm and 5-6 % cold at 4096x4096.
    const int32_t next = r + kNewRowAhead;
    const uint16_t* const ahead =
        next < height ? c.frame + static_cast<std::size_t>(next) * c.frame_stride : nullptr;
    for (int32_t start = 0; start < width;) {
      // The last run of a row may be up to twice as long, so that it still
      // holds a whole step.
      const int32_t end = width - start < 2 * kRun ? width : start + kRun;
      if (ahead) bayer_fast::prefetch_columns(ahead, start, end);
      if (rows.x_odd)
        run_indices<Form, true>(rows, width, start, end, ch, idx, narrow);
      else
        run_indices<Form, false>(rows, width, start, end, ch, idx, narrow);
      Form::template put<Pixel>(end - start, end == width, idx, t,
                                out + static_cast<std::size_t>(start) * Pixel::kBytes, stream);
      start = end;
    }
  }
}

}  // namespace nolcnv::hq
