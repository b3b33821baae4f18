// White-balance estimation: worked figures, phase layouts, the order of the
// checks, the rows and columns left out, the 64-bit extension for large
// thresholds and offsets, and random frames against an independent model;
// all of it under every kernel form, and every fast form against the plain
// one on random frames.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cfenv>
#include <random>
#include <vector>

#include "nolcnv.h"
#include "kernel_harness/guarded_buffer.h"
#include "kernel_harness/isa_list.h"
#include "kernel_harness/result.h"
#include "support/isa_skip.h"
#include "support/wb_cells.h"

namespace {

// Preset into each factor before a call, so a comparison with kFailedWb or kFailedArg also shows
// that a failing call left all three outputs alone.
constexpr int16_t kSentinel = nolcnv_test::kUnsetFactor;

using nolcnv_test::Result;

// From red 1000, green 2000, blue 1500: ratios to green, times 10000, are 5000 and 7500; 100000000
// over these gives 20000 and 13333; with green's 10000 they average 14444. Each over that average,
// in truncated hundredths, is 138, 69 and 92.
const Result kWorked{CNV_OK, 138, 69, 92};
const Result kFailedWb{CNV_ERR_WB, kSentinel, kSentinel, kSentinel};
const Result kFailedArg{CNV_ERR_ARG, kSentinel, kSentinel, kSentinel};

// Builds a record whose tables and red and blue parts are zero. It suffices because the estimate
// is meant to depend on green.bits and green.wide_index alone.
cnv_colorlut record(int32_t bits, int32_t wide_index = 0) {
  cnv_colorlut r;
  std::memset(&r, 0, sizeof r);
  r.green.bits = bits;
  r.green.wide_index = wide_index;
  return r;
}

// The default percentages put 12-bit samples strictly between 204 (5 * 4096 / 100) and 3891 (95 *
// 4096 / 100). The offset is subtracted from a sample after scaling, so a negative one raises it.
struct Params {
  uint32_t mode = 0;
  int32_t low = 5, high = 95, offset = 0;
};

// Takes the frame as a raw pointer and a size separate from any Frame, so tests can pass null or a
// size that differs from the buffer. Such a call must fail its checks or stay within the buffer.
Result run(int32_t width, int32_t height, const uint16_t* frame, const cnv_colorlut& lut,
           const Params& p = {}) {
  Result r{0, kSentinel, kSentinel, kSentinel};
  r.status = nolcnv_whitebalance(p.mode, width, height, frame, &lut, p.low, p.high, p.offset,
                                 &r.red, &r.green, &r.blue);
  return r;
}

uint32_t phase_mode(int phase) { return static_cast<uint32_t>(phase) << CNV_PHASE_SHIFT; }

using nolcnv_test::kPlaces;
using nolcnv_test::Place;

// Row-major samples that start at zero. Zero fails the default lower threshold, so a cell that is
// never written is not counted.
struct Frame {
  int32_t width, height;
  std::vector<uint16_t> samples;
  Frame(int32_t w, int32_t h) : width(w), height(h), samples(size_t(w) * size_t(h), 0) {}
  // No bounds check: y and x must lie inside the frame. The index is computed in size_t so that
  // large frames do not overflow int.
  uint16_t& at(int y, int x) { return samples[size_t(y) * size_t(width) + size_t(x)]; }
  const uint16_t* data() const { return samples.data(); }

  // Writes one cell (top-left corner at even y, x) in the given phase.
  void cell(int phase, int y, int x, int red, int green1, int green2, int blue) {
    // place_cell decides which corner gets which colour for the phase and calls back with the
    // offset inside the 2 x 2 cell; the lambda adds the cell's own corner.
    nolcnv_test::place_cell(phase, red, green1, green2, blue, [&](int dy, int dx, int v) {
      at(y + dy, x + dx) = static_cast<uint16_t>(v);
    });
  }
  // Fills whole cells only, so an odd last column or row stays zero. A scale of 16 with an add of
  // 15 turns 1000 into 16015, which shifts back down to 1000; the products must stay below 65536
  // to survive the cast in cell().
  void fill(int phase, int red, int green, int blue, int scale = 1, int add = 0) {
    for (int y = 0; y + 1 < height; y += 2)
      for (int x = 0; x + 1 < width; x += 2)
        cell(phase, y, x, red * scale + add, green * scale + add, green * scale + add,
             blue * scale + add);
  }
};

// Every cell red 1000, greens 2000, blue 1500: 100 cells from row 30 on.
Frame worked_frame(int phase = 0, int32_t width = 20, int32_t height = 50) {
  // The default size holds exactly the least number of cells that succeeds, (50 - 30) / 2 pairs of
  // 20 / 2 cells. Losing a single one turns kWorked into kFailedWb, which many tests below rely
  // on.
  Frame f(width, height);
  f.fill(phase, 1000, 2000, 1500);
  return f;
}

// Every test of the suite runs once per set of kernel forms; a set the CPU
// lacks is skipped.
class WhiteBalance : public nolcnv_test::PerSet {
  // Being a fixture member, it is built from the set under test before the test body starts and
  // destroyed after it ends, so each call in the body happens during its lifetime.
  nolcnv_test::IsaCap cap_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Forms, WhiteBalance, testing::ValuesIn(nolcnv_test::all_isas()),
                         nolcnv_test::set_name);

// The three colours have different levels so that a misread layout shows in the factors: with red
// and blue exchanged the result would be 92, 69, 138.
TEST_P(WhiteBalance, WorkedExampleInEveryPhase) {
  const cnv_colorlut lut = record(12);
  for (int phase = 0; phase < 4; ++phase) {
    const Frame f = worked_frame(phase);
    for (int read_as = 0; read_as < 4; ++read_as) {
      SCOPED_TRACE(testing::Message() << "frame phase " << phase << ", mode phase " << read_as);
      const Result r = run(f.width, f.height, f.data(), lut, {.mode = phase_mode(read_as)});
      if (read_as == phase)
        EXPECT_EQ(r, kWorked);
      else
        EXPECT_NE(r, kWorked);  // phases 2 and 3 are not the colour conversion's
    }
  }
}

// A black cell is rejected, and computing it must raise no floating-point
// exception either: a caller with traps enabled would get SIGFPE.
TEST_P(WhiteBalance, RaisesNoFloatingPointException) {
  // Two more rows than the default give 110 cells, so rejecting the black one still leaves 109 and
  // the factors do not change.
  Frame f = worked_frame(0, 20, 52);
  f.cell(0, 30, 0, 0, 0, 0, 0);
  // The exception flags are sticky, so one raised earlier on this thread would otherwise be blamed
  // on the call.
  std::feclearexcept(FE_ALL_EXCEPT);
  EXPECT_EQ(run(f.width, f.height, f.data(), record(12)), kWorked);
  EXPECT_EQ(std::fetestexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW), 0);
}

TEST_P(WhiteBalance, WorksWithConstructedRecordsAndReadsOnlyGreenGeometry) {
  cnv_colorlut* narrow = create_colorlut(12, 0, 255, 0);
  cnv_colorlut* wide = create_colorlut(12, 0, 255, CNV_FLAG_WIDE_INDEX);
  ASSERT_NE(narrow, nullptr);
  ASSERT_NE(wide, nullptr);
  const Frame f = worked_frame();
  // The same picture in 16-bit form: 2000 becomes 32000, which the wide record's 12 bits bring
  // back to 2000. Both records must therefore give the same factors.
  Frame f16(f.width, f.height);
  f16.fill(0, 1000, 2000, 1500, 16);
  EXPECT_EQ(run(f.width, f.height, f.data(), *narrow), kWorked);
  EXPECT_EQ(run(f16.width, f16.height, f16.data(), *wide), kWorked);
  del_colorlut(narrow);
  del_colorlut(wide);

  cnv_colorlut junk;
  std::memset(&junk, 0xFF, sizeof junk);  // tables, red and blue: garbage
  // These two fields must be set after the fill, which would otherwise leave them as garbage too.
  junk.green.bits = 12;
  junk.green.wide_index = 0;
  EXPECT_EQ(run(f.width, f.height, f.data(), junk), kWorked);
}

TEST_P(WhiteBalance, WideSamplesAreScaledBeforeTheTests) {
  // Shifted right by 16 - bits: the low four bits do not matter.
  const cnv_colorlut wide = record(12, 1);
  // 15 is the largest value that fits in the four bits shifted out: 2000 * 16 + 15 = 32015, and
  // 32015 >> 4 is 2000 again.
  for (int add : {0, 15}) {
    Frame f(20, 50);
    f.fill(0, 1000, 2000, 1500, 16, add);
    EXPECT_EQ(run(f.width, f.height, f.data(), wide), kWorked) << "add " << add;
  }
  // Unscaled, every wide sample is far above the upper threshold.
  Frame f(20, 50);
  f.fill(0, 1000, 2000, 1500, 16);
  EXPECT_EQ(run(f.width, f.height, f.data(), record(12, 0)), kFailedWb);
  // wide_index other than 1 is not wide.
  EXPECT_EQ(run(f.width, f.height, f.data(), record(12, 2)), kFailedWb);
}

// The independent model, further down.
struct ModelStats {
  // Counts kept by one model() call. The caller passes a fresh object, since all but accepted are
  // incremented rather than assigned. A cell that fails both second-pass filters counts under
  // outside_window, which is tested first.
  int accepted = 0, retained = 0, outside_window = 0, dark_green = 0;
};

Result model(const Frame& f, int phase, int bits, bool wide, int low_percent, int high_percent,
             int offset, ModelStats& stats);

// Both bounds are exclusive. Offset 796 brings red to 204, equal to the lower threshold, and the
// cells drop out; 795 leaves 205 and they stay. Offset -1891 lifts green to 3891, equal to the
// upper one, while -1890 gives 3890. A high not above low leaves no value that can pass.
TEST_P(WhiteBalance, ThresholdsAndOffset) {
  // Lower threshold 204, upper 3891; red 1000, green 2000, blue 1500.
  struct Case {
    const char* what;
    Params p;
    int expected_status;
  } cases[] = {
      {"offset after scaling leaves red 100", {.offset = 900}, CNV_ERR_WB},
      {"red equals the lower threshold", {.offset = 796}, CNV_ERR_WB},
      {"red just above it", {.offset = 795}, CNV_OK},
      {"green equals the upper threshold", {.offset = -1891}, CNV_ERR_WB},
      {"green just below it", {.offset = -1890}, CNV_OK},
      {"high equal to low", {.low = 5, .high = 5}, CNV_ERR_WB},
      {"high below low", {.low = 50, .high = 10}, CNV_ERR_WB},
      {"negative high", {.low = 0, .high = -5}, CNV_ERR_WB},
      {"zero low", {.low = 0}, CNV_OK},
  };
  const Frame f = worked_frame();
  const cnv_colorlut lut = record(12);
  for (const Case& c : cases) {
    const Result r = run(f.width, f.height, f.data(), lut, c.p);
    EXPECT_EQ(r.status, c.expected_status) << c.what;
    ModelStats stats;
    // The table fixes only the status; the model supplies the factors, which change with the
    // offset because it shifts all the colours by the same amount and so alters their ratios.
    EXPECT_EQ(r, model(f, 0, 12, false, c.p.low, c.p.high, c.p.offset, stats)) << c.what;
  }
}

// The low 24 bits must not matter. The top byte behaves as a signed number: 0x80, 0xFD and 0xFF
// are negative and count as phase 0, while 0x04 and 0x7F are positive, beyond phase 3, and are
// refused.
TEST_P(WhiteBalance, ModeWord) {
  struct Case {
    uint32_t mode;
    int frame_phase;
    Result expected;
  } cases[] = {
      {0x00000000u, 0, kWorked}, {0x00FFFFFFu, 0, kWorked},    {0x01000000u, 1, kWorked},
      {0x01ABCDEFu, 1, kWorked}, {0x02000010u, 2, kWorked},    {0x03000000u, 3, kWorked},
      {0x03FFFFFFu, 3, kWorked}, {0x80000000u, 0, kWorked},    {0xFF000000u, 0, kWorked},
      {0xFDFFFFFFu, 0, kWorked}, {0x04000000u, 0, kFailedArg}, {0x7F000000u, 0, kFailedArg},
  };
  const cnv_colorlut lut = record(12);
  for (const Case& c : cases) {
    const Frame f = worked_frame(c.frame_phase);
    EXPECT_EQ(run(f.width, f.height, f.data(), lut, {.mode = c.mode}), c.expected)
        << std::hex << c.mode;
  }
}

// Below 2 rows the height itself is an argument error. From 2 to 31 it is accepted but holds no
// full row pair from row 30 on, so the estimate fails instead. At 32 the single pair, rows 30 and
// 31, already gives the 100 cells needed.
TEST_P(WhiteBalance, Heights) {
  // Width 200 gives 100 cells per row pair.
  struct Case {
    int32_t height;
    Result expected;
  } cases[] = {
      {INT32_MIN, kFailedArg}, {-1, kFailedArg}, {0, kFailedArg}, {1, kFailedArg},
      {2, kFailedWb},          {31, kFailedWb},  {32, kWorked},   {33, kWorked},
  };
  // 34 rows, so that each height tried below lies within the buffer.
  const Frame f = worked_frame(0, 200, 34);
  const cnv_colorlut lut = record(12);
  for (const Case& c : cases)
    EXPECT_EQ(run(f.width, c.height, f.data(), lut), c.expected) << "height " << c.height;
  // 49 rows: nine row pairs, 90 cells.
  const Frame short_frame = worked_frame(0, 20, 49);
  EXPECT_EQ(run(short_frame.width, short_frame.height, short_frame.data(), lut), kFailedWb);
}

// Unlike a bad height, a bad width is not an argument error, not even a negative one: it means
// zero cells and so too few of them.
TEST_P(WhiteBalance, WidthsBelowTwoHaveNoCells) {
  const Frame f = worked_frame(0, 20, 50);
  const cnv_colorlut lut = record(12);
  for (int32_t width : {INT32_MIN, -2, 0, 1})
    EXPECT_EQ(run(width, f.height, f.data(), lut), kFailedWb) << "width " << width;
}

// Where two inputs are bad, the expected status shows which check comes first: height 31 with a
// negative low or with bits 0 must give CNV_ERR_WB, so the row check precedes both of the others.
TEST_P(WhiteBalance, ChecksInOrderBeforeAnySampleIsRead) {
  // The frame is null: each of these must fail without touching it.
  struct Case {
    const char* what;
    uint32_t mode;
    // The last case is about the cell count: INT32_MAX / 2 is 1073741823 cells per pair, and
    // height 36 has three pairs, 3221225469 cells in all. Two pairs would still fit in 31 bits.
    int32_t width, height, bits, low;
    Result expected;
  } cases[] = {
      {"phase 4, height 1", 0x04000000u, 20, 1, 12, 5, kFailedArg},
      {"phase 4 before height 31", 0x04000000u, 20, 31, 12, 5, kFailedArg},
      {"height 1 before a negative low", 0, 20, 1, 12, -1, kFailedArg},
      {"height 31 before a negative low", 0, 20, 31, 12, -1, kFailedWb},
      {"height 31 before bad bits", 0, 20, 31, 0, 5, kFailedWb},
      {"negative low", 0, 20, 50, 12, -1, kFailedArg},
      {"most negative low", 0, 20, 50, 12, INT32_MIN, kFailedArg},
      {"bits 0", 0, 20, 50, 0, 5, kFailedArg},
      {"bits -1", 0, 20, 50, -1, 5, kFailedArg},
      {"bits 17", 0, 20, 50, 17, 5, kFailedArg},
      {"more than 2^31 - 1 cells", 0, INT32_MAX, 36, 12, 5, kFailedArg},
  };
  for (const Case& c : cases) {
    const cnv_colorlut lut = record(c.bits);
    EXPECT_EQ(run(c.width, c.height, nullptr, lut, {.mode = c.mode, .low = c.low}), c.expected)
        << c.what;
  }
}

TEST_P(WhiteBalance, HundredRetainedCellsSucceedNinetyNineFail) {
  const cnv_colorlut lut = record(12);
  // One cell left out of the worked example's 100 by a zero sample.
  Frame f = worked_frame();
  EXPECT_EQ(run(f.width, f.height, f.data(), lut), kWorked);
  // Column 7 of row 40 belongs to the cell at columns 6 and 7, rows 40 and 41. One sample outside
  // the thresholds rejects its whole cell, leaving 99.
  f.at(40, 7) = 0;
  EXPECT_EQ(run(f.width, f.height, f.data(), lut), kFailedWb);

  // 110 cells, some with a green at most half the mean green: counted in the
  // means, never retained.
  for (int dark : {10, 11}) {
    Frame g = worked_frame(0, 20, 52);
    // The dark cells keep the ratios 5000 and 7500, so only the green test can drop them. With 10
    // of them the mean green is 209000 / 110 = 1900 and half of it is 950, above their 900; 100
    // cells remain. With 11 the half is 945 and 99 remain. Each i has its own row pair, so no cell
    // is written twice.
    for (int i = 0; i < dark; ++i) g.cell(0, 30 + 2 * i, 2 * (i % 10), 450, 900, 900, 675);
    EXPECT_EQ(run(g.width, g.height, g.data(), lut), dark == 10 ? kWorked : kFailedWb)
        << dark << " dark cells";
  }
}

TEST_P(WhiteBalance, LeftOutRowsAndColumnsChangeNothing) {
  // 21 x 51: a last odd column and a last unpaired row.
  const cnv_colorlut lut = record(12);
  // The odd sizes still give 10 pairs of 10 cells, with column 20 and row 50 left over.
  const Frame base = worked_frame(0, 21, 51);
  std::mt19937 rng(7);
  struct Case {
    const char* what;
    int y0, y1, x0, x1;
  } cases[] = {
      {"rows 0-29", 0, 30, 0, 21},
      {"last unpaired row", 50, 51, 0, 21},
      {"last odd column", 0, 51, 20, 21},
  };
  for (const Case& c : cases) {
    Frame f = base;
    // The noise covers the 12-bit range, so much of it would pass the thresholds and shift the
    // means if these samples were read.
    for (int y = c.y0; y < c.y1; ++y)
      for (int x = c.x0; x < c.x1; ++x) f.at(y, x) = static_cast<uint16_t>(rng() % 4096);
    EXPECT_EQ(run(f.width, f.height, f.data(), lut), kWorked) << c.what;
  }
}

TEST_P(WhiteBalance, RowsAboveThirtyAreNeverRead) {
  // Rows 0-29 occupy whole inaccessible pages; the frame ends at a guard.
  const long page = sysconf(_SC_PAGESIZE);
  // Two bytes per sample make each row exactly one page long, so rows 0-29 can be hidden without
  // touching row 30.
  const int32_t width = static_cast<int32_t>(page / 2);
  const int32_t height = 51;
  const size_t bytes = size_t(width) * height * 2;
  const size_t hidden = size_t(page) * 30;
  // The frame's size rounded up to whole pages, plus one page for the guard: 51 pages of rows give
  // a mapping of 52.
  const size_t map_bytes = (bytes + 2 * size_t(page) - 1) / size_t(page) * size_t(page);
  void* map = mmap(nullptr, map_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* frame = static_cast<uint16_t*>(map);
  Frame f = worked_frame(0, width, height);
  // The copy writes all the rows, including those about to be hidden, so it has to come before the
  // protection is changed.
  std::memcpy(frame, f.data(), bytes);
  ASSERT_EQ(mprotect(map, hidden, PROT_NONE), 0);
  // Makes the page right after the frame inaccessible, so a read past the last row faults.
  ASSERT_EQ(mprotect(static_cast<uint8_t*>(map) + (bytes + page - 1) / page * page,
                     map_bytes - (bytes + page - 1) / page * page, PROT_NONE),
            0);
  // A whole number of rows per page, so the frame ends on a page boundary.
  EXPECT_EQ(run(width, height, frame, record(12)), kWorked);
  munmap(map, map_bytes);
}

TEST_P(WhiteBalance, OddFrameAgainstAGuardPage) {
  // 11 pairs of 11 cells, 121 in all. The odd width leaves a last column that belongs to no cell,
  // and the odd height a last row.
  const int32_t width = 23, height = 53;
  nolcnv_test::GuardedBuffer buffer(size_t(width) * height * 2);
  const Frame f = worked_frame(2, width, height);
  std::memcpy(buffer.data(), f.data(), buffer.size());
  EXPECT_EQ(run(width, height, buffer.as<uint16_t>(), record(12), {.mode = phase_mode(2)}),
            kWorked);
}

TEST_P(WhiteBalance, LargeThresholdsAndOffsetsDoNotOverflow) {
  const Frame worked = worked_frame();
  // The upper threshold high_percent * 4096 is beyond 32 bits.
  EXPECT_EQ(run(worked.width, worked.height, worked.data(), record(12), {.high = INT32_MAX}),
            kWorked);
  // So is the lower one, which stays above every sample.
  EXPECT_EQ(run(worked.width, worked.height, worked.data(), record(12),
                {.low = INT32_MAX, .high = INT32_MAX}),
            kFailedWb);
  // 40000 * 65536 is 2621440000, just past 31 bits. Wrapped to 32 bits it would turn negative, and
  // the lower threshold would let the cells through instead of stopping them.
  EXPECT_EQ(run(worked.width, worked.height, worked.data(), record(16), {.low = 40000}), kFailedWb);

  // Working values 360000, 300000, 330000: red x 10000 exceeds 32 bits.
  // Ratios 12000 and 11000; factors 8333 and 9090; divisor 9141.
  Frame big(20, 50);
  // The upper threshold of 1000 percent is 655360, so the shifted values pass. A raw green of 0 is
  // fine too, because the thresholds apply after the offset, when it is 300000.
  big.fill(0, 60000, 0, 30000);
  EXPECT_EQ(run(big.width, big.height, big.data(), record(16),
                {.low = 0, .high = 1000, .offset = -300000}),
            (Result{CNV_OK, 91, 109, 99}));

  // Working values just above 2^31: ratios 9999, factors 10001, divisor 10000.
  EXPECT_EQ(run(worked.width, worked.height, worked.data(), record(12),
                {.low = 0, .high = INT32_MAX, .offset = INT32_MIN}),
            (Result{CNV_OK, 100, 100, 100}));
}

// ---- An independent model of the two passes -------------------------------
// Written from the description with the 32-bit widths it names, for inputs
// where those do not overflow.

Result model(const Frame& f, int phase, int bits, bool wide, int low_percent, int high_percent,
             int offset, ModelStats& stats) {
  const int32_t full = 1 << bits;
  const int32_t lower = low_percent * full / 100;
  const int32_t upper = high_percent * full / 100;
  // For unsigned samples, dividing by this power of two is the same as shifting right by 16 -
  // bits; at 16 bits it is 1.
  const int32_t divisor = wide ? 1 << (16 - bits) : 1;
  const Place& pl = kPlaces[phase];

  struct ModelCell {
    int32_t r, g, b;
  };
  std::vector<ModelCell> cells;
  for (int y = 30; y + 1 <= f.height - 1; y += 2)
    for (int x = 0; x + 1 <= f.width - 1; x += 2) {
      int32_t w[2][2];
      bool ok = true;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          // Scaling comes before the offset, so the offset is in units of the scaled sample.
          w[dy][dx] = f.samples[size_t(y + dy) * f.width + size_t(x + dx)] / divisor - offset;
          ok = ok && lower < w[dy][dx] && w[dy][dx] < upper;
        }
      if (!ok) continue;
      const int32_t red = w[pl.red_y][pl.red_x];
      const int32_t blue = w[pl.blue_y][pl.blue_x];
      // The greens are whatever remains after red and blue, so no green position is needed.
      // Halving truncates: 2000 and 2001 give 2000.
      const int32_t green_sum = w[0][0] + w[0][1] + w[1][0] + w[1][1] - red - blue;
      cells.push_back({red, green_sum / 2, blue});
    }
  stats.accepted = static_cast<int>(cells.size());
  // Returns before the divisions by the number of cells below.
  if (cells.empty()) return kFailedWb;

  int64_t sr = 0, sg = 0, sb = 0;
  for (const ModelCell& c : cells) {
    sr += c.r;
    sg += c.g;
    sb += c.b;
  }
  const int64_t n = static_cast<int64_t>(cells.size());
  const int64_t mr = sr / n, mg = sg / n, mb = sb / n;
  // Red over green, blue over green and red over blue, taken from the truncated means; for the
  // worked frame 5000, 7500 and 6666.
  const int32_t ref[3] = {static_cast<int32_t>(mr * 10000 / mg),
                          static_cast<int32_t>(mb * 10000 / mg),
                          static_cast<int32_t>(mr * 10000 / mb)};
  const int64_t half_green = mg / 2;

  int64_t red_ratios = 0, blue_ratios = 0;
  for (const ModelCell& c : cells) {
    const int32_t ratio[3] = {c.r * 10000 / c.g, c.b * 10000 / c.g, c.r * 10000 / c.b};
    // All three ratios must lie strictly within 2000 of the reference. The lower end stops at 0,
    // so for a reference of 1500 the window is 1 to 3499. A retained ratio is thus at least 1,
    // which keeps the divisors of the two factors below from being zero.
    bool inside = true;
    for (int k = 0; k < 3; ++k)
      inside = inside && ratio[k] > std::max(ref[k] - 2000, 0) && ratio[k] < ref[k] + 2000;
    if (!inside) {
      ++stats.outside_window;
      continue;
    }
    // A green of exactly half the mean is dropped as well.
    if (c.g <= half_green) {
      ++stats.dark_green;
      continue;
    }
    ++stats.retained;
    red_ratios += ratio[0];
    blue_ratios += ratio[1];
  }
  if (stats.retained < 100) return kFailedWb;

  const int64_t red_factor = 100000000 / (red_ratios / stats.retained);
  const int64_t blue_factor = 100000000 / (blue_ratios / stats.retained);
  // Dividing by the mean of the three factors makes the results average about 100, short of it
  // only by truncation.
  const int64_t d = (red_factor + blue_factor + 10000) / 3;
  return {CNV_OK, static_cast<int16_t>(red_factor * 10000 / d / 100),
          static_cast<int16_t>(100000000 / d / 100),
          static_cast<int16_t>(blue_factor * 10000 / d / 100)};
}

// Ties the model to figures worked out by hand, so that agreement with it in the random test means
// something. It calls no kernel and therefore runs once, outside the per-set suite.
TEST(WhiteBalanceModel, AgreesWithTheWorkedFigures) {
  ModelStats stats;
  EXPECT_EQ(model(worked_frame(), 0, 12, false, 5, 95, 0, stats), kWorked);
}

TEST_P(WhiteBalance, RandomFramesMatchTheModel) {
  std::mt19937 rng(20240611);
  // Both ends are inclusive. The seed is fixed, but the standard leaves the distribution's
  // algorithm to the library, so the frames can differ between standard libraries.
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int successes = 0, failures = 0, with_window_rejects = 0, with_dark_rejects = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int bits = uniform(10, 16);
    const bool wide = uniform(0, 1) == 1;
    const int phase = uniform(0, 3);
    const int top = (1 << bits) - 1;
    const int low = uniform(0, 8), high = uniform(85, 100), offset = uniform(-20, 60);
    // Small frames are part of the mix: 12 x 32 has only 6 cells, which must fail, while 60 x 80
    // has 750.
    Frame f(uniform(12, 60), uniform(32, 80));
    const double red_gain = 0.3 + 0.6 * uniform(0, 100) / 100.0;
    const double blue_gain = 0.3 + 0.6 * uniform(0, 100) / 100.0;
    // Clamps to the sample range and, for wide frames, moves the value to the top bits with random
    // junk below. At 12 bits 1000 becomes something from 16000 to 16015; at 16 bits there is no
    // room for junk and the value stays.
    auto level = [&](double v) {
      const int s = std::clamp(static_cast<int>(v), 0, top);
      return wide ? (s << (16 - bits)) | uniform(0, (1 << (16 - bits)) - 1) : s;
    };
    for (int y = 0; y + 1 < f.height; y += 2)
      for (int x = 0; x + 1 < f.width; x += 2) {
        const int kind = uniform(0, 99);
        double grey = top * (0.3 + 0.4 * uniform(0, 1000) / 1000.0);
        double r = grey * red_gain, b = grey * blue_gain;
        // The factors run from 0.5 to 1.5. At a red gain of 0.9 the reference is near 9000, and
        // halving gives about 4500, well outside the window; at 0.3 even 1.5 times 3000 stays
        // inside.
        if (kind < 15) {  // ratios around the window edges
          r *= 0.5 + uniform(0, 1000) / 1000.0;
          b *= 0.5 + uniform(0, 1000) / 1000.0;
        } else if (kind < 22) {  // dark but counted: below half the mean green
          // Scaling all three colours alike keeps the ratios, so a cell that passes the thresholds
          // can still pass the window and reach the green test.
          grey *= 0.2;
          r *= 0.2;
          b *= 0.2;
        } else if (kind < 26) {  // clipped
          // Not a certain rejection: with high at 100 and offset 0 the largest sample is still one
          // below the upper threshold.
          r = top;
        } else {  // small noise
          r *= 0.97 + uniform(0, 60) / 1000.0;
          b *= 0.97 + uniform(0, 60) / 1000.0;
        }
        f.cell(phase, y, x, level(r), level(grey * (0.98 + uniform(0, 40) / 1000.0)), level(grey),
               level(b));
      }
    if (f.width % 2) f.at(f.height / 2, f.width - 1) = static_cast<uint16_t>(uniform(0, 65535));

    ModelStats stats;
    const Result expected = model(f, phase, bits, wide, low, high, offset, stats);
    // The random low 24 bits of the mode must have no effect on the result.
    const Result got = run(f.width, f.height, f.data(), record(bits, wide ? 1 : 0),
                           {.mode = phase_mode(phase) | uint32_t(uniform(0, 0xFFFFFF)),
                            .low = low,
                            .high = high,
                            .offset = offset});
    ASSERT_EQ(got, expected) << "trial " << trial << ", bits " << bits << ", phase " << phase
                             << ", " << f.width << " x " << f.height;
    (expected.status == CNV_OK ? successes : failures)++;
    // Counts trials in which the filter dropped at least one cell, not the cells themselves.
    with_window_rejects += stats.outside_window > 0;
    with_dark_rejects += stats.dark_green > 0;
  }
  // The trials must reach both outcomes and both second-pass filters.
  EXPECT_GT(successes, 50);
  // Without these minimums, a change to the generator could leave a branch unvisited while each
  // comparison still passed.
  EXPECT_GT(failures, 10);
  EXPECT_GT(with_window_rejects, 100);
  EXPECT_GT(with_dark_rejects, 100);
}

TEST_P(WhiteBalance, UndoesKnownChannelGains) {
  // A smooth grey gradient whose red and blue were scaled by 0.6 and 0.8
  // before mosaicing, in every phase.
  const int32_t width = 256, height = 256;
  for (int phase = 0; phase < 4; ++phase) {
    Frame f(width, height);
    const Place& pl = kPlaces[phase];
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // Grey runs from 900 to about 3490, so even red at 0.6 of the darkest, 540, stays above
        // 204 and no sample reaches 3891. No cell is lost to the thresholds.
        const double grey = 900.0 + 2600.0 * (x + 0.5 * y) / (width + 0.5 * height);
        double v = grey;
        if (y % 2 == pl.red_y && x % 2 == pl.red_x) v *= 0.6;
        if (y % 2 == pl.blue_y && x % 2 == pl.blue_x) v *= 0.8;
        f.at(y, x) = static_cast<uint16_t>(std::lround(v));
      }
    const Result r = run(width, height, f.data(), record(12), {.mode = phase_mode(phase)});
    ASSERT_EQ(r.status, CNV_OK) << "phase " << phase;
    // Ideal ratios of 6000 and 8000 would give 127, 76 and 95: 0.6 * 127 / 76 is about 1.003 and
    // the sum is 298. The tolerances leave room for truncation to whole hundredths and for the
    // gradient inside each cell.
    EXPECT_NEAR(0.6 * r.red / r.green, 1.0, 0.03) << "phase " << phase;
    EXPECT_NEAR(0.8 * r.blue / r.green, 1.0, 0.03) << "phase " << phase;
    EXPECT_NEAR(r.red + r.green + r.blue, 300, 9) << "phase " << phase;
  }
}

}  // namespace
