// The eight pseudo-colour workers, both depths in every orientation, and
// their row-range and parallel forms.
#include "render/pixel_writers.h"
#include "render/range_render.h"
#include "render/row_render.h"
#include "nolcnv.h"

using nolcnv::Pseudo24;
using nolcnv::Pseudo32;

extern "C" {

NOLCNV_ROW_WORKER(pseudo_bmp24, Pseudo24, CNV_NORMAL)
NOLCNV_ROW_WORKER(flip_pseudo_bmp24, Pseudo24, CNV_FLIP)
NOLCNV_ROW_WORKER(mirror_pseudo_bmp24, Pseudo24, CNV_MIRROR)
NOLCNV_ROW_WORKER(flip_mirror_pseudo_bmp24, Pseudo24, CNV_FLIP | CNV_MIRROR)

NOLCNV_ROW_WORKER(pseudo_bmp32, Pseudo32, CNV_NORMAL)
NOLCNV_ROW_WORKER(flip_pseudo_bmp32, Pseudo32, CNV_FLIP)
NOLCNV_ROW_WORKER(mirror_pseudo_bmp32, Pseudo32, CNV_MIRROR)
NOLCNV_ROW_WORKER(flip_mirror_pseudo_bmp32, Pseudo32, CNV_FLIP | CNV_MIRROR)

}  // extern "C"

namespace nolcnv {

const OrientedRanges<cnv_pseudolut> kPseudo24Ranges = oriented_ranges<Pseudo24>();
const OrientedRanges<cnv_pseudolut> kPseudo32Ranges = oriented_ranges<Pseudo32>();

}  // namespace nolcnv
