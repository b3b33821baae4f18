// Loading a palette file: read what the format uses, check it, then replace
// the whole palette at once.
#include "palette/palette_loader.h"

#include <sys/types.h>

#include <cstddef>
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

// Only the first CNV_PALETTE_VALUES bytes are used, so only they are read,
// however large the file.
int load_binary(cnv_pseudolut* pseudolut, const PaletteFile& file, bool planar) {
  if (file.size() < CNV_PALETTE_VALUES) return CNV_ERR_FILE;
  uint8_t values[CNV_PALETTE_VALUES];
  if (file.read_start(values, sizeof values) != static_cast<ssize_t>(sizeof values))
    return CNV_ERR_FILE;
  store_palette(pseudolut, values, planar);
  return CNV_OK;
}

// Frees a heap block on every way out.
struct HeapBlock {
  void* p;
  ~HeapBlock() { heap_free(p); }
};

// Text is read whole into a buffer one byte longer than the file, with a
// zero byte after the data read, so no scan runs past it.
int load_text(cnv_pseudolut* pseudolut, const PaletteFile& file, bool planar) {
  if (file.size() > CNV_PALETTE_MAX_TEXT_SIZE) return CNV_ERR_FILE;
  const HeapBlock text{heap_alloc(file.size() + 1)};
  if (!text.p) return CNV_ERR_NOMEM;
  auto* bytes = static_cast<char*>(text.p);
  const ssize_t got = file.read_start(bytes, file.size());
  if (got < 0) return CNV_ERR_FILE;
  bytes[got] = '\0';
  const HeapBlock values{heap_alloc(CNV_PALETTE_VALUES)};
  if (!values.p) return CNV_ERR_NOMEM;
  auto* parsed = static_cast<uint8_t*>(values.p);
  if (!parse_text_palette(bytes, static_cast<std::size_t>(got), parsed)) return CNV_ERR_ARG;
  store_palette(pseudolut, parsed, planar);
  return CNV_OK;
}

}  // namespace

int load_palette(cnv_pseudolut* pseudolut, int32_t format, const char* path) {
  // The file is opened and sized before the format is looked at: a missing
  // file is CNV_ERR_FILE whatever the format.
  PaletteFile file;
  if (const int status = file.open(path); status != CNV_OK) return status;
  switch (format) {
    case CNV_PALETTE_BINARY_RGB: return load_binary(pseudolut, file, false);
    case CNV_PALETTE_BINARY_PLANES: return load_binary(pseudolut, file, true);
    case CNV_PALETTE_TEXT_RGB: return load_text(pseudolut, file, false);
    case CNV_PALETTE_TEXT_PLANES: return load_text(pseudolut, file, true);
    default: return CNV_ERR_ARG;
  }
}

}  // namespace nolcnv
