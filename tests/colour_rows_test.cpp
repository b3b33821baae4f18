// The colour conversion's row-range and parallel forms against its
// whole-frame call, in every form, format and phase.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel_harness/compare.h"
#include "kernel_harness/frames.h"
#include "kernel_harness/guarded_buffer.h"
#include "kernel_harness/isa_list.h"
#include "kernel_harness/large_calls.h"
#include "kernel_harness/records.h"
#include "nolcnv.h"
#include "nolcnv_threads.h"
#include "support/heap_harness.h"

namespace {

using namespace nolcnv_test;
using Edge = GuardedBuffer::Edge;

// Converts frames whole, in row ranges and in bands handed to a runner, and requires the same
// bytes from all three. Case makes the frame and its whole-frame image, then repeats the
// conversion through rows and par. The comparison tests get their cases from for_each_case, which
// walks instruction sets, formats, streaming settings, sizes and phases. The settings must be in
// force before a Case is built, because its constructor already converts. The whole-frame image is
// the reference here and is not itself checked against a model.
constexpr uint32_t kFormats[] = {CNV_COLOR_24, CNV_COLOR_32};
// The largest int32_t is odd, so the table below uses kMaxRow - 1, which passes the evenness rule
// and leaves the range check to refuse it.
constexpr int32_t kMaxRow = std::numeric_limits<int32_t>::max();
constexpr int32_t kMinRow = std::numeric_limits<int32_t>::min();

// Rows follow each other without padding. 2064 pixels of 4 bytes make 8256 bytes, exactly 129
// lines of 64.
std::size_t row_bytes(uint32_t format, int32_t width) {
  return (format == CNV_COLOR_24 ? 3 : 4) * static_cast<std::size_t>(width);
}

struct Size {
  int32_t width, height;
};

// One frame in one form, format and phase, and its whole-frame image. The
// samples take 16 bits: the record must have wide tables.
struct Case {
  uint32_t mode;
  int32_t width, height;
  std::vector<uint16_t> frame;
  // Not owned: the record must outlive the Case.
  const cnv_colorlut* lut;
  // The reference image, made once in the constructor.
  std::vector<uint8_t> whole;
  std::size_t stride;

  // Members are initialised in the order they are declared, so whole, which comes before stride,
  // has to call row_bytes itself and cannot read stride yet. The check in the body is an EXPECT
  // because ASSERT contains a return that a constructor does not allow; after a failure the test
  // goes on with whatever whole holds.
  Case(uint32_t format, int phase, const Size& s, const cnv_colorlut* colorlut)
      : mode(CNV_COLOR_MODE(format, phase)),
        width(s.width),
        height(s.height),
        frame(random_frame(s.width, s.height, 16, 11u * uint32_t(s.width) + uint32_t(s.height))),
        lut(colorlut),
        whole(row_bytes(format, s.width) * std::size_t(s.height), kCanary),
        stride(row_bytes(format, s.width)) {
    EXPECT_EQ(nolcnv_conv_buf_12tocol(mode, width, height, frame.data(), whole.data(), lut),
              CNV_OK);
  }
  // out is the start of the whole image for every range, not the place of the range's first row.
  int rows(void* out, int32_t first, int32_t count) const {
    return nolcnv_conv_buf_12tocol_rows(mode, width, height, frame.data(), out, lut, first, count);
  }
  // opaque is handed on for the runner's own use; the tests pass their counters or a thread pool
  // through it.
  int par(void* out, cnv_runner runner, void* opaque) const {
    return nolcnv_conv_buf_12tocol_par(mode, width, height, frame.data(), out, lut, runner, opaque);
  }
  std::string name() const {
    std::ostringstream s;
    s << "mode 0x" << std::hex << mode << std::dec << " " << width << "x" << height;
    return s.str();
  }
};

struct Range {
  int32_t first, count;
};

// Cuts [0, height) at random pair boundaries.
std::vector<Range> random_split(int32_t height, std::mt19937& rng) {
  // Cuts are drawn in pairs and doubled, so every range starts and ends on an even row. The height
  // must be at least 2, or the draw of n would have no valid range.
  const int32_t pairs = height / 2;
  std::vector<int32_t> cuts{0, height};
  const int32_t n = std::uniform_int_distribution<int32_t>(1, std::min(pairs, 6))(rng);
  for (int32_t i = 0; i < n; ++i)
    cuts.push_back(2 * std::uniform_int_distribution<int32_t>(0, pairs)(rng));
  std::sort(cuts.begin(), cuts.end());
  // Equal cuts would make empty ranges, so they are dropped. For height 10, the cuts 0, 10, 4, 4
  // become 0, 4, 10 and give rows 0 + 4 and 4 + 6.
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<Range> out;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) out.push_back({cuts[i], cuts[i + 1] - cuts[i]});
  return out;
}

// The whole frame, every pair on its own, and a few random splits.
std::vector<std::vector<Range>> splits(int32_t height, std::mt19937& rng) {
  // The second, empty list is filled by the loop below; height 6 gives it 0 + 2, 2 + 2 and 4 + 2.
  std::vector<std::vector<Range>> out{{{0, height}}, {}};
  for (int32_t y = 0; y < height; y += 2) out[1].push_back({y, 2});
  for (int i = 0; i < 3; ++i) out.push_back(random_split(height, rng));
  return out;
}

// The interpolation's minimum and its runs of index columns (up to twice
// 256 columns, so 530 and 1030 make more than one); the block kernel's
// minimum, rows narrower than its shortest pass (14), runs of 64 cells
// (160), and widths of whole cache lines for the streaming stores.
const Size kInterpolateSizes[] = {{4, 4}, {4, 6}, {6, 10}, {18, 12}, {530, 8}, {1030, 6}};
const Size kBlockSizes[] = {{2, 2}, {2, 6}, {14, 4}, {34, 6}, {160, 6}, {2064, 4}};

// The lists are built on the first call and kept, so the returned reference stays valid.
const std::vector<Size>& sizes_of(uint32_t format) {
  static const std::vector<Size> interpolate(std::begin(kInterpolateSizes),
                                             std::end(kInterpolateSizes));
  static const std::vector<Size> block(std::begin(kBlockSizes), std::end(kBlockSizes));
  return format == CNV_COLOR_24 ? interpolate : block;
}

// Calls f(case) for every form, format, phase and size of sizes(format),
// twice: the second time with every call large enough to stream.
template <class Sizes, class F>
void for_each_case(const Sizes& sizes, const F& f) {
  // Declared outside all loops because each Case keeps a pointer to the record.
  const HashedColorlut lut(16);
  for (const nolcnv::Isa isa : supported_isas()) {
    const IsaCap cap(isa);
    for (const uint32_t format : kFormats)
      for (const bool streaming : {false, true}) {
        // Streaming lasts from emplace to the end of this loop pass, so it covers the whole-frame
        // image in the constructor as well as the calls made by f.
        std::optional<StreamEverything> stream;
        if (streaming) stream.emplace();
        for (const Size& s : sizes(format))
          for (int phase = 0; phase <= 3; ++phase) {
            const Case c(format, phase, s, lut.get());
            SCOPED_TRACE(::testing::Message()
                         << isa_name(isa) << (streaming ? " streaming " : " ") << c.name());
            f(c);
          }
      }
  }
}

TEST(ColourRows, SplitsInAnyOrderMakeTheWholeFrame) {
  std::mt19937 rng(2024);
  for_each_case(sizes_of, [&](const Case& c) {
    // Taken by value so that the ranges can be shuffled.
    for (std::vector<Range> split : splits(c.height, rng)) {
      std::shuffle(split.begin(), split.end(), rng);
      // Half the splits write 8 bytes into the buffer, so that the block
      // image's rows start off a cache line too.
      std::vector<uint8_t> buffer(c.whole.size() + 8, kCanary);
      // An odd number of ranges moves the image 8 bytes on; the split that is one whole range
      // therefore lands there. The 8 spare bytes keep both positions inside the buffer.
      uint8_t* const out = buffer.data() + (split.size() % 2 ? 8 : 0);
      for (const Range& r : split) ASSERT_EQ(c.rows(out, r.first, r.count), CNV_OK);
      ASSERT_TRUE(std::equal(c.whole.begin(), c.whole.end(), out)) << split.size() << " ranges";
    }
  });
}

// One range with the frame and the image against guard pages: the range's
// rows are the whole frame's, every other byte keeps its canary.
TEST(ColourRows, OneRangeTouchesOnlyItsRows) {
  for_each_case(sizes_of, [](const Case& c) {
    const int32_t h = c.height;
    // The last entry is an empty range on an even row near the middle: h = 6 gives 3, and clearing
    // the low bit gives 2.
    std::vector<Range> ranges{{0, 2}, {h - 2, 2}, {0, h}, {h / 2 & ~1, 0}};
    // Leaves one row pair free at each end, so writes on either side of the range would show. With
    // h = 4 nothing would be left between them.
    if (h >= 6) ranges.push_back({2, h - 4});
    const std::size_t frame_bytes = c.frame.size() * sizeof(uint16_t);
    for (const Edge edge : {Edge::After, Edge::Before}) {
      GuardedBuffer frame(frame_bytes, edge);
      std::memcpy(frame.data(), c.frame.data(), frame_bytes);
      GuardedBuffer out(c.whole.size(), edge);
      for (const Range& r : ranges) {
        SCOPED_TRACE(::testing::Message() << "rows " << r.first << " + " << r.count);
        // Filled again for each range, or bytes from the range before would pass for writes of
        // this one.
        std::memset(out.data(), kCanary, out.size());
        HeapHarness heap;
        ASSERT_EQ(nolcnv_conv_buf_12tocol_rows(c.mode, c.width, c.height, frame.as<uint16_t>(),
                                               out.data(), c.lut, r.first, r.count),
                  CNV_OK);
        EXPECT_EQ(heap.allocations(), 0);
        // The range covers the bytes from here up to, but not including, to. In a 24-bit image 6
        // pixels wide the stride is 18, so rows 8 + 2 are bytes 144 to 179.
        const std::size_t from = std::size_t(r.first) * c.stride;
        const std::size_t to = from + std::size_t(r.count) * c.stride;
        for (std::size_t i = 0; i < out.size(); ++i) {
          const uint8_t want = i >= from && i < to ? c.whole[i] : kCanary;
          ASSERT_EQ(out.data()[i], want) << "byte " << i;
        }
        ASSERT_EQ(std::memcmp(frame.data(), c.frame.data(), frame_bytes), 0);
      }
    }
  });
}

// ---- Refusals -------------------------------------------------------------

struct Refusal {
  // Also becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  uint32_t mode;
  int32_t width, height, first, count;
  int status;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// Both modes use a phase other than 0; the bad-mode rows of the table write their mode words out.
constexpr uint32_t k24 = CNV_COLOR_MODE(CNV_COLOR_24, 2);
constexpr uint32_t k32 = CNV_COLOR_MODE(CNV_COLOR_32, 1);

class RowsRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(RowsRefusal, StatusWithNothingWrittenOrAllocated) {
  const Refusal& r = GetParam();
  const HashedColorlut lut(12);
  // The buffers hold 16 by 16 pixels while the table stays at 8 by 6 or below, so a range taken by
  // mistake near the frame's end would still write inside the output and be noticed.
  const auto frame = random_frame(16, 16, 12, 3);
  std::vector<uint8_t> out(4 * 16 * 16, kCanary);
  for (const nolcnv::Isa isa : supported_isas()) {
    const IsaCap cap(isa);
    HeapHarness heap;
    EXPECT_EQ(nolcnv_conv_buf_12tocol_rows(r.mode, r.width, r.height, frame.data(), out.data(),
                                           lut.get(), r.first, r.count),
              r.status)
        << isa_name(isa);
    EXPECT_EQ(heap.allocations(), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), kCanary));
  }
}

// Three kinds of range need more than a look at the sum: 4 + -4 ends at 0, inside the frame; 2 +
// (kMaxRow - 1) does not fit in int32_t; and 3 + 0 is empty but still refused for its odd start.
INSTANTIATE_TEST_SUITE_P(Table, RowsRefusal,
                         ::testing::ValuesIn(std::vector<Refusal>{
                             {"NegativeFirst", k24, 8, 6, -2, 2, CNV_ERR_ARG},
                             {"MostNegativeFirst", k32, 8, 6, kMinRow, 2, CNV_ERR_ARG},
                             {"NegativeCount", k32, 8, 6, 2, -2, CNV_ERR_ARG},
                             {"NegativeCountBackToZero", k24, 8, 6, 4, -4, CNV_ERR_ARG},
                             {"OddFirst", k24, 8, 6, 1, 2, CNV_ERR_ARG},
                             {"OddCount", k32, 8, 6, 0, 3, CNV_ERR_ARG},
                             {"OddEmpty", k32, 8, 6, 3, 0, CNV_ERR_ARG},
                             {"PastTheEnd", k24, 8, 6, 4, 4, CNV_ERR_ARG},
                             {"StartPastTheEnd", k32, 8, 6, 8, 0, CNV_ERR_ARG},
                             {"SumOverflows", k24, 8, 6, 2, kMaxRow - 1, CNV_ERR_ARG},
                             {"FirstNearMax", k32, 8, 6, kMaxRow - 1, 2, CNV_ERR_ARG},
                             {"BothNearMax", k32, 8, 6, kMaxRow - 1, kMaxRow - 1, CNV_ERR_ARG},
                             // row_count 0 anywhere in the frame: nothing to do.
                             {"EmptyAtStart", k24, 8, 6, 0, 0, CNV_OK},
                             {"EmptyInside", k32, 8, 6, 2, 0, CNV_OK},
                             {"EmptyAtEnd", k24, 8, 6, 6, 0, CNV_OK},
                             // The whole-frame checks come first, with their statuses.
                             {"BadFormat", 0x20, 8, 6, 0, 2, CNV_ERR_ARG},
                             {"PhaseFour", 0x04000000, 8, 6, 0, 2, CNV_ERR_ARG},
                             {"OddWidth", k32, 7, 6, 0, 2, CNV_ERR_ARG},
                             {"OddHeight", k24, 8, 5, 0, 2, CNV_ERR_ARG},
                             {"TooSmallToInterpolate", k24, 2, 6, 0, 2, CNV_ERR_ARG},
                             // A frame of height <= 0 holds the empty range at 0 only.
                             {"NoRowsEmpty", k24, 8, 0, 0, 0, CNV_OK},
                             {"NegativeHeightEmpty", k32, 8, -4, 0, 0, CNV_OK},
                             {"NoRowsOnePair", k24, 8, 0, 0, 2, CNV_ERR_ARG},
                             {"NoRowsEmptyAtTwo", k32, 8, 0, 2, 0, CNV_ERR_ARG},
                             {"NoRowsBadFormat", 0x20, 8, 0, 0, 0, CNV_ERR_ARG}}),
                         [](const ::testing::TestParamInfo<Refusal>& p) {
                           // Names each test after its case instead of its position, so the names
                           // stay put when rows are added.
                           return std::string(p.param.name);
                         });

// ---- Parallel forms -------------------------------------------------------

// Runners that run every band, in their own orders, counting their calls.
struct Runner {
  const char* name;
  cnv_runner run;
};

// The runners reach this through their opaque pointer. runs counts calls of the runner, and tasks
// adds up the bands it was given.
struct Calls {
  std::atomic<int> runs{0};
  std::atomic<uint32_t> tasks{0};
};

using Task = void (*)(void*, uint32_t);

// There are two opaque pointers: the first belongs to the test and leads to its counters, the
// second belongs to the library and has to go back to task unchanged.
int reverse(void* opaque, uint32_t count, Task task, void* task_opaque) {
  auto* calls = static_cast<Calls*>(opaque);
  ++calls->runs;
  for (uint32_t i = count; i-- > 0;) task(task_opaque, i);
  calls->tasks += count;
  return 0;
}

int shuffled(void* opaque, uint32_t count, Task task, void* task_opaque) {
  auto* calls = static_cast<Calls*>(opaque);
  ++calls->runs;
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  // Seeding with the band count repeats the same order for the same number of bands, so a failure
  // can be reproduced.
  std::shuffle(order.begin(), order.end(), std::mt19937(count));
  for (const uint32_t i : order) task(task_opaque, i);
  calls->tasks += count;
  return 0;
}

int thread_each(void* opaque, uint32_t count, Task task, void* task_opaque) {
  auto* calls = static_cast<Calls*>(opaque);
  ++calls->runs;
  std::vector<std::thread> threads;
  // One thread per band lets the bands overlap in time, which the other two runners never do.
  for (uint32_t i = 0; i < count; ++i) threads.emplace_back(task, task_opaque, i);
  // All bands must be done before the runner returns, since the caller compares the image right
  // after.
  for (std::thread& t : threads) t.join();
  calls->tasks += count;
  return 0;
}

// Fails without running anything, or after running everything.
int refuse(void* opaque, uint32_t, Task, void*) {
  // Counts the call but runs no band, so it also serves to show that a runner was not called at
  // all.
  ++static_cast<Calls*>(opaque)->runs;
  return 1;
}

int run_then_fail(void* opaque, uint32_t count, Task task, void* task_opaque) {
  reverse(opaque, count, task, task_opaque);
  // The image is complete by now, yet a negative result must count as failure just as the 1 from
  // refuse does.
  return -1;
}

const Runner kRunners[] = {
    {"reverse", reverse}, {"shuffled", shuffled}, {"thread_each", thread_each}};

// 640 x 482 makes four bands of 122 rows, the last one short; 2064 x 96
// three, in whole cache lines for the streaming stores.
const Size kParSizes[] = {{640, 482}, {2064, 96}};

// Both formats share the same sizes; the unused parameter lets for_each_case call this the same
// way as sizes_of.
std::vector<Size> par_sizes(uint32_t) {
  return std::vector<Size>(std::begin(kParSizes), std::end(kParSizes));
}

TEST(ColourPar, EveryRunnerOrderMakesTheWholeFrame) {
  for_each_case(par_sizes, [](const Case& c) {
    for (const Runner& r : kRunners) {
      SCOPED_TRACE(r.name);
      Calls calls;
      std::vector<uint8_t> out(c.whole.size(), kCanary);
      ASSERT_EQ(c.par(out.data(), r.run, &calls), CNV_OK);
      EXPECT_EQ(calls.runs, 1);
      // Three is the smaller of the two band counts: 482 rows split into 122, 122, 122 and 116,
      // and the 96-row frame makes three bands.
      EXPECT_GE(calls.tasks, 3u) << "the frame is cut into bands";
      EXPECT_EQ(out, c.whole);
    }
    std::vector<uint8_t> out(c.whole.size(), kCanary);
    // Without a runner the call must still convert every band by itself.
    ASSERT_EQ(c.par(out.data(), nullptr, nullptr), CNV_OK);
    EXPECT_EQ(out, c.whole) << "no runner";
  });
}

TEST(ColourPar, ThreadPoolMakesTheWholeFrame) {
  // One pool serves all cases, so it is also tested over many runs in a row.
  nolcnv_threads* pool = nolcnv_threads_create(0);
  ASSERT_NE(pool, nullptr);
  for_each_case(par_sizes, [pool](const Case& c) {
    std::vector<uint8_t> out(c.whole.size(), kCanary);
    ASSERT_EQ(c.par(out.data(), nolcnv_threads_run, pool), CNV_OK);
    EXPECT_EQ(out, c.whole);
  });
  // Reached even after a failed comparison, because an ASSERT inside the lambda returns from the
  // lambda only.
  nolcnv_threads_destroy(pool);
}

TEST(ColourPar, FailingRunnerGivesRunnerError) {
  const HashedColorlut lut(16);
  for (const uint32_t format : kFormats) {
    // Uses a size that is cut into several bands; a small frame would not call the runner at all.
    const Case c(format, 1, {640, 482}, lut.get());
    for (const cnv_runner runner : {refuse, run_then_fail}) {
      Calls calls;
      std::vector<uint8_t> out(c.whole.size(), kCanary);
      // The bytes are not compared, because one runner leaves the image unwritten and the other
      // completes it. The status has to be the same for both.
      EXPECT_EQ(c.par(out.data(), runner, &calls), CNV_ERR_RUNNER);
      EXPECT_EQ(calls.runs, 1);
    }
  }
}

// A small frame is one band on the calling thread: the runner is not called.
TEST(ColourPar, SmallFrameRunsAsOneBand) {
  const HashedColorlut lut(16);
  for (const uint32_t format : kFormats) {
    const Case c(format, 3, {64, 48}, lut.get());
    Calls calls;
    std::vector<uint8_t> out(c.whole.size(), kCanary);
    // refuse would turn any runner call into CNV_ERR_RUNNER, so CNV_OK already shows that the call
    // did without it.
    EXPECT_EQ(c.par(out.data(), refuse, &calls), CNV_OK);
    EXPECT_EQ(calls.runs, 0);
    EXPECT_EQ(out, c.whole);
  }
}

// The whole-frame checks, before any band: same statuses, runner not called.
TEST(ColourPar, RefusesAsTheWholeFrameCall) {
  const HashedColorlut lut(12);
  const auto frame = random_frame(16, 16, 12, 3);
  // The last row has a bad format and height 0: the format is checked first, so the result is a
  // refusal and not CNV_OK.
  const struct {
    uint32_t mode;
    int32_t width, height;
    int status;
  } cases[] = {{0x20, 16, 16, CNV_ERR_ARG}, {0x04000000, 16, 16, CNV_ERR_ARG},
               {k32, 15, 16, CNV_ERR_ARG},  {k24, 2, 16, CNV_ERR_ARG},
               {k24, 16, 0, CNV_OK},        {k32, 16, -2, CNV_OK},
               {0x20, 16, 0, CNV_ERR_ARG}};
  for (const auto& k : cases) {
    Calls calls;
    std::vector<uint8_t> out(4 * 16 * 16, kCanary);
    HeapHarness heap;
    EXPECT_EQ(nolcnv_conv_buf_12tocol_par(k.mode, k.width, k.height, frame.data(), out.data(),
                                          lut.get(), refuse, &calls),
              k.status);
    // The whole-frame call must return the same status for the same arguments. It shares the
    // output buffer, so the check on the bytes below covers both calls.
    EXPECT_EQ(
        nolcnv_conv_buf_12tocol(k.mode, k.width, k.height, frame.data(), out.data(), lut.get()),
        k.status);
    EXPECT_EQ(calls.runs, 0);
    EXPECT_EQ(heap.allocations(), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), kCanary));
  }
}

}  // namespace
