// The records are read field by field by applications in C: their layout is
// part of the interface.
#include <cstddef>

#include "nolcnv.h"

// Checked at compile time: a field moved, resized or inserted stops the build instead of making
// already compiled callers read the wrong bytes.
static_assert(sizeof(cnv_bwlut) == CNV_BWLUT_SIZE);
static_assert(offsetof(cnv_bwlut, size) == 0);
static_assert(offsetof(cnv_bwlut, min) == 4);
static_assert(offsetof(cnv_bwlut, max) == 8);
static_assert(offsetof(cnv_bwlut, mode) == 12);
static_assert(offsetof(cnv_bwlut, mid) == 16);
static_assert(offsetof(cnv_bwlut, out_min) == 20);
static_assert(offsetof(cnv_bwlut, out_max) == 24);
static_assert(offsetof(cnv_bwlut, levels) == 28);
static_assert(offsetof(cnv_bwlut, table) == 32);
static_assert(offsetof(cnv_bwlut, bits) == 40);
static_assert(offsetof(cnv_bwlut, wide_index) == 44);
static_assert(offsetof(cnv_bwlut, gamma) == 48);
static_assert(offsetof(cnv_bwlut, flags) == 56);

static_assert(sizeof(cnv_colorlut) == CNV_COLORLUT_SIZE);
static_assert(offsetof(cnv_colorlut, size) == 0);
// The channels start 64 bytes apart (8, 72, 136), so growth in one channel's record would shift
// every field after it.
static_assert(offsetof(cnv_colorlut, red) == 8);
static_assert(offsetof(cnv_colorlut, green) == 72);
static_assert(offsetof(cnv_colorlut, blue) == 136);
static_assert(offsetof(cnv_colorlut, color_factor) == 200);
static_assert(offsetof(cnv_colorlut, spare_factors) == 208);
static_assert(offsetof(cnv_colorlut, spare_value) == 232);
static_assert(offsetof(cnv_colorlut, reserved) == 234);
// The offsets alone could miss a shorter array whose lost bytes turn into padding; with 78 bytes
// it ends at 234 + 78 = 312, exactly where flags begins.
static_assert(sizeof(cnv_colorlut::reserved) == 78);
static_assert(offsetof(cnv_colorlut, flags) == 312);

static_assert(sizeof(cnv_pseudolut) == CNV_PSEUDOLUT_SIZE);
static_assert(offsetof(cnv_pseudolut, size) == 0);
// lut spans 64 bytes, from 8 to 72, like a channel above, so a change to its size moves entries
// and the colour fields too.
static_assert(offsetof(cnv_pseudolut, lut) == 8);
static_assert(offsetof(cnv_pseudolut, entries) == 72);
static_assert(offsetof(cnv_pseudolut, red) == 80);
static_assert(offsetof(cnv_pseudolut, green) == 88);
static_assert(offsetof(cnv_pseudolut, blue) == 96);
static_assert(offsetof(cnv_pseudolut, reserved) == 104);
