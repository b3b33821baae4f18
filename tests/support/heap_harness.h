// Watches the library's allocations: records every allocation and free, can
// make the N-th allocation fail, and tells what is still live.
#pragma once

#include <cstddef>
#include <vector>

namespace nolcnv_test {

struct HeapEvent {
  bool alloc;        // false: a free
  std::size_t size;  // requested size (allocations only)
  void* ptr;         // result of the allocation, or the pointer freed
};

class HeapHarness {
 public:
  // fail_at: 1-based number of the allocation to fail; 0 fails none.
  explicit HeapHarness(int fail_at = 0);
  ~HeapHarness();
  HeapHarness(const HeapHarness&) = delete;
  HeapHarness& operator=(const HeapHarness&) = delete;

  const std::vector<HeapEvent>& events() const { return events_; }
  int allocations() const { return allocations_; }
  // Sizes of the allocations that succeeded, in order.
  std::vector<std::size_t> allocated_sizes() const;
  // Pointers freed (null frees excluded), in order.
  std::vector<void*> freed() const;
  // Successful allocations not freed since.
  std::size_t live() const;
  bool failed_one() const { return failed_; }
  // Fills every later allocation with this byte, so that memory the library
  // leaves unassigned shows up.
  void fill_with(int byte) { fill_ = byte; }

 private:
  static void* alloc(std::size_t size, void* self);
  static void release(void* p, void* self);

  int fail_at_;
  int allocations_ = 0;
  bool failed_ = false;
  int fill_ = -1;
  std::vector<HeapEvent> events_;
};

}  // namespace nolcnv_test
