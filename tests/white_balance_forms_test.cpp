// The fast forms of the white-balance passes against the plain form: the
// exact sums of each pass, and the entry point's status and factors, on
// random frames of many sizes, every phase, narrow and wide samples, and
// thresholds and offsets up to the extremes, with the frame against a guard
// page on either side; each test once per set, skipped where the CPU lacks
// it.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "nolcnv.h"
#include "white_balance/white_balance_cells.h"
#include "white_balance/white_balance_forms.h"
#include "kernel_harness/compare.h"
#include "kernel_harness/guarded_buffer.h"
#include "kernel_harness/isa_list.h"
#include "support/isa_skip.h"
#include "support/wb_cells.h"

namespace {

using nolcnv::Isa;
using nolcnv::wb::Filters;
using nolcnv::wb::FirstSums;
using nolcnv::wb::Scan;
using nolcnv::wb::SecondSums;
using nolcnv::wb::Window;

using Rng = std::mt19937_64;

int64_t uniform(Rng& rng, int64_t lo, int64_t hi) {
  return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
}

// Everything one estimate needs.
struct Case {
  int32_t width, height, bits, phase;
  bool wide;
  int32_t low, high, offset;
  std::vector<uint16_t> frame;
};

// A colour-cast grey scene whose cells stray in the ways the passes test:
// ratios off the window, dark greens, clipped or zero samples, cells with
// integer ratios, and noise, plus random junk in rows and columns no pass
// reads.
Case random_case(Rng& rng) {
  Case c;
  c.bits = int32_t(uniform(rng, 10, 16));
  c.wide = uniform(rng, 0, 1) == 1;
  c.phase = int32_t(uniform(rng, 0, 3));
  c.width =
      uniform(rng, 0, 9) == 0 ? int32_t(uniform(rng, 300, 2100)) : int32_t(uniform(rng, 2, 120));
  c.height = int32_t(uniform(rng, 32, 100));
  const int32_t top = (1 << c.bits) - 1;
  const int64_t full = int64_t{1} << c.bits;
  switch (uniform(rng, 0, 3)) {
    case 0:
    case 1:  // the usual settings
      c.low = int32_t(uniform(rng, 0, 8));
      c.high = int32_t(uniform(rng, 85, 100));
      c.offset = int32_t(uniform(rng, -40, 80));
      break;
    case 2: {  // a large negative offset with thresholds around it
      const int64_t shift =
          uniform(rng, 0, 1) ? uniform(rng, 0, INT32_MAX) : uniform(rng, 0, 1 << 20);
      c.offset = int32_t(-shift);
      c.low = int32_t(std::max<int64_t>(0, shift * 100 / full - uniform(rng, 0, 3)));
      c.high = uniform(rng, 0, 3) == 0
                   ? INT32_MAX
                   : int32_t(std::min<int64_t>(INT32_MAX,
                                               (shift + full) * 100 / full + uniform(rng, -5, 5)));
      break;
    }
    default:  // anything
      c.low = int32_t(uniform(rng, 0, 1) ? uniform(rng, 0, 200) : uniform(rng, 0, INT32_MAX));
      c.high = int32_t(uniform(rng, INT32_MIN, INT32_MAX));
      c.offset = int32_t(uniform(rng, INT32_MIN, INT32_MAX));
      if (uniform(rng, 0, 1)) c.high = int32_t(uniform(rng, c.low, 400));
      break;
  }
  c.frame.assign(size_t(c.width) * size_t(c.height), 0);
  auto at = [&](int y, int x) -> uint16_t& {
    return c.frame[size_t(y) * size_t(c.width) + size_t(x)];
  };
  const double red_gain = 0.3 + 0.6 * double(uniform(rng, 0, 100)) / 100.0;
  const double blue_gain = 0.3 + 0.6 * double(uniform(rng, 0, 100)) / 100.0;
  const int low_bits = 16 - c.bits;
  auto sample = [&](double v) {
    const int32_t s = std::clamp(int32_t(v), 0, top);
    return uint16_t(c.wide ? (s << low_bits) | int32_t(uniform(rng, 0, (1 << low_bits) - 1)) : s);
  };
  for (int y = 0; y + 1 < c.height; y += 2)
    for (int x = 0; x + 1 < c.width; x += 2) {
      double grey = top * (0.2 + 0.6 * double(uniform(rng, 0, 1000)) / 1000.0);
      double r = grey * red_gain, b = grey * blue_gain, g2 = grey;
      const int64_t kind = uniform(rng, 0, 99);
      if (kind < 12) {  // ratios around the window ends
        r *= 0.5 + double(uniform(rng, 0, 1000)) / 1000.0;
        b *= 0.5 + double(uniform(rng, 0, 1000)) / 1000.0;
      } else if (kind < 20) {  // dark
        grey *= 0.2, r *= 0.2, b *= 0.2, g2 *= 0.2;
      } else if (kind < 24) {  // clipped or zero
        (uniform(rng, 0, 1) ? r : b) = uniform(rng, 0, 1) ? top : 0;
      } else if (kind < 34) {  // integer ratios: red and blue a simple part of green
        const double g = std::floor(grey / 8) * 8;
        grey = g2 = g;
        r = g * double(uniform(rng, 1, 7)) / 8;
        b = g * double(uniform(rng, 1, 7)) / 8;
      } else {
        r *= 0.97 + double(uniform(rng, 0, 60)) / 1000.0;
        b *= 0.97 + double(uniform(rng, 0, 60)) / 1000.0;
        g2 *= 0.98 + double(uniform(rng, 0, 40)) / 1000.0;
      }
      nolcnv_test::place_cell(c.phase, r, grey, g2, b,
                              [&](int dy, int dx, double v) { at(y + dy, x + dx) = sample(v); });
    }
  for (int y = 0; y < std::min(c.height, 30); ++y)
    for (int x = 0; x < c.width; ++x) at(y, x) = uint16_t(uniform(rng, 0, 0xFFFF));
  if (c.height % 2)
    for (int x = 0; x < c.width; ++x) at(c.height - 1, x) = uint16_t(uniform(rng, 0, 0xFFFF));
  if (c.width % 2)
    for (int y = 0; y < c.height; ++y) at(y, c.width - 1) = uint16_t(uniform(rng, 0, 0xFFFF));
  return c;
}

nolcnv_test::Input input_of(const Case& c) {
  nolcnv_test::Input in;
  in.width = c.width;
  in.height = c.height;
  in.frame = c.frame;
  in.balance.green.bits = c.bits;
  in.balance.green.wide_index = c.wide ? 1 : 0;
  in.low = c.low;
  in.high = c.high;
  in.offset = c.offset;
  return in;
}

using WhiteBalanceForms = nolcnv_test::PerSet;
INSTANTIATE_TEST_SUITE_P(Sets, WhiteBalanceForms, testing::ValuesIn(nolcnv_test::fast_isas()),
                         nolcnv_test::set_name);

TEST_P(WhiteBalanceForms, EstimatesMatchThePlainForm) {
  Rng rng(81);
  const nolcnv_test::Family& f = *nolcnv_test::find_family("whitebalance");
  int successes = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const Case c = random_case(rng);
    const nolcnv_test::Input in = input_of(c);
    const int32_t mode = int32_t(uint32_t(c.phase) << CNV_PHASE_SHIFT);
    nolcnv_test::Placement where;
    where.frame_edge = trial % 2 ? nolcnv_test::GuardedBuffer::Edge::Before
                                 : nolcnv_test::GuardedBuffer::Edge::After;
    successes += nolcnv_test::run(f, f.routes[0], in, Isa::kScalar, mode).status == CNV_OK;
    ASSERT_EQ(nolcnv_test::compare_form(GetParam(), f, f.routes[0], in, mode, where), "")
        << "trial " << trial << ": bits " << c.bits << (c.wide ? " wide" : "") << ", low " << c.low
        << ", high " << c.high << ", offset " << c.offset;
  }
  EXPECT_GT(successes, 150);  // the second pass and the factors are reached
}

// ---- The passes themselves ------------------------------------------------

Scan scan_of(const Case& c, const uint16_t* frame) {
  Scan s{};
  s.frame = frame;
  s.stride = size_t(c.width);
  s.row_pairs = (c.height - nolcnv::wb::kFirstRow) / 2;
  s.cells_per_pair = c.width / 2;
  s.shift = c.wide ? unsigned(16 - c.bits) : 0u;
  s.offset = c.offset;
  const int64_t full = int64_t{1} << c.bits;
  s.lower = c.low * full / 100;
  s.upper = c.high * full / 100;
  s.phase = c.phase;
  s.layout = nolcnv::wb::kLayouts[c.phase];
  return s;
}

struct Form {
  void (*first)(const Scan&, FirstSums&);
  void (*second)(const Scan&, const Filters&, SecondSums&);
};

// The passes of a fast set, from the family's table.
Form form_of(Isa isa) {
  const nolcnv::wb::WhiteBalanceForms& f = nolcnv::wb::white_balance_table().forms(isa);
  return {f.first_pass, f.second_pass};
}

void expect_same(const FirstSums& a, const FirstSums& b) {
  EXPECT_EQ(a.accepted, b.accepted);
  EXPECT_EQ(a.red, b.red);
  EXPECT_EQ(a.green, b.green);
  EXPECT_EQ(a.blue, b.blue);
}

void expect_same(const SecondSums& a, const SecondSums& b) {
  EXPECT_EQ(a.retained, b.retained);
  EXPECT_EQ(a.red_ratio, b.red_ratio);
  EXPECT_EQ(a.blue_ratio, b.blue_ratio);
}

TEST_P(WhiteBalanceForms, PassSumsMatchThePlainForm) {
  // Windows centred on the frame's own mean ratios, shifted and narrowed at
  // random, so their ends cut through the cells' ratios.
  const Form form = form_of(GetParam());
  Rng rng(2024);
  int64_t retained = 0, accepted = 0;
  for (int trial = 0; trial < 600; ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    Case c = random_case(rng);
    if (c.low < 0) c.low = 0;
    nolcnv_test::GuardedBuffer buffer(c.frame.size() * 2,
                                      trial % 2 ? nolcnv_test::GuardedBuffer::Edge::Before
                                                : nolcnv_test::GuardedBuffer::Edge::After);
    std::memcpy(buffer.data(), c.frame.data(), buffer.size());
    const Scan s = scan_of(c, buffer.as<uint16_t>());

    FirstSums plain_first;
    for (int32_t pair = 0; pair < s.row_pairs; ++pair)
      nolcnv::wb::first_cells(s, pair, 0, s.cells_per_pair, plain_first);
    FirstSums fast_first;
    form.first(s, fast_first);
    expect_same(fast_first, plain_first);
    if (plain_first.accepted == 0) continue;
    accepted += plain_first.accepted;

    const int64_t n = plain_first.accepted;
    const int64_t mr = plain_first.red / n, mg = plain_first.green / n, mb = plain_first.blue / n;
    auto centre = [&](int64_t num, int64_t den) {
      return int32_t(std::max<int64_t>(0, num * 10000 / den + uniform(rng, -1500, 1500)));
    };
    const Filters f{Window(centre(mr, mg)), Window(centre(mb, mg)), Window(centre(mr, mb)),
                    mg / 2 + uniform(rng, -mg / 4, mg / 4)};
    SecondSums plain_second;
    for (int32_t pair = 0; pair < s.row_pairs; ++pair)
      nolcnv::wb::second_cells(s, f, pair, 0, s.cells_per_pair, plain_second);
    retained += plain_second.retained;
    SecondSums fast_second;
    form.second(s, f, fast_second);
    expect_same(fast_second, plain_second);
  }
  EXPECT_GT(accepted, 100000);
  EXPECT_GT(retained, 20000);
}

// Rows further apart than their samples, with junk between them, give the
// tight frame's sums; the last row's samples end at the guard page.
TEST_P(WhiteBalanceForms, PassSumsAtAStrideMatchTheTightFrame) {
  const Form form = form_of(GetParam());
  Rng rng(77);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    Case c = random_case(rng);
    if (c.low < 0) c.low = 0;
    const size_t w = size_t(c.width), h = size_t(c.height);
    const size_t stride = w + size_t(uniform(rng, 1, 40));
    nolcnv_test::GuardedBuffer buffer(((h - 1) * stride + w) * 2);
    uint16_t* rows = buffer.as<uint16_t>();
    for (size_t i = 0; i < buffer.size() / 2; ++i) rows[i] = uint16_t(uniform(rng, 0, 0xFFFF));
    for (size_t y = 0; y < h; ++y) std::memcpy(rows + y * stride, &c.frame[y * w], w * 2);
    const Scan tight = scan_of(c, c.frame.data());
    Scan padded = scan_of(c, rows);
    padded.stride = stride;

    FirstSums want_first, got_first;
    for (int32_t pair = 0; pair < tight.row_pairs; ++pair)
      nolcnv::wb::first_cells(tight, pair, 0, tight.cells_per_pair, want_first);
    form.first(padded, got_first);
    expect_same(got_first, want_first);
    if (want_first.accepted == 0) continue;
    const int64_t n = want_first.accepted;
    const int64_t mr = want_first.red / n, mg = want_first.green / n, mb = want_first.blue / n;
    const Filters f{Window(int32_t(mr * 10000 / mg)), Window(int32_t(mb * 10000 / mg)),
                    Window(int32_t(mr * 10000 / mb)), mg / 2};
    SecondSums want_second, got_second;
    for (int32_t pair = 0; pair < tight.row_pairs; ++pair)
      nolcnv::wb::second_cells(tight, f, pair, 0, tight.cells_per_pair, want_second);
    form.second(padded, f, got_second);
    expect_same(got_second, want_second);
  }
}

// Row pairs long enough to cross the points where the fast forms widen
// their 32-bit lane sums (the float ratios every 2^10 steps, the sample sums
// every 2^15), with samples near the top so that the lanes come close to
// wrapping in between; the random cases above are far shorter. An offset
// beyond the samples' range takes the second pass into its double lanes.
TEST_P(WhiteBalanceForms, PassSumsMatchAcrossTheWideningPoints) {
  const Form form = form_of(GetParam());
  Rng rng(5);
  for (const int32_t cells : {8192 + 3, 3 * 8192 + 1, 131072 + 5, 262144 + 9}) {
    for (const int32_t offset : {0, -70000}) {
      SCOPED_TRACE(testing::Message() << cells << " cells, offset " << offset);
      Case c{};
      c.width = 2 * cells;
      c.height = nolcnv::wb::kFirstRow + 2;
      c.bits = 16;
      c.phase = int32_t(uniform(rng, 0, 3));
      c.low = 1;  // working values from 656 on
      c.high = offset == 0 ? 101 : 300;
      c.offset = offset;
      c.frame.assign(size_t(c.width) * size_t(c.height), 0);
      for (int32_t x = 0; x < c.width; ++x)
        for (int y = 0; y < nolcnv::wb::kFirstRow; ++y)
          c.frame[size_t(y) * size_t(c.width) + size_t(x)] = uint16_t(uniform(rng, 0, 0xFFFF));
      uint16_t* pair = c.frame.data() + size_t(c.width) * nolcnv::wb::kFirstRow;
      for (int32_t x = 0; x < c.width; x += 2) {
        const int64_t green = uniform(rng, 700, 701);
        nolcnv_test::place_cell(c.phase, 0xFFFF - uniform(rng, 0, 30), green, green,
                                0xFFFF - uniform(rng, 0, 30), [&](int dy, int dx, int64_t v) {
                                  pair[size_t(dy) * size_t(c.width) + size_t(x + dx)] = uint16_t(v);
                                });
      }
      const Scan s = scan_of(c, c.frame.data());

      FirstSums plain_first;
      nolcnv::wb::first_cells(s, 0, 0, s.cells_per_pair, plain_first);
      ASSERT_EQ(plain_first.accepted, cells);
      FirstSums fast_first;
      form.first(s, fast_first);
      expect_same(fast_first, plain_first);

      const int64_t n = plain_first.accepted;
      const int64_t mr = plain_first.red / n, mg = plain_first.green / n, mb = plain_first.blue / n;
      const Filters f{Window(int32_t(mr * 10000 / mg)), Window(int32_t(mb * 10000 / mg)),
                      Window(int32_t(mr * 10000 / mb)), mg / 2};
      SecondSums plain_second;
      nolcnv::wb::second_cells(s, f, 0, 0, s.cells_per_pair, plain_second);
      EXPECT_GT(plain_second.retained, cells / 2);
      SecondSums fast_second;
      form.second(s, f, fast_second);
      expect_same(fast_second, plain_second);
    }
  }
}

}  // namespace

// ---- Window ends and quotients in the float lanes ----------------------
// The fast second pass estimates the ratios to green in floats and corrects
// them by one integer test; these cells put ratios on every window end and
// quotients just below and at whole numbers.

struct CellValues {
  int32_t red, green, blue;  // working values; both greens equal
};

// One row pair of phase-0 cells below 30 rows of zeros, offset 0, 16-bit
// samples accepted from 1 to 0xFFFF.
struct CellFrame {
  std::vector<uint16_t> frame;
  Scan scan;
  explicit CellFrame(const std::vector<CellValues>& cells) {
    const int32_t width = int32_t(cells.size()) * 2;
    frame.assign(size_t(width) * 32, 0);
    uint16_t* top = frame.data() + size_t(width) * 30;
    uint16_t* bottom = top + width;
    for (size_t i = 0; i < cells.size(); ++i) {
      top[2 * i] = uint16_t(cells[i].red);
      top[2 * i + 1] = bottom[2 * i] = uint16_t(cells[i].green);
      bottom[2 * i + 1] = uint16_t(cells[i].blue);
    }
    scan = Scan{};
    scan.frame = frame.data();
    scan.stride = size_t(width);
    scan.row_pairs = 1;
    scan.cells_per_pair = int32_t(cells.size());
    scan.lower = 0;
    scan.upper = 0x10000;
    scan.layout = nolcnv::wb::kLayouts[0];
  }
};

SecondSums second_plain(const CellFrame& f, const Filters& filters) {
  SecondSums sums;
  nolcnv::wb::second_cells(f.scan, filters, 0, 0, f.scan.cells_per_pair, sums);
  return sums;
}

void expect_form_agrees(Isa isa, const CellFrame& f, const Filters& filters) {
  SecondSums fast;
  form_of(isa).second(f.scan, filters, fast);
  expect_same(fast, second_plain(f, filters));
}

Filters filters_at(int32_t red_green, int32_t blue_green, int32_t red_blue) {
  return Filters{Window(red_green), Window(blue_green), Window(red_blue), 0};
}

TEST_P(WhiteBalanceForms, RatiosOnTheWindowEnds) {
  // Green 10000 makes each ratio to green the working value itself; blue
  // 10000 with green 20000 makes the red/blue ratio the red value while
  // red/green is half of it. Windows end at centre -+ 2000; the other two
  // windows hold every probe cell.
  const int32_t centre = 9000, low = centre - 2000, high = centre + 2000;
  const int32_t ends[] = {low - 1, low, low + 1, high - 1, high, high + 1};
  struct Probe {
    const char* window;
    Filters filters;
    CellValues (*cell)(int32_t ratio);
  };
  const Probe probes[] = {
      {"red/green", filters_at(centre, 20000, centre / 2),
       [](int32_t q) {
         return CellValues{q, 10000, 20000};
       }},
      {"blue/green", filters_at(4500, centre, 5000),
       [](int32_t q) {
         return CellValues{4500, 10000, q};
       }},
      {"red/blue", filters_at(centre / 2, 5000, centre),
       [](int32_t q) {
         return CellValues{q, 20000, 10000};
       }},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.window);
    std::vector<CellValues> cells;
    for (int32_t q : ends)
      for (int repeat = 0; repeat < 3; ++repeat) cells.push_back(p.cell(q));
    const CellFrame frame(cells);
    // Only lo + 1 and hi - 1 lie inside: two of the six ends, three times.
    const SecondSums plain = second_plain(frame, p.filters);
    EXPECT_EQ(plain.retained, 6);
    expect_form_agrees(GetParam(), frame, p.filters);
  }
}

TEST_P(WhiteBalanceForms, QuotientsNearWholeNumbers) {
  // Every red from 0.8 to 1.2 times green, blue equal to red: each cell's
  // red and blue ratios sit inside their windows, most of them just below
  // or at a whole number of 1/10000 at some point of the sweep.
  for (int32_t green : {65535, 65521, 40000, 32769, 9999, 4097, 625, 7, 1}) {
    SCOPED_TRACE(testing::Message() << "green " << green);
    std::vector<CellValues> cells;
    for (int64_t red = std::max<int64_t>(1, green * 8 / 10);
         red <= std::min<int64_t>(0xFFFF, green * 12 / 10); ++red)
      cells.push_back({int32_t(red), green, int32_t(red)});
    const CellFrame frame(cells);
    const Filters filters = filters_at(10000, 10000, 10000);
    EXPECT_GT(second_plain(frame, filters).retained, 0);
    expect_form_agrees(GetParam(), frame, filters);
  }
}

TEST_P(WhiteBalanceForms, RatiosBeyondTheFloatEstimateCap) {
  // Dark greens with bright reds give ratios far above any window; windows
  // up to the cap the float lanes take, and one beyond it, which goes the
  // double way.
  std::vector<CellValues> cells;
  for (int32_t green : {1, 2, 3, 625, 626})
    for (int32_t red : {1, 0x7FFF, 0xFFFE, 0xFFFF}) cells.push_back({red, green, red});
  const CellFrame frame(cells);
  for (int32_t high : {(1 << 20) - 1, 1 << 20, 1048561, 1048560}) {
    SCOPED_TRACE(testing::Message() << "high " << high);
    expect_form_agrees(GetParam(), frame, filters_at(high - 2000, high - 2000, 10000));
  }
}
