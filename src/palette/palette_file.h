// Opening a palette file and reading the start of it.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace nolcnv {

// An open palette file, closed when the object goes.
class PaletteFile {
 public:
  PaletteFile() = default;
  ~PaletteFile();
  PaletteFile(const PaletteFile&) = delete;
  PaletteFile& operator=(const PaletteFile&) = delete;

  // Opens path read-only and takes its size. CNV_OK, or CNV_ERR_FILE:
  // cannot open, not a regular file, size unknown or above
  // CNV_PALETTE_MAX_FILE_SIZE. Nothing is read.
  int open(const char* path);

  std::size_t size() const { return size_; }

  // One read request for up to n bytes from the start of the file (a short
  // read is kept as it is): the bytes read, or -1 when the read fails.
  ssize_t read_start(void* out, std::size_t n) const;

 private:
  int fd_ = -1;
  std::size_t size_ = 0;
};

}  // namespace nolcnv
