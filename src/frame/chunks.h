// The scratch a task unpacks its rows into, and how many rows it takes at a
// time: few enough that unpacked words and the kernels' reads of them stay
// in the core's caches.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/heap.h"
#include "nolcnv.h"

namespace nolcnv::frame {

// A task's scratch on its own stack, or on the heap for a chunk of a frame
// too wide for it. Never copied; the stack bytes are never read before the
// task writes them.
class Scratch {
 public:
  static constexpr std::size_t kStackBytes = std::size_t{64} << 10;

  explicit Scratch(std::size_t bytes)
      : heap_(bytes > kStackBytes ? static_cast<uint8_t*>(heap_alloc(bytes)) : nullptr),
        data_(bytes > kStackBytes ? heap_ : stack_) {}
  ~Scratch() {
    if (heap_) heap_free(heap_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Null when the heap could not give it.
  uint8_t* data() const { return data_; }
  uint16_t* words() const { return reinterpret_cast<uint16_t*>(data_); }

 private:
  alignas(64) uint8_t stack_[kStackBytes];
  uint8_t* heap_;
  uint8_t* data_;
};

// For the tests, which link the same objects: chunks of at most `rows`
// rows from now on (0: as many as the scratch holds), so that small frames
// take many chunks. Not exported.
void set_chunk_rows_for_testing(int32_t rows);
int32_t chunk_row_cap();

// Rows a chunk takes: a multiple of step, at least step and at most `rows`
// (the band's), as many as keep fixed + k rows of row_bytes each within the
// stack scratch.
inline int32_t chunk_rows(std::size_t row_bytes, int32_t fixed, int32_t step, int32_t rows) {
  std::size_t fit = row_bytes ? Scratch::kStackBytes / row_bytes : static_cast<std::size_t>(rows);
  fit = fit > static_cast<std::size_t>(fixed) ? fit - static_cast<std::size_t>(fixed) : 0;
  int32_t k = fit >= static_cast<std::size_t>(rows) ? rows : static_cast<int32_t>(fit);
  if (const int32_t cap = chunk_row_cap(); cap > 0 && k > cap) k = cap;
  k -= k % step;
  return k < step ? step : k;
}

// What the tasks of one call report back beside their bytes.
struct TaskFaults {
  std::atomic<bool> no_memory{false};
  int status(int run_status) const {
    if (run_status != CNV_OK) return run_status;
    return no_memory.load(std::memory_order_relaxed) ? CNV_ERR_NOMEM : CNV_OK;
  }
};

}  // namespace nolcnv::frame
