// The row-range and parallel forms of the grey and pseudo-colour workers,
// one pair per pixel writer and orientation, as the entry points pick them.
#pragma once

#include <cstdint>

#include "nolcnv.h"

namespace nolcnv {

template <class Record>
struct RangeWorker {
  // Output rows [first_row, first_row + row_count), checked by the caller.
  void (*rows)(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
               const Record* record, int32_t first_row, int32_t row_count);
  // The whole frame in bands through runner: CNV_OK or CNV_ERR_RUNNER.
  int (*par)(int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
             const Record* record, cnv_runner runner, void* runner_opaque);
};

// Indexed by orientation_index: normal, flip, mirror, flip and mirror.
inline constexpr int kOrientationCount = 4;
constexpr int orientation_index(uint32_t bits) {
  return ((bits & CNV_FLIP) ? 1 : 0) | ((bits & CNV_MIRROR) ? 2 : 0);
}

template <class Record>
struct OrientedRanges {
  RangeWorker<Record> of[kOrientationCount];
};

extern const OrientedRanges<cnv_bwlut> kGrey8Ranges, kGrey24Ranges, kGrey32Ranges;
extern const OrientedRanges<cnv_pseudolut> kPseudo24Ranges, kPseudo32Ranges;

}  // namespace nolcnv
