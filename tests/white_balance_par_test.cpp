// The white-balance estimate in bands: the same status and factors as the
// whole-frame call for every split and every order a runner runs the bands
// in, under every kernel form; the checks before any band; failing runners;
// and the thread pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "core/bands.h"
#include "kernel_harness/frames.h"
#include "kernel_harness/isa_list.h"
#include "kernel_harness/result.h"
#include "nolcnv.h"
#include "nolcnv_threads.h"
#include "support/isa_skip.h"
#include "support/wb_cells.h"
#include "white_balance/white_balance_cells.h"

namespace {

using nolcnv_test::Result;

constexpr int32_t kFirstRow = nolcnv::wb::kFirstRow;

struct Call {
  uint32_t mode = 0;
  int32_t width = 0, height = 0;
  const uint16_t* frame = nullptr;
  int32_t bits = 12, wide = 0;
  int32_t low = 5, high = 95, offset = 0;
};

cnv_colorlut record_of(const Call& c) {
  cnv_colorlut r;
  std::memset(&r, 0, sizeof r);
  r.green.bits = c.bits;
  r.green.wide_index = c.wide;
  return r;
}

Result whole(const Call& c) {
  const cnv_colorlut lut = record_of(c);
  Result r;
  r.status = nolcnv_whitebalance(c.mode, c.width, c.height, c.frame, &lut, c.low, c.high, c.offset,
                                 &r.red, &r.green, &r.blue);
  return r;
}

Result in_bands(const Call& c, cnv_runner runner, void* opaque) {
  const cnv_colorlut lut = record_of(c);
  Result r;
  r.status = nolcnv_whitebalance_par(c.mode, c.width, c.height, c.frame, &lut, c.low, c.high,
                                     c.offset, &r.red, &r.green, &r.blue, runner, opaque);
  return r;
}

uint32_t phase_mode(int phase) { return static_cast<uint32_t>(phase) << CNV_PHASE_SHIFT; }

// The bands the parallel form cuts the scanned rows of a frame into.
nolcnv::Bands bands_of(int32_t width, int32_t height) {
  return nolcnv::split_rows(width, (height - kFirstRow) / 2 * 2, 2);
}

// ---- Runners ---------------------------------------------------------------

enum class Order { kReverse, kShuffled, kThreadEach };

struct Runner {
  Order order;
  uint32_t seed = 1;
  uint32_t calls = 0, last_count = 0;
};

int run_in_order(void* opaque, uint32_t count, void (*task)(void*, uint32_t), void* task_opaque) {
  Runner& r = *static_cast<Runner*>(opaque);
  ++r.calls;
  r.last_count = count;
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  switch (r.order) {
    case Order::kReverse: std::reverse(order.begin(), order.end()); break;
    case Order::kShuffled: {
      std::mt19937 rng(r.seed + r.calls);
      std::shuffle(order.begin(), order.end(), rng);
      break;
    }
    case Order::kThreadEach: {
      std::vector<std::thread> threads;
      for (uint32_t i : order) threads.emplace_back(task, task_opaque, i);
      for (std::thread& t : threads) t.join();
      return 0;
    }
  }
  for (uint32_t i : order) task(task_opaque, i);
  return 0;
}

// Fails, having run the tasks first when run_first is set.
struct Failing {
  bool run_first;
  uint32_t calls = 0;
};

int run_failing(void* opaque, uint32_t count, void (*task)(void*, uint32_t), void* task_opaque) {
  Failing& f = *static_cast<Failing*>(opaque);
  ++f.calls;
  if (f.run_first)
    for (uint32_t i = 0; i < count; ++i) task(task_opaque, i);
  return 1;
}

// Claims success having run only the tasks in [first, end).
struct Partial {
  uint32_t first, end;
};

int run_partly(void* opaque, uint32_t count, void (*task)(void*, uint32_t), void* task_opaque) {
  const Partial& p = *static_cast<Partial*>(opaque);
  for (uint32_t i = p.first; i < p.end && i < count; ++i) task(task_opaque, i);
  return 0;
}

// Expects the banded call, with each runner and with none, to give what
// the whole-frame call gives; returns that.
Result expect_same_in_bands(const Call& c) {
  const Result expected = whole(c);
  EXPECT_EQ(in_bands(c, nullptr, nullptr), expected) << "no runner";
  for (Order order : {Order::kReverse, Order::kShuffled, Order::kThreadEach}) {
    Runner runner{order};
    EXPECT_EQ(in_bands(c, run_in_order, &runner), expected) << "order " << int(order);
    // One band runs on the calling thread; more go through one runner call
    // that holds both passes.
    if (expected.status != CNV_OK) continue;
    const nolcnv::Bands bands = bands_of(c.width, c.height);
    EXPECT_EQ(runner.calls, bands.count > 1 ? 1u : 0u);
    EXPECT_EQ(runner.last_count, bands.count > 1 ? bands.count : 0u);
  }
  return expected;
}

// A frame of one value per sample (0: no cell is accepted).
std::vector<uint16_t> flat_frame(int32_t width, int32_t height, uint16_t value) {
  return std::vector<uint16_t>(size_t(width) * size_t(height), value);
}

// Every test runs once per set of kernel forms; a set the CPU lacks is
// skipped.
class WhiteBalanceBands : public nolcnv_test::PerSet {
  nolcnv_test::IsaCap cap_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Forms, WhiteBalanceBands, testing::ValuesIn(nolcnv_test::all_isas()),
                         nolcnv_test::set_name);

TEST_P(WhiteBalanceBands, ScenesGiveTheWholeFrameFactorsInEveryPhase) {
  struct Size {
    int32_t width, height;
  } sizes[] = {
      {64, 64},      // one band
      {640, 480},    // a few
      {1001, 533},   // odd width and height, a short last band
      {262144, 41},  // one pair per band
      {8192, 2078},  // the most bands
      {2, 300000},   // one cell per pair, thousands of pairs per band
  };
  int successes = 0;
  for (const Size& s : sizes) {
    const std::vector<uint16_t> scene = nolcnv_test::balanced_scene(s.width, s.height, 7);
    for (int phase = 0; phase < 4; ++phase) {
      SCOPED_TRACE(testing::Message() << s.width << " x " << s.height << ", phase " << phase);
      const Result r = expect_same_in_bands(
          {.mode = phase_mode(phase), .width = s.width, .height = s.height, .frame = scene.data()});
      successes += r.status == CNV_OK;
    }
  }
  EXPECT_GE(successes, 6);  // at least phase 0 of each scene gets to factors
  EXPECT_EQ(bands_of(64, 64).count, 1u);
  EXPECT_GT(bands_of(640, 480).count, 1u);
  EXPECT_EQ(bands_of(262144, 41).count, 5u);
  EXPECT_EQ(bands_of(8192, 2078).count, nolcnv::kMaxBands);
  EXPECT_GT(bands_of(2, 300000).count, 1u);
}

TEST_P(WhiteBalanceBands, WideSamplesThresholdsAndOffsets) {
  // The balanced scene's 12-bit samples as 16-bit wide ones, with junk in
  // the low bits, and settings that cut through its cells.
  const int32_t width = 700, height = 331;
  std::vector<uint16_t> scene = nolcnv_test::balanced_scene(width, height, 3);
  std::mt19937 rng(11);
  for (uint16_t& v : scene) v = uint16_t(v << 4 | (rng() & 15));
  struct Setting {
    int32_t wide, low, high, offset;
  } settings[] = {{1, 5, 95, 0}, {1, 30, 60, 0},   {1, 0, INT32_MAX, -100000},
                  {0, 5, 95, 0}, {1, 10, 90, 300}, {1, INT32_MAX, INT32_MAX, 0}};
  int successes = 0;
  for (const Setting& s : settings) {
    SCOPED_TRACE(testing::Message() << "wide " << s.wide << ", low " << s.low << ", high " << s.high
                                    << ", offset " << s.offset);
    successes += expect_same_in_bands({.width = width,
                                       .height = height,
                                       .frame = scene.data(),
                                       .wide = s.wide,
                                       .low = s.low,
                                       .high = s.high,
                                       .offset = s.offset})
                     .status == CNV_OK;
  }
  EXPECT_GE(successes, 3);
}

// Distinct cells on the first and last row pair of every band and nowhere
// else: a band that lost or repeated a boundary pair would change the
// counts or the means. 100 retained cells are the least that succeed.
TEST_P(WhiteBalanceBands, CellsOnTheBandBoundaries) {
  const int32_t width = 2048, height = kFirstRow + 2 * 200 + 1;
  const nolcnv::Bands bands = bands_of(width, height);
  ASSERT_GT(bands.count, 2u);
  std::vector<int32_t> pairs;  // of the scanned rows
  for (uint32_t i = 0; i < bands.count; ++i) {
    pairs.push_back(bands.first(i) / 2);
    pairs.push_back((bands.first(i) + bands.count_of(i)) / 2 - 1);
  }
  for (int phase = 0; phase < 4; ++phase)
    for (int cells : {100, 99, 400}) {
      SCOPED_TRACE(testing::Message() << "phase " << phase << ", " << cells << " cells");
      std::vector<uint16_t> frame = flat_frame(width, height, 0);
      for (int j = 0; j < cells; ++j) {
        const int32_t y = kFirstRow + 2 * pairs[size_t(j) % pairs.size()];
        const int32_t x = 2 * (j / int(pairs.size()));
        nolcnv_test::place_cell(phase, 1000 + 20 * (j % 7), 2000, 2000 + j % 3, 1500 + 20 * (j % 5),
                                [&](int dy, int dx, int v) {
                                  frame[size_t(y + dy) * size_t(width) + size_t(x + dx)] =
                                      uint16_t(v);
                                });
      }
      const Result r = expect_same_in_bands(
          {.mode = phase_mode(phase), .width = width, .height = height, .frame = frame.data()});
      EXPECT_EQ(r.status, cells >= 100 ? CNV_OK : CNV_ERR_WB);
    }
}

TEST_P(WhiteBalanceBands, StatusesOfTheChecksAndTooFewCells) {
  const int32_t width = 1024, height = 400;
  const std::vector<uint16_t> black = flat_frame(width, height, 0);
  // Every cell counted, the pairs alternating between red/green ratios of
  // 0.3 and 0.9: none lies near their average.
  std::vector<uint16_t> split = black;
  for (int32_t y = kFirstRow; y + 1 < height; y += 2)
    for (int32_t x = 0; x + 1 < width; x += 2)
      nolcnv_test::place_cell(
          0, y / 2 % 2 ? 600 : 1800, 2000, 2000, 1500, [&](int dy, int dx, int v) {
            split[size_t(y + dy) * size_t(width) + size_t(x + dx)] = uint16_t(v);
          });
  struct Case {
    const char* what;
    Call call;
    int status;
  } cases[] = {
      {"phase 4", {.mode = phase_mode(4), .width = width, .height = height}, CNV_ERR_ARG},
      {"height 1", {.width = width, .height = 1}, CNV_ERR_ARG},
      {"height 31", {.width = width, .height = 31}, CNV_ERR_WB},
      {"bits 0", {.width = width, .height = height, .bits = 0}, CNV_ERR_ARG},
      {"bits 17", {.width = width, .height = height, .bits = 17}, CNV_ERR_ARG},
      {"negative low", {.width = width, .height = height, .low = -1}, CNV_ERR_ARG},
      {"width 1", {.width = 1, .height = height}, CNV_ERR_WB},
      {"more than 2^31 - 1 cells", {.width = INT32_MAX, .height = 36}, CNV_ERR_ARG},
      {"no cell counted", {.width = width, .height = height, .frame = black.data()}, CNV_ERR_WB},
      {"none near the average",
       {.width = width, .height = height, .frame = split.data()},
       CNV_ERR_WB},
  };
  for (const Case& c : cases) {
    // The frame is null where a check must fail before any sample is read.
    const Result r = expect_same_in_bands(c.call);
    EXPECT_EQ(r, (Result{c.status, nolcnv_test::kUnsetFactor, nolcnv_test::kUnsetFactor,
                         nolcnv_test::kUnsetFactor}))
        << c.what;
  }
}

TEST_P(WhiteBalanceBands, AFailingRunnerLeavesTheResultsUntouched) {
  const int32_t width = 1024, height = 400;
  ASSERT_GT(bands_of(width, height).count, 1u);
  const std::vector<uint16_t> scene = nolcnv_test::balanced_scene(width, height);
  const Call call{.width = width, .height = height, .frame = scene.data()};
  ASSERT_EQ(whole(call).status, CNV_OK);
  const Result failed{CNV_ERR_RUNNER, nolcnv_test::kUnsetFactor, nolcnv_test::kUnsetFactor,
                      nolcnv_test::kUnsetFactor};
  for (bool run_first : {false, true}) {
    Failing runner{run_first};
    EXPECT_EQ(in_bands(call, run_failing, &runner), failed)
        << (run_first ? "tasks run" : "nothing run");
    EXPECT_EQ(runner.calls, 1u);
  }
  // A runner that says it ran the tasks but ran none is caught too.
  Partial none{0, 0};
  EXPECT_EQ(in_bands(call, run_partly, &none), failed);
  // A frame of one band never reaches the runner.
  const std::vector<uint16_t> small = nolcnv_test::balanced_scene(64, 64);
  const Call one_band{.width = 64, .height = 64, .frame = small.data()};
  Failing runner{false};
  EXPECT_EQ(in_bands(one_band, run_failing, &runner), whole(one_band));
  EXPECT_EQ(runner.calls, 0u);
}

// Every task takes whatever work is left, so any one task the runner runs
// finishes the whole walk, both passes.
TEST_P(WhiteBalanceBands, AnyOneTaskDoesTheWholeWalk) {
  const int32_t width = 1024, height = 400;
  const uint32_t count = bands_of(width, height).count;
  ASSERT_GT(count, 2u);
  const std::vector<uint16_t> scene = nolcnv_test::balanced_scene(width, height);
  const Call call{.width = width, .height = height, .frame = scene.data()};
  const Result expected = whole(call);
  ASSERT_EQ(expected.status, CNV_OK);
  for (Partial one :
       {Partial{0, 1}, Partial{count / 2, count / 2 + 1}, Partial{count - 1, count}}) {
    EXPECT_EQ(in_bands(call, run_partly, &one), expected) << "task " << one.first;
  }
}

TEST_P(WhiteBalanceBands, ThreadPool) {
  nolcnv_threads* pool = nolcnv_threads_create(0);
  ASSERT_NE(pool, nullptr);
  for (const int32_t side : {256, 1024, 2000}) {
    const std::vector<uint16_t> scene = nolcnv_test::balanced_scene(side, side + 1, 5);
    for (int phase = 0; phase < 4; ++phase) {
      const Call call{
          .mode = phase_mode(phase), .width = side, .height = side + 1, .frame = scene.data()};
      EXPECT_EQ(in_bands(call, nolcnv_threads_run, pool), whole(call))
          << side << ", phase " << phase;
    }
  }
  nolcnv_threads_destroy(pool);
}

}  // namespace
