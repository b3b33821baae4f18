#include "palette/palette_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "core/heap.h"
#include "nolcnv.h"

namespace nolcnv {

namespace {

// Closes fd on every way out of read_palette_file.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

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

int read_palette_file(const char* path, PaletteFile& file) {
  FileDescriptor fd(open_for_reading(path));
  if (fd.get() < 0) return CNV_ERR_FILE;

  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return CNV_ERR_FILE;
  // Devices, pipes and directories have no size to allocate by.
  if (!S_ISREG(info.st_mode)) return CNV_ERR_FILE;
  if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > CNV_PALETTE_MAX_FILE_SIZE)
    return CNV_ERR_FILE;
  const auto size = static_cast<std::size_t>(info.st_size);

  auto* bytes = static_cast<char*>(heap_alloc(size + 1));
  if (!bytes) return CNV_ERR_NOMEM;
  const ssize_t got = ::read(fd.get(), bytes, size);
  if (got < 0) {
    heap_free(bytes);
    return CNV_ERR_FILE;
  }
  bytes[got] = '\0';
  file.bytes = bytes;
  file.length = static_cast<std::size_t>(got);
  return CNV_OK;
}

}  // namespace nolcnv
