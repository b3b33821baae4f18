// Pseudo-colour conversion entry points: mode - CNV_PSEUDO_24 indexes a
// table of the twelve codes 0x10 to 0x1B, whose 0x14 to 0x17 are refused.
// The row-range and parallel forms take the same codes.
#include <cstdint>

#include "core/row_range.h"
#include "render/range_workers.h"
#include "nolcnv.h"

namespace {

using PseudoEntry = int (*)(int32_t, int32_t, const uint16_t*, void*, const cnv_pseudolut*);

// The workers differ in their output type, so they cannot share one table directly; run gives them
// a common signature.
template <typename Output>
using PseudoWorker = void (*)(int32_t, int32_t, const uint16_t*, Output*, const cnv_pseudolut*);

// Turns a typed worker into a PseudoEntry. The worker is a template argument, so each instance is
// a plain function whose address fits the table, with the cast from void* inside it. The worker
// returns nothing, so the result is CNV_OK.
template <typename Output, PseudoWorker<Output> worker>
int run(int32_t width, int32_t height, const uint16_t* frame, void* output,
        const cnv_pseudolut* pseudolut) {
  worker(width, height, frame, static_cast<Output*>(output), pseudolut);
  return CNV_OK;
}

// Fills the holes of the table, so a whole-frame call to such a mode needs no extra test.
// ranges_of also compares against its address to recognise them.
int refuse(int32_t, int32_t, const uint16_t*, void*, const cnv_pseudolut*) { return CNV_ERR_ARG; }

// The index is a set of bits: 1 is flip, 2 is 32-bit output, 8 is mirror, and an index with 4 set
// is refused. Mode 0x1A gives index 10, which is 8 + 2, the mirrored 32-bit worker. The order of
// the lines is therefore fixed.
constexpr PseudoEntry kPseudoModes[] = {
    run<uint8_t, pseudo_bmp24>,               // 0x10
    run<uint8_t, flip_pseudo_bmp24>,          // 0x11
    run<uint32_t, pseudo_bmp32>,              // 0x12
    run<uint32_t, flip_pseudo_bmp32>,         // 0x13
    refuse,                                   // 0x14
    refuse,                                   // 0x15
    refuse,                                   // 0x16
    refuse,                                   // 0x17
    run<uint8_t, mirror_pseudo_bmp24>,        // 0x18
    run<uint8_t, flip_mirror_pseudo_bmp24>,   // 0x19
    run<uint32_t, mirror_pseudo_bmp32>,       // 0x1A
    run<uint32_t, flip_mirror_pseudo_bmp32>,  // 0x1B
};
constexpr uint32_t kPseudoModeCount = sizeof kPseudoModes / sizeof kPseudoModes[0];
// Ties the length of the table to the mode constants: 0x1B - 0x10 + 1 = 12. Adding a line or
// changing a constant alone stops the build.
static_assert(kPseudoModeCount == (CNV_PSEUDO_32 | CNV_FLIP | CNV_MIRROR) - CNV_PSEUDO_24 + 1);

// Unsigned, so modes below CNV_PSEUDO_24 and negative ones land above the
// table too.
uint32_t code_of(int32_t mode) { return static_cast<uint32_t>(mode) - CNV_PSEUDO_24; }

int dispatch(int32_t mode, int32_t width, int32_t height, const uint16_t* frame, void* output,
             const cnv_pseudolut* pseudolut) {
  const uint32_t code = code_of(mode);
  // One comparison covers both ends: mode 0x0F wraps to 0xFFFFFFFF and is refused like 0x1C, whose
  // index is 12.
  if (code >= kPseudoModeCount) return CNV_ERR_ARG;
  return kPseudoModes[code](width, height, frame, output, pseudolut);
}

// The range forms of the mode's depth and orientation; null for the modes
// the table refuses.
const nolcnv::RangeWorker<cnv_pseudolut>* ranges_of(int32_t mode) {
  const uint32_t code = code_of(mode);
  // The bound is tested first, so the table is not read past its end.
  if (code >= kPseudoModeCount || kPseudoModes[code] == refuse) return nullptr;
  // The difference of the two depth codes is the single bit 2, so index 3 (mode 0x13) takes the
  // 32-bit ranges and index 9 (mode 0x19) the 24-bit ones.
  const auto& depth =
      (code & (CNV_PSEUDO_32 - CNV_PSEUDO_24)) ? nolcnv::kPseudo32Ranges : nolcnv::kPseudo24Ranges;
  // The index still carries the depth bit here, so orientation_index has to go by the flip and
  // mirror bits alone. The address is that of an entry in a namespace-level table and stays valid
  // after the return.
  return &depth.of[nolcnv::orientation_index(code)];
}

}  // namespace

extern "C" {

NOLCNV_API int nolcnv_conv_buf_12topseudo(int32_t mode, int32_t width, int32_t height,
                                          const uint16_t* frame, void* output,
                                          const cnv_pseudolut* pseudolut) {
  return dispatch(mode, width, height, frame, output, pseudolut);
}

NOLCNV_API int nolcnv_conv_buf_12topseudo_ex(int32_t mode, int32_t width, int32_t height,
                                             const uint16_t* frame, void* output,
                                             const cnv_pseudolut* pseudolut) {
  // Does the same as the entry point without the suffix.
  return dispatch(mode, width, height, frame, output, pseudolut);
}

NOLCNV_API int nolcnv_conv_buf_12topseudo_rows(int32_t mode, int32_t width, int32_t height,
                                               const uint16_t* frame, void* output,
                                               const cnv_pseudolut* pseudolut, int32_t first_row,
                                               int32_t row_count) {
  const nolcnv::RangeWorker<cnv_pseudolut>* ranges = ranges_of(mode);
  if (!ranges || !nolcnv::rows_in_frame({first_row, row_count}, height)) return CNV_ERR_ARG;
  // As in the grey form, a call for no rows ends here with its mode and range checked and no
  // pointer used.
  if (row_count == 0) return CNV_OK;
  ranges->rows(width, height, frame, static_cast<uint8_t*>(output), pseudolut, first_row,
               row_count);
  return CNV_OK;
}

NOLCNV_API int nolcnv_conv_buf_12topseudo_par(int32_t mode, int32_t width, int32_t height,
                                              const uint16_t* frame, void* output,
                                              const cnv_pseudolut* pseudolut, cnv_runner runner,
                                              void* runner_opaque) {
  // Without this test a refused mode would lead to a call through a null pointer, as there is no
  // refuse entry among the range forms.
  const nolcnv::RangeWorker<cnv_pseudolut>* ranges = ranges_of(mode);
  if (!ranges) return CNV_ERR_ARG;
  return ranges->par(width, height, frame, static_cast<uint8_t*>(output), pseudolut, runner,
                     runner_opaque);
}

}  // extern "C"
