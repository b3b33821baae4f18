// How much of a frame a task unpacks at a time, and where: a row (or a
// piece of a long one) for the grey and pseudo-colour conversions, a window
// of rows for the demosaics, in scratch that stays in the core's caches.
// Small steps keep the frame's bytes streaming in while the kernels work:
// unpacking many rows at once, then converting them, left the memory idle
// while the kernel ran and the kernel idle while the rows came in (a
// 4096x4096 Mono12p frame to grey8 on one thread took 1.6 times the 16-bit
// call's time in chunks of 8 rows, 1.2 times in rows).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/heap.h"
#include "nolcnv.h"

namespace nolcnv::frame {

// A task's scratch on its own stack, or on the heap for a window of a frame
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

// Pixels of a row a grey or pseudo-colour task converts at a time: rows up
// to this long whole (pieces of whole rows cost a call of the row
// procedure each, several percent below 2048 pixels).
inline constexpr int32_t kPiecePixels = 4096;

// For the tests, which link the same objects: pieces of at most
// piece_pixels pixels and demosaic steps of at most step_rows rows from now
// on (0: the defaults), so that small frames take many. Not exported.
void set_steps_for_testing(int32_t piece_pixels, int32_t step_rows);

// The piece length in use.
int32_t piece_pixels();

// Rows a demosaic task converts a kernel call: the most, even and at least
// two, whose rows and `context` rows on each side (in_row bytes each) and
// whose image rows and the context above them (out_row bytes each) the stack
// scratch holds.
int32_t step_rows(std::size_t in_row, std::size_t out_row, int32_t context);

// What the tasks of one call report back beside their bytes.
struct TaskFaults {
  std::atomic<bool> no_memory{false};
  int status(int run_status) const {
    if (run_status != CNV_OK) return run_status;
    return no_memory.load(std::memory_order_relaxed) ? CNV_ERR_NOMEM : CNV_OK;
  }
};

}  // namespace nolcnv::frame
