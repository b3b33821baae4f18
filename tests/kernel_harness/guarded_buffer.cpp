/*
 * Maps whole pages plus one inaccessible page, and places the buffer directly against that page on
 * the chosen side.
 */
#include "kernel_harness/guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace nolcnv_test {

GuardedBuffer::GuardedBuffer(std::size_t bytes, Edge edge) : size_(bytes) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t body = (bytes + page - 1) / page * page;
  map_size_ = body + page;
  void* m = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) std::abort();
  map_ = static_cast<uint8_t*>(m);
  if (edge == Edge::After) {
    if (mprotect(map_ + body, page, PROT_NONE) != 0) std::abort();
    // With 4096-byte pages, 100 bytes start at offset 3996, so the start is aligned only as far as
    // the size allows.
    data_ = map_ + body - bytes;
  } else {
    if (mprotect(map_, page, PROT_NONE) != 0) std::abort();
    data_ = map_ + page;
  }
}

GuardedBuffer::~GuardedBuffer() { munmap(map_, map_size_); }

}  // namespace nolcnv_test
