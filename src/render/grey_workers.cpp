// The twelve grey workers, every depth in every orientation, and their
// row-range and parallel forms.
#include "render/pixel_writers.h"
#include "render/range_render.h"
#include "render/row_render.h"
#include "nolcnv.h"

using nolcnv::Grey24;
using nolcnv::Grey32;
using nolcnv::Grey8;

extern "C" {

// Each worker renders rows 0 to height, and writes nothing when width or height is 0 or less.
// Grey8 rows are padded to 4 bytes, so a width of 5 takes 8 bytes per row.
NOLCNV_ROW_WORKER(convert, Grey8, CNV_NORMAL)
NOLCNV_ROW_WORKER(flip_convert, Grey8, CNV_FLIP)
NOLCNV_ROW_WORKER(mirror_convert, Grey8, CNV_MIRROR)
NOLCNV_ROW_WORKER(flip_mirror_convert, Grey8, CNV_FLIP | CNV_MIRROR)

NOLCNV_ROW_WORKER(convert_to24, Grey24, CNV_NORMAL)
NOLCNV_ROW_WORKER(flip_convert_to24, Grey24, CNV_FLIP)
NOLCNV_ROW_WORKER(mirror_convert_to24, Grey24, CNV_MIRROR)
NOLCNV_ROW_WORKER(flip_mirror_convert_to24, Grey24, CNV_FLIP | CNV_MIRROR)

NOLCNV_ROW_WORKER(convert_to32, Grey32, CNV_NORMAL)
NOLCNV_ROW_WORKER(flip_convert_to32, Grey32, CNV_FLIP)
NOLCNV_ROW_WORKER(mirror_convert_to32, Grey32, CNV_MIRROR)
NOLCNV_ROW_WORKER(flip_mirror_convert_to32, Grey32, CNV_FLIP | CNV_MIRROR)

}  // extern "C"

namespace nolcnv {

// These const tables have external linkage only because range_workers.h, included through
// range_render.h, declares them extern first. Slots follow orientation_index, so flip with mirror
// is 1 | 2 = 3.
const OrientedRanges<cnv_bwlut> kGrey8Ranges = oriented_ranges<Grey8>();
const OrientedRanges<cnv_bwlut> kGrey24Ranges = oriented_ranges<Grey24>();
const OrientedRanges<cnv_bwlut> kGrey32Ranges = oriented_ranges<Grey32>();

}  // namespace nolcnv
