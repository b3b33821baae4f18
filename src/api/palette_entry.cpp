// The palette file entry points; both load the same way.
#include <cstdint>

#include "nolcnv.h"
#include "palette/palette_loader.h"

extern "C" {

NOLCNV_API int nolcnv_load_pseudo_lut_(cnv_pseudolut* pseudolut, int32_t format, const char* path) {
  return nolcnv::load_palette(pseudolut, format, path);
}

NOLCNV_API int nolcnv_load_pseudo_lut_ex(cnv_pseudolut* pseudolut, int32_t format,
                                         const char* path) {
  return nolcnv::load_palette(pseudolut, format, path);
}

}  // extern "C"
