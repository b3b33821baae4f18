// The row-range and parallel forms of the grey and pseudo-colour
// conversions against their whole-frame entry points: ranges in any order
// and split, bands in any order and on any threads, give the whole-frame
// bytes; a range writes its rows only; refused calls write nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel_harness/compare.h"
#include "kernel_harness/guarded_buffer.h"
#include "kernel_harness/isa_list.h"
#include "kernel_harness/large_calls.h"
#include "kernel_harness/orientations.h"
#include "kernel_harness/records.h"
#include "support/render_cases.h"
#include "nolcnv.h"
#include "nolcnv_threads.h"

namespace {

using namespace nolcnv_test;
using Bytes = std::vector<uint8_t>;
using Edge = GuardedBuffer::Edge;

using WholeFn = int (*)(int32_t, int32_t, int32_t, const uint16_t*, uint8_t*, const void*);
using RowsFn = int (*)(int32_t, int32_t, int32_t, const uint16_t*, uint8_t*, const void*, int32_t,
                       int32_t);
using ParFn = int (*)(int32_t, int32_t, int32_t, const uint16_t*, uint8_t*, const void*, cnv_runner,
                      void*);

// The cast goes through void* so that one template serves uint8_t, uint32_t and void outputs; a
// direct static_cast from uint8_t* to uint32_t* would not compile.
template <typename Output>
Output* as_output(uint8_t* o) {
  return static_cast<Output*>(static_cast<void*>(o));
}

// The entry point is a template argument, so each instantiation is a plain function of type
// WholeFn and entry points with different record and output types fit in one table. The record's
// type is erased here: r must really point at a Record, because the cast back checks nothing.
template <typename Record, typename Output,
          int (*fn)(int32_t, int32_t, int32_t, const uint16_t*, Output*, const Record*)>
int whole_of(int32_t m, int32_t w, int32_t h, const uint16_t* f, uint8_t* o, const void* r) {
  return fn(m, w, h, f, as_output<Output>(o), static_cast<const Record*>(r));
}

// The same erasure for the row-range form. first and count go through unchanged, so a test that
// passes a bad range sees the library's own answer and not one from the wrapper.
template <typename Record, typename Output,
          int (*fn)(int32_t, int32_t, int32_t, const uint16_t*, Output*, const Record*, int32_t,
                    int32_t)>
int rows_of(int32_t m, int32_t w, int32_t h, const uint16_t* f, uint8_t* o, const void* r,
            int32_t first, int32_t count) {
  return fn(m, w, h, f, as_output<Output>(o), static_cast<const Record*>(r), first, count);
}

// The same erasure for the parallel form. runner and opaque are handed on as they are, a null
// runner included.
template <typename Record, typename Output,
          int (*fn)(int32_t, int32_t, int32_t, const uint16_t*, Output*, const Record*, cnv_runner,
                    void*)>
int par_of(int32_t m, int32_t w, int32_t h, const uint16_t* f, uint8_t* o, const void* r,
           cnv_runner runner, void* opaque) {
  return fn(m, w, h, f, as_output<Output>(o), static_cast<const Record*>(r), runner, opaque);
}

// One conversion in one orientation, with its three forms side by side. mode already holds the
// depth and orientation bits together, pseudo decides which record type the functions expect, and
// depth gives the image and stride sizes for the buffers.
struct Case {
  std::string name;
  bool pseudo;
  int32_t mode;
  Depth depth;
  WholeFn whole;
  RowsFn rows;
  ParFn par;
};

// Every depth and pseudo depth in every orientation.
const std::vector<Case>& cases() {
  // Built on the first call and kept for the life of the program, so references and pointers to a
  // Case, such as the one in RangeTasks, stay valid.
  static const std::vector<Case> all = [] {
    using B = cnv_bwlut;
    using P = cnv_pseudolut;
    // A Case before its orientation is chosen: depth_mode still lacks the orientation bits.
    struct Entry {
      const char* name;
      bool pseudo;
      int32_t depth_mode;
      Depth depth;
      WholeFn whole;
      RowsFn rows;
      ParFn par;
    };
    // The grey depths each have functions of their own and leave depth_mode at 0. The two pseudo
    // rows share the same three functions, and the depth bits in the mode alone tell them apart.
    const Entry entries[] = {
        {"grey8", false, 0, kDepth8, whole_of<B, uint8_t, nolcnv_conv_buf_12to8>,
         rows_of<B, uint8_t, nolcnv_conv_buf_12to8_rows>,
         par_of<B, uint8_t, nolcnv_conv_buf_12to8_par>},
        {"grey24", false, 0, kDepth24, whole_of<B, uint8_t, nolcnv_conv_buf_12to24>,
         rows_of<B, uint8_t, nolcnv_conv_buf_12to24_rows>,
         par_of<B, uint8_t, nolcnv_conv_buf_12to24_par>},
        {"grey32", false, 0, kDepth32, whole_of<B, uint32_t, nolcnv_conv_buf_12to32>,
         rows_of<B, uint32_t, nolcnv_conv_buf_12to32_rows>,
         par_of<B, uint32_t, nolcnv_conv_buf_12to32_par>},
        {"pseudo24", true, CNV_PSEUDO_24, kDepth24, whole_of<P, void, nolcnv_conv_buf_12topseudo>,
         rows_of<P, void, nolcnv_conv_buf_12topseudo_rows>,
         par_of<P, void, nolcnv_conv_buf_12topseudo_par>},
        {"pseudo32", true, CNV_PSEUDO_32, kDepth32, whole_of<P, void, nolcnv_conv_buf_12topseudo>,
         rows_of<P, void, nolcnv_conv_buf_12topseudo_rows>,
         par_of<P, void, nolcnv_conv_buf_12topseudo_par>},
    };
    std::vector<Case> out;
    // Crosses each entry with each orientation. The orientation bits are or'ed into depth_mode,
    // and the name becomes entry/orientation for the failure messages.
    for (const Entry& e : entries)
      for (const Orientation& o : kOrientations)
        out.push_back({std::string(e.name) + "/" + o.name, e.pseudo, e.depth_mode | o.bits, e.depth,
                       e.whole, e.rows, e.par});
    return out;
  }();
  return all;
}

// Random 12-bit tables and palettes, shared by every case.
struct Records {
  // Both records are filled from one generator, grey first. Swapping the two calls would change
  // the contents that a given seed produces.
  GreyRecord grey;
  PseudoRecord pseudo;
  explicit Records(uint32_t seed) {
    std::mt19937 rng(seed);
    randomise(rng, *grey.p);
    randomise(rng, *pseudo.p);
  }
  // The choice must follow c.pseudo, since the wrappers cast this pointer back to cnv_pseudolut or
  // cnv_bwlut without a check.
  const void* of(const Case& c) const {
    return c.pseudo ? static_cast<const void*>(pseudo.p) : static_cast<const void*>(grey.p);
  }
};

struct Size {
  int32_t width, height;
};
// Odd and even widths on both sides of whole 16-pixel blocks.
const Size kSizes[] = {{1, 1},  {2, 3},  {15, 4}, {16, 5}, {17, 2},
                       {31, 7}, {32, 3}, {33, 6}, {47, 5}};

// The plain settings, and every call counted as large (streaming stores and
// the colour table on small frames).
enum class Calls { kAsSized, kAllLarge };
// Holds the two settings objects for as long as the calls under test run, so it has to be a named
// local that outlives them. For kAsSized both pointers stay null and nothing is set up.
struct LargeCalls {
  explicit LargeCalls(Calls c) {
    if (c == Calls::kAllLarge) {
      stream = std::make_unique<StreamEverything>();
      table = std::make_unique<ColourTableEverywhere>();
    }
  }
  std::unique_ptr<StreamEverything> stream;
  std::unique_ptr<ColourTableEverywhere> table;
};

// The reference image for the other forms. It starts as 0x11 while the images compared with it
// start as kCanary, so a byte that neither call writes still shows up as a difference when those
// two fill values differ. EXPECT_EQ is used because ASSERT_EQ needs a function returning void.
Bytes whole_image(const Case& c, const Records& r, const std::vector<uint16_t>& frame,
                  int32_t width, int32_t height) {
  Bytes out(c.depth.image(width, height), 0x11);
  EXPECT_EQ(c.whole(c.mode, width, height, frame.data(), out.data(), r.of(c)), CNV_OK);
  return out;
}

// Rows first up to, but not including, first + count. A count of 0 is a legal empty range.
struct Range {
  int32_t first, count;
};

// The frame cut at `cuts` random places (repeats make empty ranges), in a
// random order.
std::vector<Range> random_split(std::mt19937& rng, int32_t height, int cuts) {
  // Having 0 and height in the list from the start makes the pieces cover the frame exactly once.
  // With height 5 and cuts 3, 1, 3 the sorted list is 0, 1, 3, 3, 5, which gives the ranges 0+1,
  // 1+2, 3+0 and 3+2.
  std::vector<int32_t> at = {0, height};
  std::uniform_int_distribution<int32_t> pick(0, height);
  // Both ends of the distribution can be drawn, so an empty range may also fall at the very top
  // or, as height+0, just past the last row.
  for (int i = 0; i < cuts; ++i) at.push_back(pick(rng));
  std::sort(at.begin(), at.end());
  std::vector<Range> out;
  for (std::size_t i = 0; i + 1 < at.size(); ++i) out.push_back({at[i], at[i + 1] - at[i]});
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

// Six splits for one frame: the whole height at once, single rows in random order, and four random
// splits of 2, 3, 4 and 6 ranges.
std::vector<std::vector<Range>> splits(std::mt19937& rng, int32_t height) {
  std::vector<std::vector<Range>> out = {{{0, height}}};
  std::vector<Range> each_row;
  for (int32_t r = 0; r < height; ++r) each_row.push_back({r, 1});
  std::shuffle(each_row.begin(), each_row.end(), rng);
  out.push_back(each_row);
  for (int cuts : {1, 2, 3, 5}) out.push_back(random_split(rng, height, cuts));
  return out;
}

// Names the failing combination. The sizes and kernel form are not in the case name, so a failure
// without this text could not be traced to its setting.
std::string where(const Case& c, nolcnv::Isa isa, const Size& s, Calls calls) {
  return c.name + " " + isa_name(isa) + " " + std::to_string(s.width) + "x" +
         std::to_string(s.height) + (calls == Calls::kAllLarge ? " large" : "");
}

// body(isa, calls, size, frame) in every kernel form, as sized and with
// every call large, on a random frame of each size.
template <class Body>
void each_setting(std::mt19937& rng, const Body& body) {
  for (nolcnv::Isa isa : supported_isas()) {
    // Must stay in scope over the loops below, so that the reference image and the image under
    // test come from the same kernel form.
    const IsaCap cap(isa);
    for (Calls calls : {Calls::kAsSized, Calls::kAllLarge}) {
      const LargeCalls large(calls);
      // Each call of body gets a newly drawn frame. The body may draw from the same generator, as
      // the split test does, so the frames depend on all earlier draws and a change in one place
      // shifts those after it.
      for (const Size& s : kSizes) body(isa, calls, s, random_frame(rng, s.width, s.height, 4096));
    }
  }
}

TEST(RenderRows, AnySplitInAnyOrderGivesTheWholeFrame) {
  const Records records(1);
  std::mt19937 rng(2);
  each_setting(
      rng, [&](nolcnv::Isa isa, Calls calls, const Size& s, const std::vector<uint16_t>& frame) {
        for (const Case& c : cases()) {
          SCOPED_TRACE(where(c, isa, s, calls));
          // Computed inside the setting, so the rows form is compared with the whole-frame form
          // under equal conditions. Differences between kernel forms are not what this test looks
          // for.
          const Bytes whole = whole_image(c, records, frame, s.width, s.height);
          for (const std::vector<Range>& split : splits(rng, s.height)) {
            // A new canary image for each split: rows left over from an earlier split would
            // otherwise hide a row that this one misses.
            Bytes out(whole.size(), kCanary);
            for (const Range& r : split)
              ASSERT_EQ(c.rows(c.mode, s.width, s.height, frame.data(), out.data(), records.of(c),
                               r.first, r.count),
                        CNV_OK)
                  << "rows " << r.first << "+" << r.count;
            // Compared after the last range, which also catches a range that damages rows written
            // by an earlier one.
            ASSERT_EQ(out, whole) << split.size() << " ranges";
          }
        }
      });
}

// One range, with frame and image against guard pages on either side and
// canary bytes everywhere else in the image.
TEST(RenderRows, OneRangeWritesItsRowsOnly) {
  const Records records(3);
  std::mt19937 rng(4);
  each_setting(
      rng, [&](nolcnv::Isa isa, Calls calls, const Size& s, const std::vector<uint16_t>& words) {
        const int32_t h = s.height;
        // The first row, the last row, the lower half, the whole frame and an empty range. The
        // lower half ends exactly at the last row because h / 2 + (h + 1) / 2 is h: for h = 5 it
        // is rows 2+3, for h = 1 rows 0+1.
        const Range ranges[] = {{0, 1}, {h - 1, 1}, {h / 2, (h + 1) / 2}, {0, h}, {h / 3, 0}};
        for (const Case& c : cases()) {
          const Bytes whole = whole_image(c, records, words, s.width, h);
          const std::size_t stride = c.depth.stride(s.width);
          // A buffer has its guard page on one side at a time, so both edges are needed to catch
          // accesses past the end as well as before the start.
          for (Edge edge : {Edge::After, Edge::Before}) {
            SCOPED_TRACE(where(c, isa, s, calls) +
                         (edge == Edge::After ? " guard after" : " guard before"));
            GuardedBuffer frame(words.size() * sizeof(uint16_t), edge);
            std::memcpy(frame.data(), words.data(), frame.size());
            GuardedBuffer out(whole.size(), edge);
            for (const Range& r : ranges) {
              // The buffer is reused for all five ranges, so the canaries have to be restored
              // before each call.
              std::memset(out.data(), kCanary, out.size());
              ASSERT_EQ(c.rows(c.mode, s.width, h, frame.as<uint16_t>(), out.data(), records.of(c),
                               r.first, r.count),
                        CNV_OK);
              Bytes expected(whole.size(), kCanary);
              // Ranges count rows of the output image in memory order, whatever the orientation,
              // so row first starts at first * stride. The stride includes padding, which makes
              // the padding of the chosen rows part of what must be written.
              const std::size_t from = static_cast<std::size_t>(r.first) * stride;
              const std::size_t to = from + static_cast<std::size_t>(r.count) * stride;
              // For the empty range from equals to, nothing is copied, and the expected image
              // stays all canary.
              std::copy(whole.begin() + from, whole.begin() + to, expected.begin() + from);
              ASSERT_EQ(Bytes(out.data(), out.data() + out.size()), expected)
                  << "rows " << r.first << "+" << r.count;
            }
          }
        }
      });
}

// A range is legal when first and count are not negative and first + count does not pass the
// height, with a height below zero counting as zero. The height varies here because that last rule
// needs its own rows; the width is fixed by the test.
struct BadRange {
  int32_t height, first, count;
};
// An empty range must still start inside the frame or at its end: 6+0 of 5 rows is refused, while
// 5+0 is accepted in the test for empty ranges. The INT32_MAX rows rule out a check that adds in
// 32 bits: 1 + INT32_MAX does not fit, and a wrapped, negative sum would look smaller than the
// height. The last rows show that heights of 0 and below have no row to offer.
const BadRange kBadRanges[] = {
    {5, -1, 1},
    {5, 0, -1},
    {5, -1, 0},
    {5, 0, 6},
    {5, 5, 1},
    {5, 6, 0},
    {5, 4, 2},
    {5, INT32_MIN, 1},
    {5, 1, INT32_MIN},
    {5, INT32_MAX, 1},
    {5, 1, INT32_MAX},
    {5, INT32_MAX, INT32_MAX},
    {INT32_MAX, INT32_MAX, 1},
    {INT32_MAX, 1, INT32_MAX},
    {INT32_MAX, INT32_MAX, INT32_MAX},
    {0, 0, 1},
    {0, 1, 0},
    {-3, 0, 1},
    {-3, 1, 0},
    {INT32_MIN, 0, 1},
};

// Calls that write nothing, on zero-byte buffers against the guard page:
// any access faults.
TEST(RenderRows, BadRangesAreRefusedUntouched) {
  const Records records(5);
  for (Edge edge : {Edge::After, Edge::Before}) {
    GuardedBuffer frame(0, edge), out(0, edge);
    for (const Case& c : cases())
      for (const BadRange& b : kBadRanges)
        EXPECT_EQ(c.rows(c.mode, 3, b.height, frame.as<uint16_t>(), out.data(), records.of(c),
                         b.first, b.count),
                  CNV_ERR_ARG)
            << c.name << " height " << b.height << " rows " << b.first << "+" << b.count;
  }
}

// Empty ranges, images without rows or columns: nothing written, CNV_OK.
TEST(RenderRows, EmptyRangesWriteNothing) {
  const Records records(6);
  // Each range is legal for its height, so the answer is CNV_OK and not CNV_ERR_ARG. With a width
  // of 0 or less even a range with rows in it, such as 1+3 of 5, has no pixels to write.
  const struct {
    int32_t width, height, first, count;
  } empty[] = {{3, 5, 0, 0},         {3, 5, 5, 0}, {3, 0, 0, 0},  {3, -3, 0, 0},
               {3, INT32_MIN, 0, 0}, {0, 5, 1, 3}, {-4, 5, 0, 5}, {INT32_MIN, 2, 0, 2}};
  for (Edge edge : {Edge::After, Edge::Before}) {
    GuardedBuffer frame(0, edge), out(0, edge);
    for (const Case& c : cases())
      for (const auto& e : empty)
        EXPECT_EQ(c.rows(c.mode, e.width, e.height, frame.as<uint16_t>(), out.data(), records.of(c),
                         e.first, e.count),
                  CNV_OK)
            << c.name << " " << e.width << "x" << e.height << " rows " << e.first << "+" << e.count;
  }
}

// What a test runner saw: how often it was called, with how many bands.
struct RunnerLog {
  // calls adds up over all uses of one log, which lets a test make many calls and check the total
  // once. count keeps the latest value.
  int calls = 0;
  uint32_t count = 0;
};
// opaque must be the RunnerLog passed to the par call. The update takes no lock: the runners call
// this on their own thread before they start a task.
RunnerLog& note(void* opaque, uint32_t count) {
  RunnerLog& log = *static_cast<RunnerLog*>(opaque);
  ++log.calls;
  log.count = count;
  return log;
}

using Task = void (*)(void*, uint32_t);

// The test i-- > 0 compares before it decrements, so the unsigned index runs count - 1 down to 0
// and the loop ends without using a wrapped value. For a count of 3 the order is 2, 1, 0.
int reverse_runner(void* opaque, uint32_t count, Task task, void* task_opaque) {
  note(opaque, count);
  for (uint32_t i = count; i-- > 0;) task(task_opaque, i);
  return 0;
}

// Seeding with count makes the order repeatable for a given number of bands. As in the other
// working runners, each index runs once and has finished before the return of 0.
int shuffled_runner(void* opaque, uint32_t count, Task task, void* task_opaque) {
  note(opaque, count);
  std::vector<uint32_t> order(count);
  for (uint32_t i = 0; i < count; ++i) order[i] = i;
  std::mt19937 rng(count);
  std::shuffle(order.begin(), order.end(), rng);
  for (uint32_t i : order) task(task_opaque, i);
  return 0;
}

// All threads are joined before the return, because the bands use the caller's frame and image,
// which may be gone or be read as soon as the par call returns.
int thread_runner(void* opaque, uint32_t count, Task task, void* task_opaque) {
  note(opaque, count);
  std::vector<std::thread> threads;
  for (uint32_t i = 0; i < count; ++i) threads.emplace_back(task, task_opaque, i);
  for (std::thread& t : threads) t.join();
  return 0;
}

// Returns nonzero without running a task. It also serves calls that should not reach a runner:
// reaching it would raise the log's count and turn the expected result into CNV_ERR_RUNNER.
int failing_runner(void* opaque, uint32_t count, Task, void*) {
  note(opaque, count);
  return 1;
}

// Several bands, odd width, a short last band.
constexpr Size kBanded = {257, 1031};
// One band: the runner is never called.
constexpr Size kOneBand = {64, 64};

TEST(RenderPar, EveryRunnerOrderGivesTheWholeFrame) {
  const Records records(7);
  std::mt19937 rng(8);
  const struct {
    const char* name;
    cnv_runner runner;
  } runners[] = {{"reverse", reverse_runner},
                 {"shuffled", shuffled_runner},
                 {"thread per band", thread_runner},
                 {"null", nullptr}};
  for (const Size& s : {kBanded, kOneBand}) {
    // Drawn once per size, so all kernel forms, cases and runners convert the same pixels.
    const std::vector<uint16_t> frame = random_frame(rng, s.width, s.height, 4096);
    for (nolcnv::Isa isa : supported_isas()) {
      const IsaCap cap(isa);
      for (Calls calls : {Calls::kAsSized, Calls::kAllLarge}) {
        const LargeCalls large(calls);
        for (const Case& c : cases()) {
          const Bytes whole = whole_image(c, records, frame, s.width, s.height);
          for (const auto& r : runners) {
            SCOPED_TRACE(where(c, isa, s, calls) + " " + r.name);
            RunnerLog log;
            Bytes out(whole.size(), kCanary);
            ASSERT_EQ(c.par(c.mode, s.width, s.height, frame.data(), out.data(), records.of(c),
                            r.runner, &log),
                      CNV_OK);
            ASSERT_EQ(out, whole);
            // The height is enough to tell the two sizes apart. A banded frame has to reach the
            // runner exactly once with more than one band. With a null runner the image must still
            // be complete, and the log, though passed as opaque, must stay untouched.
            if (r.runner && s.height == kBanded.height) {
              EXPECT_EQ(log.calls, 1);
              EXPECT_GT(log.count, 1u);
            } else {
              EXPECT_EQ(log.calls, 0);
            }
          }
        }
      }
    }
  }
}

TEST(RenderPar, AFailingRunnerIsReported) {
  const Records records(9);
  std::mt19937 rng(10);
  const std::vector<uint16_t> frame = random_frame(rng, kBanded.width, kBanded.height, 4096);
  for (const Case& c : cases()) {
    RunnerLog log;
    // The image content is not checked, as no band runs. The status and the single call are what
    // count: a failure must be passed on and not answered with another attempt.
    Bytes out(c.depth.image(kBanded.width, kBanded.height));
    EXPECT_EQ(c.par(c.mode, kBanded.width, kBanded.height, frame.data(), out.data(), records.of(c),
                    failing_runner, &log),
              CNV_ERR_RUNNER)
        << c.name;
    EXPECT_EQ(log.calls, 1) << c.name;
  }
}

// Modes the case's entry point refuses.
std::vector<int32_t> bad_modes(const Case& c) {
  // Each list starts with the valid mode plus one extra bit, so a check that masks the mode before
  // comparing would be caught. Each family also gets a mode of the other: CNV_NORMAL for
  // pseudo-colour, CNV_PSEUDO_24 for grey.
  if (c.pseudo) return {c.mode | 0x100, 0x14, 0x17, CNV_NORMAL, 0x1C, -1};
  return {c.mode | 0x100, 0x02, 0x04, CNV_PSEUDO_24, -1, INT32_MIN};
}

// Refused modes, and sizes without pixels: nothing runs, nothing is
// touched.
TEST(RenderPar, RefusedAndEmptyCallsRunNothing) {
  const Records records(11);
  // One dimension of 0 or less is enough for an empty image, whatever the other is. The last pair
  // also has a product that does not fit in 32 bits.
  const Size empty[] = {{0, 0}, {0, 5}, {5, 0}, {-1, 5}, {5, -1}, {INT32_MIN, INT32_MAX}};
  for (Edge edge : {Edge::After, Edge::Before}) {
    GuardedBuffer frame(0, edge), out(0, edge);
    for (const Case& c : cases()) {
      RunnerLog log;
      // The size is one that would normally be split into bands, while the buffers hold zero
      // bytes, so the mode has to be refused before a pixel is read or the runner is called.
      for (int32_t bad : bad_modes(c))
        EXPECT_EQ(c.par(bad, kBanded.width, kBanded.height, frame.as<uint16_t>(), out.data(),
                        records.of(c), failing_runner, &log),
                  CNV_ERR_ARG)
            << c.name << " mode " << bad;
      for (const Size& s : empty)
        EXPECT_EQ(c.par(c.mode, s.width, s.height, frame.as<uint16_t>(), out.data(), records.of(c),
                        failing_runner, &log),
                  CNV_OK)
            << c.name << " " << s.width << "x" << s.height;
      EXPECT_EQ(log.calls, 0) << c.name;
    }
  }
}

TEST(RenderRows, RefusedModesWriteNothing) {
  const Records records(12);
  GuardedBuffer frame(0), out(0);
  // Rows 0+1 are legal for a 3x5 frame, which leaves the mode as the reason for the refusal.
  for (const Case& c : cases())
    for (int32_t bad : bad_modes(c))
      EXPECT_EQ(c.rows(bad, 3, 5, frame.as<uint16_t>(), out.data(), records.of(c), 0, 1),
                CNV_ERR_ARG)
          << c.name << " mode " << bad;
}

// Lets unique_ptr own the pool, so it is destroyed on early exits from a failed ASSERT too.
// unique_ptr does not call the deleter for a null pointer.
struct PoolDeleter {
  void operator()(nolcnv_threads* p) const { nolcnv_threads_destroy(p); }
};

// Ranges the caller hands to the pool itself, one per task.
struct RangeTasks {
  const Case* c;
  const void* record;
  const uint16_t* frame;
  uint8_t* out;
  int32_t width, height, rows_per_task;
  // Each task writes its own slot, so no lock is needed and the results can be checked on the
  // test's thread afterwards. The array size limits the number of tasks.
  int status[64];
  static void run(void* opaque, uint32_t i) {
    RangeTasks& t = *static_cast<RangeTasks*>(opaque);
    // The last task may be short: with 1031 rows in steps of 33, task 31 starts at row 1023 and
    // takes min(33, 8) = 8 rows.
    const int32_t first = static_cast<int32_t>(i) * t.rows_per_task;
    const int32_t count = std::min(t.rows_per_task, t.height - first);
    t.status[i] = t.c->rows(t.c->mode, t.width, t.height, t.frame, t.out, t.record, first, count);
  }
};

TEST(RenderPar, ThePoolGivesTheWholeFrame) {
  std::unique_ptr<nolcnv_threads, PoolDeleter> pool(nolcnv_threads_create(0));
  ASSERT_NE(pool, nullptr);
  const Records records(13);
  std::mt19937 rng(14);
  const std::vector<uint16_t> frame = random_frame(rng, kBanded.width, kBanded.height, 4096);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Bytes whole = whole_image(c, records, frame, kBanded.width, kBanded.height);
    Bytes out(whole.size(), kCanary);
    // nolcnv_threads_run serves directly as the runner, with the pool as its opaque pointer. The
    // same pool then runs the caller's own tasks below, for each case in turn.
    ASSERT_EQ(c.par(c.mode, kBanded.width, kBanded.height, frame.data(), out.data(), records.of(c),
                    nolcnv_threads_run, pool.get()),
              CNV_OK);
    EXPECT_EQ(out, whole);

    // 33 rows per task: ranges that are not the library's bands.
    RangeTasks tasks{&c, records.of(c), frame.data(), nullptr, kBanded.width, kBanded.height, 33,
                     {}};
    Bytes ranged(whole.size(), kCanary);
    // The initialiser left out null, so this has to come before the run.
    tasks.out = ranged.data();
    // Rounds up so that the short last range is counted: (1031 + 32) / 33 = 32 tasks, which fits
    // the 64 status slots.
    const uint32_t count = static_cast<uint32_t>((kBanded.height + 32) / 33);
    ASSERT_LE(count, sizeof tasks.status / sizeof tasks.status[0]);
    ASSERT_EQ(nolcnv_threads_run(pool.get(), count, RangeTasks::run, &tasks), 0);
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(tasks.status[i], CNV_OK) << "task " << i;
    EXPECT_EQ(ranged, whole);
  }
}

}  // namespace
