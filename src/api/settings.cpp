// Settings entry points: clamp, store, recompute.
#include "tone/tone_curve.h"
#include "nolcnv.h"

namespace {

// The bits nolcnv_convert_set keeps from its mode; the _ex form stores the mode whole.
constexpr int32_t kStoredModeBits = CNV_MODE_GAMMA | CNV_MODE_INVERT;

// Clamps before storing, so the curve does not hold the raw arguments. It does not rebuild the
// table; the callers do that once mode and gamma are set.
void store_points(cnv_bwlut* curve, int32_t min, int32_t max) {
  nolcnv::clamp_points(curve->levels, min, max);
  curve->min = min;
  curve->max = max;
}

}  // namespace

extern "C" {

NOLCNV_API void nolcnv_convert_set(cnv_bwlut* curve, int32_t min, int32_t max, int32_t mode) {
  store_points(curve, min, max);
  curve->mode = mode & kStoredModeBits;
  // Only the gamma bit alone selects 2.2: an inverted curve keeps gamma 1.0.
  curve->gamma = curve->mode == CNV_MODE_GAMMA ? CNV_GAMMA_MODE_VALUE : 1.0;
  // Has to stay last, as it works from the fields set above.
  convert_set(curve);
}

NOLCNV_API void nolcnv_convert_set_ex(cnv_bwlut* curve, int32_t min, int32_t max, int32_t mode,
                                      double gamma) {
  store_points(curve, min, max);
  curve->mode = mode;
  curve->gamma = gamma;
  convert_set(curve);
}

NOLCNV_API void nolcnv_convert_set_col_ex(cnv_colorlut* record, int32_t red_min, int32_t green_min,
                                          int32_t blue_min, int32_t red_max, int32_t green_max,
                                          int32_t blue_max, int32_t mode, double gamma,
                                          double percent) {
  // A percentage becomes a factor, 150 giving 1.5, and is stored before the three curves are
  // rebuilt. The curves share mode and gamma but have their own points.
  record->color_factor = percent / 100.0;
  nolcnv_convert_set_ex(&record->red, red_min, red_max, mode, gamma);
  nolcnv_convert_set_ex(&record->green, green_min, green_max, mode, gamma);
  nolcnv_convert_set_ex(&record->blue, blue_min, blue_max, mode, gamma);
}

}  // extern "C"
