// The gradient-corrected demosaic against a model of its own: the four
// 5x5 kernels written out as weight grids, the frame extended by
// reflection, the rounding by floating floor. Every form, pattern and
// format; row ranges and bands; constant frames, known colours, refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel_harness/isa_list.h"
#include "kernel_harness/records.h"
#include "nolcnv.h"

namespace {

using namespace nolcnv_test;

using Grid = std::array<std::array<int, 5>, 5>;

// Weights out of 16, centred on the site.
constexpr Grid kGreenAtRedOrBlue = {
    {{0, 0, -2, 0, 0}, {0, 0, 4, 0, 0}, {-2, 4, 8, 4, -2}, {0, 0, 4, 0, 0}, {0, 0, -2, 0, 0}}};
// Red (blue) at a green site whose row neighbours are red (blue).
constexpr Grid kAlongRow = {
    {{0, 0, 1, 0, 0}, {0, -2, 0, -2, 0}, {-2, 8, 10, 8, -2}, {0, -2, 0, -2, 0}, {0, 0, 1, 0, 0}}};
// ... whose column neighbours are: the same grid transposed.
constexpr Grid kAlongColumn = {
    {{0, 0, -2, 0, 0}, {0, -2, 8, -2, 0}, {1, 0, 10, 0, 1}, {0, -2, 8, -2, 0}, {0, 0, -2, 0, 0}}};
// Red at blue and blue at red.
constexpr Grid kDiagonal = {
    {{0, 0, -3, 0, 0}, {0, 4, 0, 4, 0}, {-3, 0, 12, 0, -3}, {0, 4, 0, 4, 0}, {0, 0, -3, 0, 0}}};

// The index is the pattern number that goes into the mode word. Each string gives the two colours
// of an even row, then the two of an odd row.
constexpr const char* kPatternNames[] = {"RGGB", "GRBG", "GBRG", "BGGR"};

char colour_at(int pattern, int32_t r, int32_t c) {
  // Only the parity of r and c counts, so a column just past the frame still has a colour. In
  // GRBG, row 1 and column 0 give index 2, which is B.
  return kPatternNames[pattern][2 * (r & 1) + (c & 1)];
}

// The frame's index for any i: the line repeated as ... c b | a b c d | c b ...
int32_t mirrored(int32_t i, int32_t n) {
  // Needs n of at least 2, as n = 1 would make the period 0 and the remainder undefined. The
  // period is even, so a reflected index keeps its parity and lands on a sample of the same
  // colour.
  const int32_t period = 2 * n - 2;
  // The remainder takes the sign of i, hence the added period and the second remainder. With n = 6
  // the period is 10: i = -2 gives 8 and returns 2, and i = 6 returns 4.
  const int32_t p = ((i % period) + period) % period;
  return p < n ? p : period - p;
}

// A row-major mosaic whose at() accepts any coordinates, inside the frame or beyond it, as long as
// both sides are at least 2.
struct Frame {
  int32_t width, height;
  std::vector<uint16_t> samples;
  int32_t at(int32_t r, int32_t c) const {
    return samples[std::size_t(mirrored(r, height)) * std::size_t(width) +
                   std::size_t(mirrored(c, width))];
  }
};

// Returns 16 times the filtered value, since the weights of each grid add up to 16. The absolute
// weights add up to 40 at most, so even samples of 65535 stay far below the int32_t limit.
int32_t weighted(const Frame& f, const Grid& g, int32_t r, int32_t c) {
  int32_t s = 0;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) s += g[i][j] * f.at(r + i - 2, c + j - 2);
  return s;
}

// Table index of channel ch ('R', 'G', 'B') at (r, c).
int32_t model_index(const Frame& f, int pattern, int32_t r, int32_t c, char ch, int32_t top) {
  const char site = colour_at(pattern, r, c);
  // A channel that was sampled at this site is used as it is, with no filter and no clamp, so the
  // samples themselves must be valid table indices.
  if (site == ch) return f.at(r, c);
  const Grid* g;
  // The colour to the right tells which neighbours carry the channel. In RGGB, the green site at
  // row 0, column 1 has red on its right, so red is taken along the row and blue along the column.
  if (site == 'G')
    g = colour_at(pattern, r, c + 1) == ch ? &kAlongRow : &kAlongColumn;
  else
    g = ch == 'G' ? &kGreenAtRedOrBlue : &kDiagonal;
  // Adding 8 before dividing by 16 rounds halves up: a sum of 23 gives 1 and a sum of 24 gives 2.
  // Negative weights can push the value below 0 or past the last index, for example a sum of -9
  // gives -1, so the clamp has to come before the table lookup.
  const auto v = static_cast<int32_t>(std::floor((weighted(f, *g, r, c) + 8) / 16.0));
  return std::clamp(v, 0, top);
}

std::size_t pixel_bytes(uint32_t format) { return format == CNV_COLOR_32 ? 4 : 3; }

std::vector<uint8_t> model_image(const Frame& f, int pattern, uint32_t format,
                                 const cnv_colorlut& lut) {
  const std::size_t px = pixel_bytes(format);
  // The loop writes three bytes per pixel, so in the 32-bit format the fourth keeps this 0, and
  // the library has to write 0 there too.
  std::vector<uint8_t> out(px * f.samples.size(), 0);
  // Taken from the green table and used as the upper limit for all three channels.
  const int32_t top = int32_t(entry_count(lut.green)) - 1;
  for (int32_t r = 0; r < f.height; ++r)
    for (int32_t c = 0; c < f.width; ++c) {
      uint8_t* p = out.data() + (std::size_t(r) * std::size_t(f.width) + std::size_t(c)) * px;
      // Bytes go out blue, green, red.
      p[0] = lut.blue.table[model_index(f, pattern, r, c, 'B', top)];
      p[1] = lut.green.table[model_index(f, pattern, r, c, 'G', top)];
      p[2] = lut.red.table[model_index(f, pattern, r, c, 'R', top)];
    }
  return out;
}

constexpr uint8_t kCanary = 0xA5;

// Runs the whole-frame call into a buffer filled with the canary, so a byte the library skips
// stays 0xA5 and shows in the comparison. Callers that leave status out judge the call by its
// image alone.
std::vector<uint8_t> convert(const Frame& f, uint32_t mode, const cnv_colorlut* lut,
                             int* status = nullptr) {
  // The low byte of the mode is the format, which sets the bytes per pixel.
  std::vector<uint8_t> out(pixel_bytes(mode & 0xFF) * f.samples.size(), kCanary);
  const int s =
      nolcnv_conv_buf_12tocol_hq(mode, f.width, f.height, f.samples.data(), out.data(), lut);
  if (status) *status = s;
  return out;
}

// With extremes set, each sample is either 0 or top, which drives the filter sums past both ends
// of the table and exercises the clamp. Otherwise samples spread over 0 to top. The same seed
// gives the same frame.
Frame random_frame(int32_t w, int32_t h, uint32_t top, bool extremes, uint32_t seed) {
  std::mt19937 rng(seed);
  Frame f{w, h, std::vector<uint16_t>(std::size_t(w) * std::size_t(h))};
  for (uint16_t& v : f.samples)
    v = static_cast<uint16_t>(extremes ? (rng() & 1) * top : rng() % (top + 1));
  return f;
}

struct Size {
  int32_t width, height;
};

// Frames of one pair each way, a single row pair or column pair, vector
// steps with and without a remainder, and rows longer than one run.
constexpr Size kSizes[] = {{2, 2}, {2, 8},   {8, 2},  {2, 40},  {40, 2},
                           {6, 6}, {36, 10}, {70, 6}, {1030, 4}};

// 12-bit samples with a few wider ones, through a 16-bit table: the fast
// forms take rows whose frame rows all fit 12 bits in narrower lanes and
// must give every other row, including rows that read a wide sample only at
// an edge of a step's window or past a row's last whole step, the same
// indices.
TEST(ColourHq, FramesWithAFewWideSamplesMatchTheModel) {
  // A wide sample of 0xFFFF is used directly as an index at its own site, so the table must have
  // 16-bit range.
  const HashedColorlut lut(16);
  struct Case {
    const char* name;
    int32_t width, height;
    // These positions are set to 0xFFFF after the frame is filled with 12-bit values.
    std::vector<std::pair<int32_t, int32_t>> wide;  // (row, column)
    int32_t wide_row;                               // -1: none
  };
  const Case cases[] = {
      {"none", 96, 12, {}, -1},
      {"one in the middle", 96, 12, {{6, 40}}, -1},
      {"first and last columns", 96, 12, {{3, 0}, {8, 95}}, -1},
      {"two columns left and right of a step", 200, 10, {{4, 31}, {5, 36}, {5, 162}}, -1},
      {"top and bottom rows", 70, 8, {{0, 20}, {7, 50}}, -1},
      {"past the last whole step", 70, 8, {{3, 69}, {6, 66}}, -1},
      {"a whole row", 600, 10, {}, 4},
  };
  // One generator serves all cases in turn, so adding or moving a case changes the frames of those
  // after it.
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    Frame f{c.width, c.height, std::vector<uint16_t>(std::size_t(c.width) * std::size_t(c.height))};
    for (uint16_t& v : f.samples) v = static_cast<uint16_t>(rng() & 0xFFF);
    for (const auto& [r, col] : c.wide)
      f.samples[std::size_t(r) * std::size_t(c.width) + std::size_t(col)] = 0xFFFF;
    // Setting bit 12 makes every sample of the row at least 0x1000, so none fits 12 bits; 0x0234,
    // for example, becomes 0x1234.
    if (c.wide_row >= 0)
      for (int32_t col = 0; col < c.width; ++col)
        f.samples[std::size_t(c.wide_row) * std::size_t(c.width) + std::size_t(col)] =
            static_cast<uint16_t>(0x1000 | rng());
    for (int pattern = 0; pattern < 4; ++pattern) {
      // The model does not depend on the instruction set, so one image per pattern serves every
      // form.
      const std::vector<uint8_t> want = model_image(f, pattern, CNV_COLOR_24, *lut.p);
      for (const nolcnv::Isa isa : supported_isas()) {
        const IsaCap cap(isa);
        int status = 0;
        const std::vector<uint8_t> got =
            convert(f, CNV_COLOR_MODE(CNV_COLOR_24, pattern), lut.p, &status);
        ASSERT_EQ(status, CNV_OK) << c.name;
        ASSERT_EQ(got, want) << c.name << " " << isa_name(isa) << " " << kPatternNames[pattern];
      }
    }
  }
}

TEST(ColourHq, EveryFormMatchesTheModel) {
  for (const int bits : {12, 16}) {
    const HashedColorlut lut(bits);
    // The largest sample equals the last table index, which keeps the unfiltered sites within the
    // table.
    const uint32_t top = uint32_t(entry_count(lut->green)) - 1;
    for (const Size s : kSizes)
      for (const bool extremes : {false, true}) {
        const Frame f = random_frame(s.width, s.height, top, extremes,
                                     uint32_t(s.width * 131 + s.height + bits));
        for (int pattern = 0; pattern < 4; ++pattern)
          for (const uint32_t format : {uint32_t{CNV_COLOR_24}, uint32_t{CNV_COLOR_32}}) {
            const std::vector<uint8_t> want = model_image(f, pattern, format, *lut.p);
            for (const nolcnv::Isa isa : supported_isas()) {
              const IsaCap cap(isa);
              int status = 0;
              const std::vector<uint8_t> got =
                  convert(f, CNV_COLOR_MODE(format, pattern), lut.p, &status);
              ASSERT_EQ(status, CNV_OK);
              ASSERT_EQ(got, want) << isa_name(isa) << " " << kPatternNames[pattern] << " "
                                   << s.width << "x" << s.height << " format " << format << " bits "
                                   << bits << (extremes ? " extremes" : "");
            }
          }
      }
  }
}

TEST(ColourHq, ConstantFrameGivesItsEntryEverywhere) {
  // On a constant frame each grid gives 16 * v, and adding 8 before the floor division returns v
  // again: for v = 1 that is 24 / 16, so 1. The same must hold at the borders, where reflection
  // supplies more of the same value.
  const HashedColorlut lut(12);
  for (const uint16_t v : {uint16_t{0}, uint16_t{1}, uint16_t{2048}, uint16_t{4095}}) {
    const Frame f{36, 8, std::vector<uint16_t>(36 * 8, v)};
    for (int pattern = 0; pattern < 4; ++pattern) {
      const std::vector<uint8_t> got = convert(f, CNV_COLOR_MODE(CNV_COLOR_32, pattern), lut.p);
      // Steps over whole 4-byte pixels and checks the three colour bytes.
      for (std::size_t i = 0; i < got.size(); i += 4) {
        ASSERT_EQ(got[i], lut->blue.table[v]) << v;
        ASSERT_EQ(got[i + 1], lut->green.table[v]) << v;
        ASSERT_EQ(got[i + 2], lut->red.table[v]) << v;
      }
    }
  }
}

// Blocks of flat colour behind the filter: the kernels are exact on flat
// colour, so every pixel whose 5x5 window lies in one block gives the
// block's colour back, and only in the pattern it was mosaicked in.
TEST(ColourHq, KnownColoursComeBackInTheirPatternOnly) {
  // Sixteen blocks of 12 by 12 pixels make a 48 by 48 frame.
  constexpr int32_t kBlock = 12, kBlocks = 4, kSide = kBlock * kBlocks;
  const HashedColorlut lut(12);
  std::mt19937 rng(5);
  std::array<std::array<uint16_t, 3>, kBlocks * kBlocks> colours;  // R, G, B
  for (auto& c : colours)
    for (uint16_t& v : c) v = static_cast<uint16_t>(rng() % 4096);
  // Blocks are numbered row by row: row 13 and column 30 lie in block 1 * 4 + 2 = 6.
  const auto block_of = [&](int32_t r, int32_t c) {
    return std::size_t(r / kBlock) * kBlocks + std::size_t(c / kBlock);
  };
  const auto inner = [&](int32_t i) {
    const int32_t in = i % kBlock;
    return (in >= 2 || i < kBlock) && (in < kBlock - 2 || i >= kSide - kBlock);
  };
  for (int mosaic = 0; mosaic < 4; ++mosaic) {
    Frame f{kSide, kSide, std::vector<uint16_t>(std::size_t(kSide) * kSide)};
    for (int32_t r = 0; r < kSide; ++r)
      for (int32_t c = 0; c < kSide; ++c) {
        // Each site keeps just the one channel that its pattern samples there; the conversion has
        // to recover the other two.
        const char ch = colour_at(mosaic, r, c);
        f.samples[std::size_t(r) * kSide + std::size_t(c)] =
            colours[block_of(r, c)][ch == 'R'   ? 0
                                    : ch == 'G' ? 1
                                                : 2];
      }
    for (int pattern = 0; pattern < 4; ++pattern) {
      const std::vector<uint8_t> got = convert(f, CNV_COLOR_MODE(CNV_COLOR_24, pattern), lut.p);
      std::size_t wrong = 0;
      for (int32_t r = 0; r < kSide; ++r)
        for (int32_t c = 0; c < kSide; ++c) {
          if (!inner(r) || !inner(c)) continue;
          const auto& want = colours[block_of(r, c)];
          const uint8_t* p = got.data() + 3 * (std::size_t(r) * kSide + std::size_t(c));
          // The combined condition adds 1 at most, so this counts pixels and not channels.
          wrong += p[0] != lut->blue.table[want[2]] || p[1] != lut->green.table[want[1]] ||
                   p[2] != lut->red.table[want[0]];
        }
      // Expecting errors under the three other patterns shows that the pattern argument matters;
      // without it, colours that hide a mix-up would pass unnoticed.
      if (pattern == mosaic)
        EXPECT_EQ(wrong, 0u) << kPatternNames[mosaic];
      else
        EXPECT_GT(wrong, 0u) << kPatternNames[mosaic] << " read as " << kPatternNames[pattern];
    }
  }
}

// Ranges converted in any order, and bands in any order, give the whole
// call's bytes.
int reversed(void*, uint32_t count, void (*task)(void*, uint32_t), void* opaque) {
  // The test comes before the decrement, so the unsigned index stops at 0 and a count of 0 runs
  // nothing.
  for (uint32_t i = count; i-- > 0;) task(opaque, i);
  return 0;
}
// A result other than 0 reports failure, which the parallel call must turn into CNV_ERR_RUNNER.
int refusing(void*, uint32_t, void (*)(void*, uint32_t), void*) { return 1; }

TEST(ColourHq, RangesAndBandsGiveTheWholeImage) {
  const HashedColorlut lut(12);
  const Frame f = random_frame(512, 514, 4095, false, 3);  // several bands
  for (const uint32_t format : {uint32_t{CNV_COLOR_24}, uint32_t{CNV_COLOR_32}}) {
    const uint32_t mode = CNV_COLOR_MODE(format, CNV_BAYER_GBRG);
    const std::vector<uint8_t> whole = convert(f, mode, lut.p);
    std::vector<uint8_t> parts(whole.size(), kCanary);
    // The five pieces cover every row once: 0 to 2, 2 to 256, 256 to 300, 300 to 510 and 510 to
    // 514. Starts and counts are all even, as the row form requires.
    const struct {
      int32_t first, count;
    } pieces[] = {{510, 4}, {2, 254}, {256, 44}, {0, 2}, {300, 210}};  // [0, 514) out of order
    for (const auto& p : pieces)
      ASSERT_EQ(nolcnv_conv_buf_12tocol_hq_rows(mode, f.width, f.height, f.samples.data(),
                                                parts.data(), lut.p, p.first, p.count),
                CNV_OK);
    EXPECT_EQ(parts, whole);
    // A null runner is accepted and must give the same image as one that takes the bands
    // backwards.
    for (const cnv_runner runner : {cnv_runner{reversed}, cnv_runner{nullptr}}) {
      std::vector<uint8_t> banded(whole.size(), kCanary);
      ASSERT_EQ(nolcnv_conv_buf_12tocol_hq_par(mode, f.width, f.height, f.samples.data(),
                                               banded.data(), lut.p, runner, nullptr),
                CNV_OK);
      EXPECT_EQ(banded, whole);
    }
    // Just the status is checked here; the bytes after a failed run are left open.
    std::vector<uint8_t> failed(whole.size(), kCanary);
    EXPECT_EQ(nolcnv_conv_buf_12tocol_hq_par(mode, f.width, f.height, f.samples.data(),
                                             failed.data(), lut.p, refusing, nullptr),
              CNV_ERR_RUNNER);
  }
}

// Every refusal, through each of the three forms, writes nothing.
TEST(ColourHq, RefusalsWriteNothing) {
  const HashedColorlut lut(12);
  const ColorOwner wide_entries(create_colorlut(12, 0, 255, CNV_FLAG_16BIT_ENTRIES));
  // Without this record the last case below would pass a null pointer and test something else.
  ASSERT_TRUE(wide_entries.p);
  // Most cases change one thing from this mode and an 8 by 8 frame. The rules are stricter than
  // those of nolcnv_conv_buf_12tocol, which ignores bits 8 to 23, takes a negative phase as 0 and
  // returns CNV_OK for height 0.
  const uint32_t ok = CNV_COLOR_MODE(CNV_COLOR_24, CNV_BAYER_RGGB);
  const struct {
    const char* what;
    uint32_t mode;
    int32_t width, height;
    const cnv_colorlut* record;
  } cases[] = {
      {"format 1", 0x01, 8, 8, lut.p},
      {"format 0x20", 0x20, 8, 8, lut.p},
      {"bit 8", ok | 0x100, 8, 8, lut.p},
      {"bit 23", ok | 0x800000, 8, 8, lut.p},
      {"pattern 4", CNV_COLOR_MODE(CNV_COLOR_24, 4), 8, 8, lut.p},
      {"pattern 0xFF", CNV_COLOR_MODE(CNV_COLOR_32, 0xFF), 8, 8, lut.p},
      {"odd width", ok, 7, 8, lut.p},
      {"odd height", ok, 8, 7, lut.p},
      {"width 0", ok, 0, 8, lut.p},
      {"height 0", ok, 8, 0, lut.p},
      {"negative height", ok, 8, -2, lut.p},
      {"16-bit entries", ok, 8, 8, wide_entries.p},
  };
  const Frame f = random_frame(8, 8, 4095, false, 9);
  for (const auto& c : cases) {
    // Room for 64 pixels of 4 bytes, enough for either format should a call write after all.
    std::vector<uint8_t> out(4 * 64, kCanary);
    const std::vector<uint8_t> untouched = out;
    EXPECT_EQ(nolcnv_conv_buf_12tocol_hq(c.mode, c.width, c.height, f.samples.data(), out.data(),
                                         c.record),
              CNV_ERR_ARG)
        << c.what;
    EXPECT_EQ(nolcnv_conv_buf_12tocol_hq_rows(c.mode, c.width, c.height, f.samples.data(),
                                              out.data(), c.record, 0, 2),
              CNV_ERR_ARG)
        << c.what;
    // This runner would run any band it was given, so a check made too late would show as changed
    // bytes.
    EXPECT_EQ(nolcnv_conv_buf_12tocol_hq_par(c.mode, c.width, c.height, f.samples.data(),
                                             out.data(), c.record, reversed, nullptr),
              CNV_ERR_ARG)
        << c.what;
    EXPECT_EQ(out, untouched) << c.what;
  }
  // The ranges are a negative start, a negative count, an odd start, an odd count, an end at row
  // 10 of 8, an empty range that starts past the end, and a sum that does not fit in int32_t.
  const struct {
    int32_t first, count;
  } ranges[] = {{-2, 2}, {0, -2}, {1, 2}, {0, 3}, {6, 4}, {10, 0}, {INT32_MAX - 1, 2}};
  for (const auto& r : ranges) {
    std::vector<uint8_t> out(3 * 64, kCanary);
    const std::vector<uint8_t> untouched = out;
    EXPECT_EQ(nolcnv_conv_buf_12tocol_hq_rows(ok, 8, 8, f.samples.data(), out.data(), lut.p,
                                              r.first, r.count),
              CNV_ERR_ARG)
        << r.first << "+" << r.count;
    EXPECT_EQ(out, untouched);
  }
  std::vector<uint8_t> out(3 * 64, kCanary);
  // An empty range that starts exactly at the frame's end is valid, unlike the one at row 10
  // above.
  EXPECT_EQ(nolcnv_conv_buf_12tocol_hq_rows(ok, 8, 8, f.samples.data(), out.data(), lut.p, 8, 0),
            CNV_OK);
  EXPECT_EQ(out, std::vector<uint8_t>(3 * 64, kCanary));
}

}  // namespace
