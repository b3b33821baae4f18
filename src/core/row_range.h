// The output rows a kernel writes, and the one check of a caller's range
// that every family's row-range entry point makes.
#pragma once

#include <cstdint>

namespace nolcnv {

// Output rows [first, first + count) of the image of a height-row frame.
// The rows keep the neighbour rules of their place in the frame. Flipped,
// they come from the frame rows below height - first, read in order like
// the rest.
struct RowRange {
  int32_t first;
  int32_t count;
  int32_t end() const { return first + count; }
  // The frame rows that make the range, in reading order.
  template <bool kFlip>
  int32_t input_begin(int32_t height) const {
    return kFlip ? height - first - count : first;
  }
};

// Whether the range lies in the rows of the frame, of which a height of 0 or
// less has none (so only the empty range at 0 passes), and starts and ends
// on whole multiples of `step` rows (2 for the Bayer kernels' row pairs);
// without overflow for any values.
constexpr bool rows_in_frame(RowRange range, int32_t height, int32_t step = 1) {
  const int32_t rows = height > 0 ? height : 0;
  return range.first >= 0 && range.count >= 0 && range.first <= rows &&
         range.count <= rows - range.first && range.first % step == 0 && range.count % step == 0;
}

}  // namespace nolcnv
