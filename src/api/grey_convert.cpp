// Grey conversion entry points: the orientation code picks the worker of
// the entry point's depth, or its row-range or parallel form.
#include "core/row_range.h"
#include "render/range_workers.h"
#include "nolcnv.h"

namespace {

using nolcnv::OrientedRanges;

// The common signature of the whole-frame workers. Output is the element they write: bytes for the
// 8- and 24-bit depths, 32-bit words for the 32-bit one.
template <typename Output>
using GreyWorker = void (*)(int32_t, int32_t, const uint16_t*, Output*, const cnv_bwlut*);

template <typename Output>
struct GreyWorkers {
  // The tables below are filled by position, and all four fields have the same type. A worker put
  // in the wrong place would still compile and give a wrongly oriented image.
  GreyWorker<Output> normal, flip, mirror, flip_mirror;
};

constexpr GreyWorkers<uint8_t> kGrey8 = {convert, flip_convert, mirror_convert,
                                         flip_mirror_convert};
// This table has the same type as kGrey8, since both depths write bytes, so the compiler cannot
// catch one being passed for the other.
constexpr GreyWorkers<uint8_t> kGrey24 = {convert_to24, flip_convert_to24, mirror_convert_to24,
                                          flip_mirror_convert_to24};
constexpr GreyWorkers<uint32_t> kGrey32 = {convert_to32, flip_convert_to32, mirror_convert_to32,
                                           flip_mirror_convert_to32};

// mode is compared whole: any other bit set, or a negative value, is refused.
constexpr bool valid_mode(int32_t mode) {
  // Four values pass: neither bit, flip, mirror, or both. The row-range and parallel forms need
  // this test before they turn the mode into an array index.
  return mode == CNV_NORMAL || mode == CNV_FLIP || mode == CNV_MIRROR ||
         mode == (CNV_FLIP | CNV_MIRROR);
}

// Runs one worker over the whole frame. The mode is the only thing checked here; the sizes and
// pointers go to the worker as they are, and since it returns nothing, an accepted mode gives
// CNV_OK.
template <typename Output>
int dispatch(const GreyWorkers<Output>& workers, int32_t mode, int32_t width, int32_t height,
             const uint16_t* frame, Output* output, const cnv_bwlut* curve) {
  GreyWorker<Output> worker;
  switch (mode) {
    case CNV_NORMAL: worker = workers.normal; break;
    case CNV_FLIP: worker = workers.flip; break;
    case CNV_MIRROR: worker = workers.mirror; break;
    case CNV_FLIP | CNV_MIRROR: worker = workers.flip_mirror; break;
    // Leaving here keeps worker from being called without a value.
    default: return CNV_ERR_ARG;
  }
  worker(width, height, frame, output, curve);
  return CNV_OK;
}

// Converts part of a frame through the range workers. Mode and range are judged before anything
// else, so a call for no rows serves as a pure check of its arguments; the frame entry points use
// it that way.
template <typename Output>
int dispatch_rows(const OrientedRanges<cnv_bwlut>& ranges, int32_t mode, int32_t width,
                  int32_t height, const uint16_t* frame, Output* output, const cnv_bwlut* curve,
                  int32_t first_row, int32_t row_count) {
  // The mode and the range share one error code, so the caller cannot tell from the status which
  // was refused.
  if (!valid_mode(mode) || !nolcnv::rows_in_frame({first_row, row_count}, height))
    return CNV_ERR_ARG;
  // Comes after the checks, so a bad mode is refused even for no rows, and before the worker, so
  // frame, output and curve may be null in such a call.
  if (row_count == 0) return CNV_OK;
  // The range workers take a byte pointer at every depth, hence the cast of 32-bit output. width
  // and height remain those of the full frame, and the range picks the rows within it.
  ranges.of[nolcnv::orientation_index(static_cast<uint32_t>(mode))].rows(
      width, height, frame, reinterpret_cast<uint8_t*>(output), curve, first_row, row_count);
  return CNV_OK;
}

// Hands the whole frame and the runner to the parallel form of the mode's orientation. Unlike
// dispatch, it returns that form's own status, so a call with a valid mode can still fail.
template <typename Output>
int dispatch_par(const OrientedRanges<cnv_bwlut>& ranges, int32_t mode, int32_t width,
                 int32_t height, const uint16_t* frame, Output* output, const cnv_bwlut* curve,
                 cnv_runner runner, void* runner_opaque) {
  // Has to come before the lookup, because orientation_index is meant for the four accepted modes.
  if (!valid_mode(mode)) return CNV_ERR_ARG;
  return ranges.of[nolcnv::orientation_index(static_cast<uint32_t>(mode))].par(
      width, height, frame, reinterpret_cast<uint8_t*>(output), curve, runner, runner_opaque);
}

}  // namespace

extern "C" {

NOLCNV_API int nolcnv_conv_buf_12to8(int32_t mode, int32_t width, int32_t height,
                                     const uint16_t* frame, uint8_t* output,
                                     const cnv_bwlut* curve) {
  return dispatch(kGrey8, mode, width, height, frame, output, curve);
}

NOLCNV_API int nolcnv_conv_buf_12to8_ex(int32_t mode, int32_t width, int32_t height,
                                        const uint16_t* frame, uint8_t* output,
                                        const cnv_bwlut* curve) {
  // The same table and dispatch as nolcnv_conv_buf_12to8, so the two names give the same result.
  return dispatch(kGrey8, mode, width, height, frame, output, curve);
}

NOLCNV_API int nolcnv_conv_buf_12to24(int32_t mode, int32_t width, int32_t height,
                                      const uint16_t* frame, uint8_t* output,
                                      const cnv_bwlut* curve) {
  return dispatch(kGrey24, mode, width, height, frame, output, curve);
}

NOLCNV_API int nolcnv_conv_buf_12to32(int32_t mode, int32_t width, int32_t height,
                                      const uint16_t* frame, uint32_t* output,
                                      const cnv_bwlut* curve) {
  // Output is deduced as uint32_t from both the table and the pointer, so a table of another
  // element type would not compile here.
  return dispatch(kGrey32, mode, width, height, frame, output, curve);
}

NOLCNV_API int nolcnv_conv_buf_12to8_rows(int32_t mode, int32_t width, int32_t height,
                                          const uint16_t* frame, uint8_t* output,
                                          const cnv_bwlut* curve, int32_t first_row,
                                          int32_t row_count) {
  // The ranges carry no element type, unlike the tables of dispatch. The depth of the ranges and
  // the type of output therefore have to be matched by hand in each of the row and parallel entry
  // points.
  return dispatch_rows(nolcnv::kGrey8Ranges, mode, width, height, frame, output, curve, first_row,
                       row_count);
}

NOLCNV_API int nolcnv_conv_buf_12to24_rows(int32_t mode, int32_t width, int32_t height,
                                           const uint16_t* frame, uint8_t* output,
                                           const cnv_bwlut* curve, int32_t first_row,
                                           int32_t row_count) {
  return dispatch_rows(nolcnv::kGrey24Ranges, mode, width, height, frame, output, curve, first_row,
                       row_count);
}

NOLCNV_API int nolcnv_conv_buf_12to32_rows(int32_t mode, int32_t width, int32_t height,
                                           const uint16_t* frame, uint32_t* output,
                                           const cnv_bwlut* curve, int32_t first_row,
                                           int32_t row_count) {
  return dispatch_rows(nolcnv::kGrey32Ranges, mode, width, height, frame, output, curve, first_row,
                       row_count);
}

NOLCNV_API int nolcnv_conv_buf_12to8_par(int32_t mode, int32_t width, int32_t height,
                                         const uint16_t* frame, uint8_t* output,
                                         const cnv_bwlut* curve, cnv_runner runner,
                                         void* runner_opaque) {
  // runner and runner_opaque are passed through untouched; this layer neither calls the one nor
  // reads the other.
  return dispatch_par(nolcnv::kGrey8Ranges, mode, width, height, frame, output, curve, runner,
                      runner_opaque);
}

NOLCNV_API int nolcnv_conv_buf_12to24_par(int32_t mode, int32_t width, int32_t height,
                                          const uint16_t* frame, uint8_t* output,
                                          const cnv_bwlut* curve, cnv_runner runner,
                                          void* runner_opaque) {
  return dispatch_par(nolcnv::kGrey24Ranges, mode, width, height, frame, output, curve, runner,
                      runner_opaque);
}

NOLCNV_API int nolcnv_conv_buf_12to32_par(int32_t mode, int32_t width, int32_t height,
                                          const uint16_t* frame, uint32_t* output,
                                          const cnv_bwlut* curve, cnv_runner runner,
                                          void* runner_opaque) {
  return dispatch_par(nolcnv::kGrey32Ranges, mode, width, height, frame, output, curve, runner,
                      runner_opaque);
}

}  // extern "C"
