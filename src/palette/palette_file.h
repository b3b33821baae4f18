// Reading a palette file whole into one heap buffer.
#pragma once

#include <cstddef>

namespace nolcnv {

// bytes holds length bytes of the file followed by a zero byte, so text can
// be scanned as a C string without running past the data read.
struct PaletteFile {
  char* bytes;
  std::size_t length;
};

// Opens path, takes its size, allocates size + 1 bytes and issues one read
// request (a short read is kept as it is). The file is closed before
// returning. CNV_OK: file.bytes is to be released with heap_free.
// CNV_ERR_FILE: cannot open, not a regular file, size unknown or above
// CNV_PALETTE_MAX_FILE_SIZE, read fails. CNV_ERR_NOMEM: no buffer.
// Nothing stays allocated on failure.
int read_palette_file(const char* path, PaletteFile& file);

}  // namespace nolcnv
