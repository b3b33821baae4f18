#include "palette/palette_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "nolcnv.h"

namespace nolcnv {

namespace {

// O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever
// before fstat could tell it is not a regular file. A regular file refuses
// such an open only while another process holds a write lease on it; a
// plain open then waits until the lease is given up, as any reader would.
// O_NOCTTY: a terminal must not become ours.
int open_for_reading(const char* path) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  const int fd = ::open(path, kFlags | O_NONBLOCK);
  if (fd >= 0 || errno != EWOULDBLOCK) return fd;
  return ::open(path, kFlags);
}

}  // namespace

PaletteFile::~PaletteFile() {
  if (fd_ >= 0) ::close(fd_);
}

int PaletteFile::open(const char* path) {
  fd_ = open_for_reading(path);
  if (fd_ < 0) return CNV_ERR_FILE;
  struct stat info;
  if (::fstat(fd_, &info) != 0) return CNV_ERR_FILE;
  // Devices, pipes and directories have no size to go by.
  if (!S_ISREG(info.st_mode)) return CNV_ERR_FILE;
  if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > CNV_PALETTE_MAX_FILE_SIZE)
    return CNV_ERR_FILE;
  size_ = static_cast<std::size_t>(info.st_size);
  return CNV_OK;
}

ssize_t PaletteFile::read_start(void* out, std::size_t n) const { return ::pread(fd_, out, n, 0); }

}  // namespace nolcnv
