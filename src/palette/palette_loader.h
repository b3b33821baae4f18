// Loading a palette file into a pseudo-colour record.
#pragma once

#include <cstdint>

#include "nolcnv.h"

namespace nolcnv {

// What the palette entry points return: the file is read before the format
// is looked at, and the record changes only when the whole palette is good.
int load_palette(cnv_pseudolut* pseudolut, int32_t format, const char* path);

}  // namespace nolcnv
