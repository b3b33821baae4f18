// Grey conversion entry points: the orientation code picks the worker of
// the entry point's depth.
#include "nolcnv.h"

namespace {

template <typename Output>
using GreyWorker = void (*)(int32_t, int32_t, const uint16_t*, Output*, const cnv_bwlut*);

template <typename Output>
struct GreyWorkers {
  GreyWorker<Output> normal, flip, mirror, flip_mirror;
};

constexpr GreyWorkers<uint8_t> kGrey8 = {convert, flip_convert, mirror_convert,
                                         flip_mirror_convert};
constexpr GreyWorkers<uint8_t> kGrey24 = {convert_to24, flip_convert_to24, mirror_convert_to24,
                                          flip_mirror_convert_to24};
constexpr GreyWorkers<uint32_t> kGrey32 = {convert_to32, flip_convert_to32, mirror_convert_to32,
                                           flip_mirror_convert_to32};

// mode is compared whole: any other bit set, or a negative value, is refused.
template <typename Output>
int dispatch(const GreyWorkers<Output>& workers, int32_t mode, int32_t width, int32_t height,
             const uint16_t* frame, Output* output, const cnv_bwlut* curve) {
  GreyWorker<Output> worker;
  switch (mode) {
    case CNV_NORMAL: worker = workers.normal; break;
    case CNV_FLIP: worker = workers.flip; break;
    case CNV_MIRROR: worker = workers.mirror; break;
    case CNV_FLIP | CNV_MIRROR: worker = workers.flip_mirror; break;
    default: return CNV_ERR_ARG;
  }
  worker(width, height, frame, output, curve);
  return CNV_OK;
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
  return dispatch(kGrey32, mode, width, height, frame, output, curve);
}

}  // extern "C"
