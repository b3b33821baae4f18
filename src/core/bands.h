// How the parallel forms cut a frame into bands of output rows, and how they
// hand the bands to a caller's runner without trusting it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "nolcnv.h"

namespace nolcnv {

// A band should take tens of microseconds, well above what waking a pool
// thread costs (a few microseconds), so small frames run as one band and
// never get slower; the cap keeps bands large enough that the calls' own
// set-up (tables, colour table, prefetch) stays a small share.
inline constexpr std::size_t kBandMinPixels = std::size_t{1} << 16;
inline constexpr uint32_t kMaxBands = 256;
// Kernels several times dearer per pixel than a table look-up (Bayer
// interpolation, about 5x) repay a wake-up on fewer pixels; smaller bands
// let the last round of a pool finish together, and so does their larger
// cap: with the pool's home shares, 512 bands in place of 256 made colour
// frames on 15 threads 5-16 % faster at 2048x2048 and 1-13 % at 4096x4096
// (1024 measured like 512).
inline constexpr std::size_t kDearBandPixels = kBandMinPixels / 8;
inline constexpr uint32_t kMaxDearBands = 2 * kMaxBands;

struct Bands {
  int32_t height;
  uint32_t count;
  int32_t rows;  // per band, a multiple of the row step; the last may be short

  int32_t first(uint32_t i) const { return static_cast<int32_t>(i) * rows; }
  int32_t count_of(uint32_t i) const {
    const int32_t f = first(i);
    return height - f < rows ? height - f : rows;
  }
};

// Bands of whole `step`-row groups (1, or 2 for Bayer row pairs) of about
// band_pixels pixels, at most kMaxBands (kMaxDearBands for bands of fewer
// than kBandMinPixels). width and height are above 0; height is a multiple
// of step. A frame that bands of kBandMinPixels would leave whole stays whole
// for every kernel: the pool must cost a small frame nothing.
inline Bands split_rows(int32_t width, int32_t height, int32_t step,
                        std::size_t band_pixels = kBandMinPixels) {
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const std::size_t groups = static_cast<std::size_t>(height / step);
  std::size_t want = pixels / kBandMinPixels < 2 ? 1 : pixels / band_pixels;
  const std::size_t cap = band_pixels < kBandMinPixels ? kMaxDearBands : kMaxBands;
  if (want > cap) want = cap;
  if (want > groups) want = groups;
  if (want < 1) want = 1;
  const std::size_t per = (groups + want - 1) / want;
  const int32_t rows = static_cast<int32_t>(per) * step;
  const uint32_t count = static_cast<uint32_t>((height + rows - 1) / rows);
  return {height, count, rows};
}

// The runner is the caller's code, so what it hands out is checked before a
// task sees it: an index outside [0, count), or one already handed out, runs
// nothing and marks the run stray. The first claim of an index wins, so a
// duplicate cannot run beside the first and write the same bytes twice at
// once, and each index is counted once however often it comes: `finished`
// reaches count only when every task ran to its end, and no duplicate can
// stand in for a missing one.
class TaskLedger {
 public:
  static constexpr uint32_t kCapacity = kMaxDearBands;

  explicit TaskLedger(uint32_t count) : count_(count) {}

  // True when index is this run's and its first claim: run it, then call
  // done().
  bool claim(uint32_t index) {
    if (index >= count_) {
      stray_.store(true, std::memory_order_relaxed);
      return false;
    }
    const uint64_t bit = uint64_t{1} << (index % kWordBits);
    if (claimed_[index / kWordBits].fetch_or(bit, std::memory_order_relaxed) & bit) {
      stray_.store(true, std::memory_order_relaxed);
      return false;
    }
    return true;
  }
  // Pairs with the acquire in finished(): the task's writes are seen by the
  // thread that reads the count.
  void done() { finished_.fetch_add(1, std::memory_order_release); }

  bool stray() const { return stray_.load(std::memory_order_relaxed); }
  uint32_t finished() const { return finished_.load(std::memory_order_acquire); }

 private:
  static constexpr uint32_t kWordBits = 64;
  uint32_t count_;
  std::atomic<uint64_t> claimed_[(kCapacity + kWordBits - 1) / kWordBits] = {};
  std::atomic<uint32_t> finished_{0};
  std::atomic<bool> stray_{false};
};

// What became of one runner call.
struct TaskRun {
  bool runner_failed;  // the runner returned non-zero
  bool stray;          // it handed out an index out of range or twice
  uint32_t finished;   // distinct tasks that ran to their end

  bool sound() const { return !runner_failed && !stray; }
  bool complete(uint32_t count) const { return sound() && finished == count; }
};

// Hands task(i), i in [0, count), to the runner, each index run at most
// once whatever the runner does. count is at most TaskLedger::kCapacity.
template <class Task>
TaskRun run_tasks(uint32_t count, cnv_runner runner, void* runner_opaque, Task& task) {
  struct Guarded {
    Task& task;
    TaskLedger ledger;
  } guarded{task, TaskLedger(count)};
  const auto call = [](void* opaque, uint32_t i) {
    Guarded& g = *static_cast<Guarded*>(opaque);
    if (!g.ledger.claim(i)) return;
    g.task(i);
    g.ledger.done();
  };
  const int status = runner(runner_opaque, count, call, &guarded);
  return {status != 0, guarded.ledger.stray(), guarded.ledger.finished()};
}

// Runs task(i) for every band through the runner, or on this thread when
// there is none (or one band). CNV_OK only when the runner returned 0 having
// run every band exactly once with no index beside them; else
// CNV_ERR_RUNNER.
template <class Task>
int run_bands(uint32_t count, cnv_runner runner, void* runner_opaque, Task& task) {
  if (!runner || count == 1) {
    for (uint32_t i = 0; i < count; ++i) task(i);
    return CNV_OK;
  }
  return run_tasks(count, runner, runner_opaque, task).complete(count) ? CNV_OK : CNV_ERR_RUNNER;
}

}  // namespace nolcnv
