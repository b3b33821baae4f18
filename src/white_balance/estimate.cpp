// White-balance estimation: factors that bring a Bayer frame's red and blue
// to its green, measured on the 2x2 cells that are neither too dark nor too
// bright and whose colour is close to the frame's average colour.
//
// The arithmetic follows fixed 32-bit rules with exact truncations. Where a
// 32-bit step could overflow for large thresholds or offsets it is done in
// 64 bits instead, which gives the same value wherever 32 bits suffice.
#include "white_balance/estimate.h"

#include <emmintrin.h>

#include <atomic>
#include <chrono>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "core/bands.h"
#include "white_balance/white_balance_cells.h"
#include "white_balance/white_balance_forms.h"

namespace nolcnv::wb {
namespace {

constexpr int32_t kMinRows = 2;  // fewer: a bad argument
constexpr int32_t kMinUsefulRows = kFirstRow + 2;
constexpr int32_t kMinRetainedCells = 100;
constexpr int64_t kPercent = 100;
constexpr int64_t kChannels = 3;
constexpr int kSampleBits = 16;

// Every quotient stays below 30010, so the 16-bit narrowing keeps it whole.
int16_t percent_gain(int64_t quotient) {
  return static_cast<int16_t>(static_cast<int16_t>(quotient) / kPercent);
}

// The checks, in the entry point's order, and the walk they allow.
int prepare(const Request& r, Scan& scan) {
  int32_t phase = static_cast<int8_t>(r.mode >> CNV_PHASE_SHIFT);
  if (phase > kMaxPhase) return CNV_ERR_ARG;
  if (phase < 0) phase = 0;
  if (r.height < kMinRows) return CNV_ERR_ARG;
  if (r.height < kMinUsefulRows) return CNV_ERR_WB;

  const int32_t bits = r.colorlut->green.bits;
  // A record no constructor makes would need shifts the language leaves
  // undefined; a negative lower threshold would admit zero divisors.
  if (bits < 1 || bits > CNV_MAX_BITS) return CNV_ERR_ARG;
  if (r.low_percent < 0) return CNV_ERR_ARG;

  const int32_t row_pairs = (r.height - kFirstRow) / 2;
  const int32_t cells_per_pair = r.width >= 2 ? r.width / 2 : 0;
  // No cell: nothing is accepted. (Walking no cells of a frame narrower
  // than a cell would still form row addresses from its width, which for a
  // negative width point outside the frame.)
  if (cells_per_pair == 0) return CNV_ERR_WB;
  // The cell counts are 32-bit; only a frame beyond 16 GiB could exceed them.
  if (static_cast<int64_t>(row_pairs) * cells_per_pair > INT32_MAX) return CNV_ERR_ARG;

  const int64_t full_scale = int64_t{1} << bits;
  scan.frame = r.frame;
  scan.stride = r.stride ? r.stride : static_cast<std::size_t>(r.width);
  scan.row_pairs = row_pairs;
  scan.cells_per_pair = cells_per_pair;
  scan.shift = r.colorlut->green.wide_index == 1 ? static_cast<unsigned>(kSampleBits - bits) : 0u;
  scan.offset = r.offset;
  scan.lower = r.low_percent * full_scale / kPercent;
  scan.upper = r.high_percent * full_scale / kPercent;
  scan.phase = phase;
  scan.layout = kLayouts[phase];
  return CNV_OK;
}

// The filters the second pass applies, from the first pass's sums; CNV_OK,
// or CNV_ERR_WB when no cell was accepted.
int filters_from(const FirstSums& first, Filters& filters) {
  if (first.accepted == 0) return CNV_ERR_WB;
  const int32_t accepted = static_cast<int32_t>(first.accepted);

  // Accepted working values exceed a lower threshold of at least zero, so
  // every mean, green and blue below is at least 1. All samples share one
  // offset, so no working value exceeds another by more than 65535 and every
  // ratio stays below 65536 * 10000: the 32-bit ratios lose nothing.
  const int64_t mean_red = first.red / accepted;
  const int64_t mean_green = first.green / accepted;
  const int64_t mean_blue = first.blue / accepted;
  filters = Filters{Window(static_cast<int32_t>(ratio(mean_red, mean_green))),
                    Window(static_cast<int32_t>(ratio(mean_blue, mean_green))),
                    Window(static_cast<int32_t>(ratio(mean_red, mean_blue))), mean_green / 2};
  return CNV_OK;
}

// The factors from the second pass's sums; CNV_OK, or CNV_ERR_WB when too
// few cells were retained.
int gains_from(const SecondSums& second, Gains& gains) {
  if (second.retained < kMinRetainedCells) return CNV_ERR_WB;
  const int32_t retained = static_cast<int32_t>(second.retained);
  const int64_t red_ratio_sum = second.red_ratio, blue_ratio_sum = second.blue_ratio;

  // Retained ratios lie above a window end of at least zero: means >= 1.
  const int64_t mean_red_ratio = red_ratio_sum / retained;
  const int64_t mean_blue_ratio = blue_ratio_sum / retained;
  assert(mean_red_ratio > 0 && mean_blue_ratio > 0);
  const int64_t red_factor = kRatioOne * kRatioOne / mean_red_ratio;
  const int64_t blue_factor = kRatioOne * kRatioOne / mean_blue_ratio;
  const int64_t divisor = (red_factor + blue_factor + kRatioOne) / kChannels;
  assert(divisor > 0);
  gains.red = percent_gain(red_factor * kRatioOne / divisor);
  gains.green = percent_gain(kRatioOne * kRatioOne / divisor);
  gains.blue = percent_gain(blue_factor * kRatioOne / divisor);
  return CNV_OK;
}

int estimate_scan(const Scan& scan, Gains& gains) {
  const WhiteBalanceForms& forms = white_balance_table().active();
  FirstSums first;
  forms.first_pass(scan, first);
  Filters filters{Window(0), Window(0), Window(0), 0};
  if (const int status = filters_from(first, filters); status != CNV_OK) return status;
  SecondSums second;
  forms.second_pass(scan, filters, second);
  return gains_from(second, gains);
}

void add(FirstSums& total, const FirstSums& part) {
  total.accepted += part.accepted;
  total.red += part.red;
  total.green += part.green;
  total.blue += part.blue;
}

void add(SecondSums& total, const SecondSums& part) {
  total.retained += part.retained;
  total.red_ratio += part.red_ratio;
  total.blue_ratio += part.blue_ratio;
}

}  // namespace

int estimate(const Request& r, Gains& gains) {
  Scan scan{};
  if (const int status = prepare(r, scan); status != CNV_OK) return status;
  return estimate_scan(scan, gains);
}

namespace {

// How long a task waiting for the filters watches for them before it sleeps;
// the clock is read every so many pauses.
constexpr std::chrono::microseconds kFilterWatch{200};
constexpr uint32_t kSpinsPerClockRead = 64;

// Both passes of a banded estimate in one runner call: waking a pool's
// threads costs more than a pass over a frame in the caches. Task i takes
// first-pass band i and then each band after it (wrapping round) that no
// task has taken, until it has tried them all or all are done; the last
// band to finish sets the filters. A pool that gives each thread the same
// tasks run after run then has each band read by the same core in both
// passes and in every call (measured on 15 threads: 4096x4096 estimates
// 20-25 % faster warm than with one shared counter, 2048x2048 ones alike).
// The task then waits for the filters, and the wait ends whatever threads
// and order the runner uses: every first-pass band has been taken by a task
// that is running it. Then it runs the second pass over its own bands and
// over any band no task has taken. Any one task the runner runs does all
// that is left, so a runner that calls only some of the tasks still gets
// the whole walk.
class TwoPassWalk {
 public:
  TwoPassWalk(const Scan& scan, const Bands& bands)
      : scan_(scan), bands_(bands), forms_(white_balance_table().active()) {}

  void work(uint32_t task) {
    const uint32_t count = bands_.count;
    uint16_t mine[kMaxBands];  // this task's first-pass bands, in the order it ran them
    uint32_t ran = 0;
    for (uint32_t k = 0; k < count && first_done_.load(std::memory_order_relaxed) < count; ++k) {
      const uint32_t b = (task % count + k) % count;
      if (first_taken_[b].load(std::memory_order_relaxed) ||
          first_taken_[b].exchange(true, std::memory_order_relaxed))
        continue;
      forms_.first_pass(band(b), first_[b]);
      mine[ran++] = static_cast<uint16_t>(b);
      // The last band's add sees every band's sums (a chain of releases).
      if (first_done_.fetch_add(1, std::memory_order_acq_rel) + 1 == count) set_filters();
    }
    wait_for_filters();
    // Its own bands first, the last one read first: they are the likeliest
    // to be in this core's caches still. Then whatever nobody took yet.
    while (ran > 0) second_pass(mine[--ran]);
    for (uint32_t b; (b = second_next_.fetch_add(1, std::memory_order_relaxed)) < count;)
      second_pass(b);
  }

  // After the runner: the estimate, or CNV_ERR_RUNNER when no task ran.
  int finish(Gains& gains) const {
    if (second_done_.load(std::memory_order_acquire) != bands_.count) return CNV_ERR_RUNNER;
    if (status_ != CNV_OK) return status_;
    // Integer sums added in band order: the whole walk's, for any split.
    SecondSums total;
    for (uint32_t i = 0; i < bands_.count; ++i) add(total, second_[i]);
    return gains_from(total, gains);
  }

 private:
  // Each band walks its own row pairs as a frame of its own that starts
  // 2 * pairs rows further down.
  Scan band(uint32_t i) const {
    Scan b = scan_;
    b.frame += static_cast<std::size_t>(bands_.first(i)) * scan_.stride;
    b.row_pairs = bands_.count_of(i) / 2;
    return b;
  }

  // The first-pass bands still running end within a band's time, and a
  // sleeping thread takes tens of microseconds to wake on a virtual
  // machine: watch for a while, then sleep.
  void wait_for_filters() const {
    const auto until = std::chrono::steady_clock::now() + kFilterWatch;
    for (uint32_t spins = 0; ready_.load(std::memory_order_acquire) == 0; ++spins) {
      _mm_pause();
      if (spins % kSpinsPerClockRead == 0 && std::chrono::steady_clock::now() > until) break;
    }
    while (ready_.load(std::memory_order_acquire) == 0) ready_.wait(0, std::memory_order_acquire);
  }

  void second_pass(uint32_t b) {
    if (second_taken_[b].exchange(true, std::memory_order_relaxed)) return;
    if (status_ == CNV_OK) forms_.second_pass(band(b), filters_, second_[b]);
    second_done_.fetch_add(1, std::memory_order_release);
  }

  void set_filters() {
    FirstSums total;
    for (uint32_t i = 0; i < bands_.count; ++i) add(total, first_[i]);
    status_ = filters_from(total, filters_);
    ready_.store(1, std::memory_order_release);
    ready_.notify_all();
  }

  const Scan& scan_;
  const Bands& bands_;
  const WhiteBalanceForms& forms_;
  static_assert(kMaxBands <= UINT16_MAX + 1);
  std::atomic<uint32_t> first_done_{0}, second_next_{0}, second_done_{0};
  std::atomic<bool> first_taken_[kMaxBands] = {}, second_taken_[kMaxBands] = {};
  std::atomic<int> ready_{0};
  int status_ = CNV_OK;
  Filters filters_{Window(0), Window(0), Window(0), 0};
  FirstSums first_[kMaxBands];
  SecondSums second_[kMaxBands];
};

}  // namespace

int estimate_in_bands(const Request& r, cnv_runner runner, void* runner_opaque, Gains& gains) {
  Scan scan{};
  if (const int status = prepare(r, scan); status != CNV_OK) return status;
  // Bands of whole row pairs of the scanned rows.
  const Bands bands = split_rows(r.width, 2 * scan.row_pairs, 2);
  if (!runner || bands.count == 1) return estimate_scan(scan, gains);
  TwoPassWalk walk(scan, bands);
  auto task = [&walk](uint32_t i) { walk.work(i); };
  // The walk counts its own bands: a task the runner skips leaves nothing
  // undone, but one it hands out of range or twice is a broken runner.
  if (!run_tasks(bands.count, runner, runner_opaque, task).sound()) return CNV_ERR_RUNNER;
  return walk.finish(gains);
}

}  // namespace nolcnv::wb
