// Loading a palette file: read the file, check the data, then replace the
// whole palette at once.
#include "palette/palette_loader.h"

#include <cstdint>

#include "core/heap.h"
#include "nolcnv.h"
#include "palette/palette_file.h"
#include "palette/palette_text.h"

namespace nolcnv {
namespace {

// values holds CNV_PALETTE_VALUES bytes, interleaved r,g,b per entry or as
// three planes of CNV_PALETTE_ENTRIES.
void store_palette(cnv_pseudolut* pseudolut, const uint8_t* values, bool planar) {
  for (int i = 0; i < CNV_PALETTE_ENTRIES; ++i) {
    if (planar) {
      pseudolut->red[i] = values[i];
      pseudolut->green[i] = values[CNV_PALETTE_ENTRIES + i];
      pseudolut->blue[i] = values[2 * CNV_PALETTE_ENTRIES + i];
    } else {
      pseudolut->red[i] = values[3 * i];
      pseudolut->green[i] = values[3 * i + 1];
      pseudolut->blue[i] = values[3 * i + 2];
    }
  }
}

int load_binary(cnv_pseudolut* pseudolut, const PaletteFile& file, bool planar) {
  if (file.length < CNV_PALETTE_VALUES) return CNV_ERR_FILE;
  store_palette(pseudolut, reinterpret_cast<const uint8_t*>(file.bytes), planar);
  return CNV_OK;
}

int load_text(cnv_pseudolut* pseudolut, const PaletteFile& file, bool planar) {
  auto* values = static_cast<uint8_t*>(heap_alloc(CNV_PALETTE_VALUES));
  if (!values) return CNV_ERR_NOMEM;
  const bool complete = parse_text_palette(file.bytes, file.length, values);
  if (complete) store_palette(pseudolut, values, planar);
  heap_free(values);
  return complete ? CNV_OK : CNV_ERR_ARG;
}

}  // namespace

int load_palette(cnv_pseudolut* pseudolut, int32_t format, const char* path) {
  // The file is read before the format is looked at: a missing file is
  // CNV_ERR_FILE whatever the format.
  PaletteFile file{};
  int status = read_palette_file(path, file);
  if (status != CNV_OK) return status;
  switch (format) {
    case CNV_PALETTE_BINARY_RGB:
      status = load_binary(pseudolut, file, false);
      break;
    case CNV_PALETTE_BINARY_PLANES:
      status = load_binary(pseudolut, file, true);
      break;
    case CNV_PALETTE_TEXT_RGB:
      status = load_text(pseudolut, file, false);
      break;
    case CNV_PALETTE_TEXT_PLANES:
      status = load_text(pseudolut, file, true);
      break;
    default:
      status = CNV_ERR_ARG;
      break;
  }
  heap_free(file.bytes);
  return status;
}

}  // namespace nolcnv
