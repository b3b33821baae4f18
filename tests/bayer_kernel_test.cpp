// The three Bayer kernels against a literal model of their index tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <tuple>
#include <vector>

#include "nolcnv.h"
#include "kernel_harness/frames.h"
#include "kernel_harness/records.h"
#include "kernel_harness/guarded_buffer.h"

namespace {

using nolcnv_test::GuardedBuffer;
using nolcnv_test::HashedColorlut;
using nolcnv_test::random_frame;

enum class Kernel { Bmp24, CBmp32, Block32 };

const char* name(Kernel k) {
  switch (k) {
    case Kernel::Bmp24: return "normal_bmp24_red";
    case Kernel::CBmp32: return "c_normal_bmp32_red";
    case Kernel::Block32: return "normal_bmp32_red";
  }
  return "";
}

// The model, the output buffer size and the failure messages all step through pixels by this
// stride, so it has to agree with what the kernels write.
std::size_t pixel_bytes(Kernel k) { return k == Kernel::Bmp24 ? 3 : 4; }

// Width and height go through unchecked, so the bad-size test can pass odd, zero and negative
// values. For the two 32-bit kernels the byte buffer is viewed as uint32_t, so out must be aligned
// for that and hold four bytes per pixel.
void run(Kernel k, int32_t w, int32_t h, const uint16_t* frame, uint8_t* out,
         const cnv_colorlut* lut) {
  switch (k) {
    case Kernel::Bmp24: normal_bmp24_red(w, h, frame, out, lut); break;
    case Kernel::CBmp32:
      c_normal_bmp32_red(w, h, frame, reinterpret_cast<uint32_t*>(out), lut);
      break;
    case Kernel::Block32:
      normal_bmp32_red(w, h, frame, reinterpret_cast<uint32_t*>(out), lut);
      break;
  }
}

// Field order follows the output byte order. model_index fills it by position, so reordering the
// fields would silently swap channels.
struct Index {
  uint32_t blue, green, red;
};

// Row numbers for one pair of output rows starting at even y. The upper row blends A into blue and
// D into red; the lower row blends F into blue and mixes N and M for red.
struct Neighbours {
  int A, D, N, F, M;
};

// The neighbour-row table, column by column.
Neighbours neighbours(int y, int height, Kernel k) {
  // The top pair has no row above, so A is row 1 itself and its 3:1 edge blend collapses to the
  // plain sample. This case reads down to row 3, so the frame needs at least four rows. M is the
  // one entry where the two kernels differ.
  if (y == 0) return {1, 2, 2, 3, k == Kernel::CBmp32 ? 0 : 2};
  // The last pair has nothing below and turns back upward. With height 6 and y = 4 this gives rows
  // 3, 2, 4, 3, 4, so the highest row read stays y + 1 = 5.
  if (y == height - 2) return {y - 1, y - 2, y, y - 1, y};
  return {y - 1, y + 2, y + 2, y + 3, y};
}

// Table indices of output pixel (row, x), written out as the tables read.
Index model_index(Kernel k, int width, int height, const std::vector<uint16_t>& frame, int row,
                  int x) {
  // There is no bounds check here, so the cases below must keep row and column inside the frame.
  const auto S = [&](int r, int c) -> uint32_t { return frame[r * width + c]; };
  // Dropping four bits before weighting is not the same as shifting the finished sum. The weights
  // 9+3+3+1 make 16, so four samples of 4095 give 16 * 255 = 4080, not 4095.
  const auto q = [](uint32_t v) { return v >> 4; };
  const int y = row - row % 2;

  // Block output needs no neighbouring cells, so it returns before the row table is consulted.
  // That is what lets the model handle a 2x2 frame.
  if (k == Kernel::Block32) {
    const int c = x - x % 2;
    // The four pixels of a cell share this result. Green is a mean rounded down.
    return {S(y + 1, c + 1), (S(y, c + 1) + S(y + 1, c)) >> 1, S(y, c)};
  }

  const auto [A, D, N, F, M] = neighbours(y, height, k);
  const int w = width - 1;
  // For x = 1 the column two to the left would be -1, so column 1 stands in for it. Blue then
  // becomes 12 parts of the row y + 1 sample and 4 parts of the neighbour row.
  const int xp = x == 1 ? 1 : x - 2;

  if (row == y) {
    // The left edge has no column to its left, so it blends vertically 3:1 on full samples and
    // shifts once at the end, keeping the low bits that the interior drops.
    if (x == 0)
      return {(3 * S(y + 1, 1) + S(A, 1)) >> 2, (3 * S(y + 1, 0) + S(A, 0)) >> 2,
              (3 * S(y, 0) + S(D, 0)) >> 2};
    // This must come before the odd-column test: widths are even, so w is odd, and the odd case
    // would read column w + 1 for red.
    if (x == w)
      return {(9 * S(y + 1, w) + 3 * S(y + 1, w - 2) + 3 * S(A, w) + S(A, w - 2)) >> 4,
              (S(y, w) + S(y + 1, w - 1)) >> 1, (3 * S(y, w - 1) + S(D, w - 1)) >> 2};
    // On odd columns blue comes from column x and the one two to its left, while red comes from x
    // - 1 and x + 1.
    if (x % 2 == 1)
      return {9 * q(S(y + 1, x)) + 3 * q(S(y + 1, xp)) + 3 * q(S(A, x)) + q(S(A, xp)),
              (S(y + 1, x - 1) + S(y, x)) >> 1,
              9 * q(S(y, x - 1)) + 3 * q(S(y, x + 1)) + 3 * q(S(D, x - 1)) + q(S(D, x + 1))};
    // On even columns the roles swap: blue comes from x - 1 and x + 1, red from x and x - 2. Here
    // x is at least 2, so x - 2 is valid.
    return {9 * q(S(y + 1, x - 1)) + 3 * q(S(y + 1, x + 1)) + 3 * q(S(A, x - 1)) + q(S(A, x + 1)),
            (S(y, x - 1) + S(y + 1, x)) >> 1,
            9 * q(S(y, x)) + 3 * q(S(D, x)) + 3 * q(S(y, x - 2)) + q(S(D, x - 2))};
  }
  // In the lower row of a pair red is mostly from N, which is the next red row except in the last
  // pair. There N and M are both y, so this blend returns S(y, 0) unchanged.
  if (x == 0)
    return {(3 * S(y + 1, 1) + S(F, 1)) >> 2, (3 * S(y + 1, 0) + S(F, 0)) >> 2,
            (3 * S(N, 0) + S(M, 0)) >> 2};
  if (x == w)
    return {(9 * S(y + 1, w) + 3 * S(y + 1, w - 2) + 3 * S(F, w) + S(F, w - 2)) >> 4,
            (S(y + 1, w - 1) + S(N, w)) >> 1, (3 * S(N, w - 1) + S(M, w - 1)) >> 2};
  if (x % 2 == 1)
    return {9 * q(S(y + 1, x)) + 3 * q(S(y + 1, xp)) + 3 * q(S(F, x)) + q(S(F, xp)),
            (S(y + 1, x - 1) + S(N, x)) >> 1,
            9 * q(S(N, x - 1)) + 3 * q(S(N, x + 1)) + 3 * q(S(M, x - 1)) + q(S(M, x + 1))};
  return {9 * q(S(y + 1, x - 1)) + 3 * q(S(y + 1, x + 1)) + 3 * q(S(F, x - 1)) + q(S(F, x + 1)),
          (S(y + 1, x) + S(N, x - 1)) >> 1,
          9 * q(S(N, x)) + 3 * q(S(N, x - 2)) + 3 * q(S(M, x)) + q(S(M, x - 2))};
}

std::vector<uint8_t> model_image(Kernel k, int width, int height,
                                 const std::vector<uint16_t>& frame, const cnv_colorlut* lut) {
  std::vector<uint8_t> out;
  for (int r = 0; r < height; ++r)
    for (int x = 0; x < width; ++x) {
      const Index i = model_index(k, width, height, frame, r, x);
      out.push_back(lut->blue.table[i.blue]);
      out.push_back(lut->green.table[i.green]);
      out.push_back(lut->red.table[i.red]);
      // The kernel's output starts as 0xA5, so this zero also checks that the fourth byte really
      // gets written.
      if (pixel_bytes(k) == 4) out.push_back(0);
    }
  return out;
}

// Runs the kernel with the frame and the output each against a guard page
// on the given side; returns the output.
std::vector<uint8_t> kernel_image(Kernel k, int32_t w, int32_t h,
                                  const std::vector<uint16_t>& frame, const cnv_colorlut* lut,
                                  GuardedBuffer::Edge edge) {
  GuardedBuffer in(frame.size() * sizeof(uint16_t), edge);
  std::memcpy(in.data(), frame.data(), in.size());
  GuardedBuffer out(pixel_bytes(k) * w * h, edge);
  // The fill makes a byte the kernel skipped show up as a mismatch, unless the expected value
  // happens to be 0xA5.
  std::memset(out.data(), 0xA5, out.size());
  run(k, w, h, in.as<uint16_t>(), out.data(), lut);
  // The bytes are copied into the vector before the guarded buffers go out of scope.
  return {out.data(), out.data() + out.size()};
}

struct Size {
  int32_t width, height;
};

// googletest finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of the types they print.
void PrintTo(const Size& s, std::ostream* os) { *os << s.width << "x" << s.height; }
void PrintTo(Kernel k, std::ostream* os) { *os << name(k); }

class KernelModel : public ::testing::TestWithParam<std::tuple<Kernel, int, Size>> {};

TEST_P(KernelModel, MatchesIndexTablesByteForByte) {
  const auto [kernel, bits, size] = GetParam();
  HashedColorlut lut(bits);
  // The seed depends on the width alone, which makes a failing case repeatable.
  const auto frame = random_frame(size.width, size.height, bits, 1234u + size.width * 7u);
  const auto expected = model_image(kernel, size.width, size.height, frame, lut.get());
  for (auto edge : {GuardedBuffer::Edge::After, GuardedBuffer::Edge::Before}) {
    const auto got = kernel_image(kernel, size.width, size.height, frame, lut.get(), edge);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t b = 0; b < got.size(); ++b) {
      // In a 24-bit image of width 4, byte 29 is pixel 9: row 2, column 1, byte 2, which is red.
      const std::size_t px = b / pixel_bytes(kernel);
      ASSERT_EQ(got[b], expected[b]) << name(kernel) << " " << size.width << "x" << size.height
                                     << " " << bits << "-bit, row " << px / size.width << " column "
                                     << px % size.width << " byte " << b % pixel_bytes(kernel);
    }
  }
}

// This makes 3 * 2 * 7 = 42 cases. Height 4 has just a top and a last pair; height 6 is the
// smallest here with a pair between them.
INSTANTIATE_TEST_SUITE_P(
    Sizes, KernelModel,
    ::testing::Combine(::testing::Values(Kernel::Bmp24, Kernel::CBmp32, Kernel::Block32),
                       ::testing::Values(12, 16),
                       ::testing::Values(Size{4, 4}, Size{4, 6}, Size{6, 4}, Size{8, 8},
                                         Size{64, 48}, Size{1030, 6}, Size{6, 1030})));

TEST(KernelExamples, ConstantFrameGivesVAtEdgesAndSixteenthsInside) {
  HashedColorlut lut(12);
  const cnv_colorlut* t = lut.get();
  const int32_t w = 8, h = 6;
  for (Kernel k : {Kernel::Bmp24, Kernel::CBmp32})
    for (uint16_t v : {uint16_t{0}, uint16_t{17}, uint16_t{1000}, uint16_t{4095}}) {
      const std::vector<uint16_t> frame(w * h, v);
      const auto got = kernel_image(k, w, h, frame, t, GuardedBuffer::Edge::After);
      // For v = 1000 this is 16 * 62 = 992, and for v = 17 it is 16.
      const uint32_t inside = 16u * (v >> 4);
      for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
          const uint8_t* p = &got[(r * w + x) * pixel_bytes(k)];
          // Edge columns shift after summing, so a constant v comes back whole. Green is a mean of
          // two samples and gives v in every column.
          const uint32_t rb = (x == 0 || x == w - 1) ? v : inside;
          SCOPED_TRACE(::testing::Message() << name(k) << " v " << v << " at " << r << "," << x);
          EXPECT_EQ(p[0], t->blue.table[rb]);
          EXPECT_EQ(p[1], t->green.table[v]);
          EXPECT_EQ(p[2], t->red.table[rb]);
        }
    }
}

TEST(KernelExamples, InteriorOf4095IsIndex4080) {
  HashedColorlut lut(12);
  cnv_colorlut* t = lut.get();
  // Different marks at the two candidate indices show whether the low bits were dropped before or
  // after weighting.
  t->red.table[4080] = 11;
  t->red.table[4095] = 22;
  const std::vector<uint16_t> frame(8 * 8, 4095);
  uint8_t out[8 * 8 * 3];
  normal_bmp24_red(8, 8, frame.data(), out, t);
  // Row 2, column 3: odd column, normal pair.
  EXPECT_EQ(out[(2 * 8 + 3) * 3 + 2], 11);
}

TEST(KernelExamples, BlockCellTakesRedMeanGreenAndBlue) {
  HashedColorlut lut(12);
  const cnv_colorlut* t = lut.get();
  const int32_t w = 6, h = 4;
  std::vector<uint16_t> frame(w * h);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      frame[r * w + c] = r % 2 == 0 ? (c % 2 == 0 ? 100 : 200) : (c % 2 == 0 ? 300 : 400);
  const auto got = kernel_image(Kernel::Block32, w, h, frame, t, GuardedBuffer::Edge::After);
  // Green is (200 + 300) >> 1 = 250, and the same four bytes are expected for every pixel because
  // the cell pattern repeats.
  const uint8_t want[4] = {t->blue.table[400], t->green.table[250], t->red.table[100], 0};
  for (std::size_t px = 0; px < got.size() / 4; ++px)
    EXPECT_EQ(std::memcmp(&got[px * 4], want, 4), 0) << "pixel " << px;
}

// 4x4: output row 1's red blends rows 2 and 2 (24-bit) or rows 2 and 0.
TEST(KernelExamples, FourByFourRowOneRed) {
  HashedColorlut lut(12);
  const cnv_colorlut* t = lut.get();
  std::vector<uint16_t> frame(16);
  // The samples are distinct and stay below 4096: the last is 160 * 16 + 15 = 2575.
  for (int i = 0; i < 16; ++i) frame[i] = static_cast<uint16_t>(160 * (i + 1) + i);
  const auto S = [&](int r, int c) -> uint32_t { return frame[r * 4 + c]; };
  const auto q = [](uint32_t v) { return v >> 4; };
  const auto b24 = kernel_image(Kernel::Bmp24, 4, 4, frame, t, GuardedBuffer::Edge::After);
  const auto b32 = kernel_image(Kernel::CBmp32, 4, 4, frame, t, GuardedBuffer::Edge::After);
  // Column 0 and column 1 of output row 1.
  EXPECT_EQ(b24[4 * 3 + 2], t->red.table[(3 * S(2, 0) + S(2, 0)) >> 2]);
  // With S(2, 0) = 1448 and S(0, 0) = 160 this index is 4504 >> 2 = 1126, while the 24-bit kernel
  // gets 1448.
  EXPECT_EQ(b32[4 * 4 + 2], t->red.table[(3 * S(2, 0) + S(0, 0)) >> 2]);
  EXPECT_EQ(b24[5 * 3 + 2],
            t->red.table[9 * q(S(2, 0)) + 3 * q(S(2, 2)) + 3 * q(S(2, 0)) + q(S(2, 2))]);
  // The indices are 810 + 330 + 30 + 30 = 1200 here and 810 + 330 + 270 + 110 = 1520 for the
  // 24-bit kernel.
  EXPECT_EQ(b32[5 * 4 + 2],
            t->red.table[9 * q(S(2, 0)) + 3 * q(S(2, 2)) + 3 * q(S(0, 0)) + q(S(0, 2))]);
  // Output row 0 is the same in both.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(std::memcmp(&b24[x * 3], &b32[x * 4], 3), 0);
}

// The last pair takes D = y-2, N = y, F = y-1: with the frame's last row
// against a guard page, reading row `height` faults. Row values mark which
// rows were read.
TEST(KernelExamples, LastPairReadsNoRowPastTheFrame) {
  HashedColorlut lut(12);
  const cnv_colorlut* t = lut.get();
  for (Kernel k : {Kernel::Bmp24, Kernel::CBmp32, Kernel::Block32})
    for (int32_t h : {4, 6, 10}) {
      const int32_t w = 6;
      std::vector<uint16_t> frame(w * h);
      // The largest value is 9 * 300 + 5 * 7 = 2735, inside the 12-bit table.
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) frame[r * w + c] = static_cast<uint16_t>(r * 300 + c * 7);
      const auto got = kernel_image(k, w, h, frame, t, GuardedBuffer::Edge::After);
      EXPECT_EQ(got, model_image(k, w, h, frame, t)) << name(k) << " height " << h;
    }
}

struct BadSize {
  Kernel kernel;
  int32_t width, height;
};

void PrintTo(const BadSize& c, std::ostream* os) {
  *os << name(c.kernel) << " " << c.width << "x" << c.height;
}

class KernelBadSize : public ::testing::TestWithParam<BadSize> {};

TEST_P(KernelBadSize, WritesNothing) {
  const BadSize c = GetParam();
  HashedColorlut lut(12);
  // Both buffers are larger than any listed size needs, so a kernel that did run would leave its
  // mark in out.
  const std::vector<uint16_t> frame(16 * 16, 100);
  std::vector<uint8_t> out(4 * 16 * 16, 0xA5);
  run(c.kernel, c.width, c.height, frame.data(), out.data(), lut.get());
  EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xA5))
      << name(c.kernel) << " " << c.width << "x" << c.height;
}

// The first two kernels get sides that are odd or below 4, the block kernel sides that are odd or
// below 2. A 2x2 frame is therefore refused by Bmp24 but accepted by Block32.
INSTANTIATE_TEST_SUITE_P(
    Table, KernelBadSize,
    ::testing::ValuesIn(std::vector<BadSize>{
        {Kernel::Bmp24, 3, 4},    {Kernel::Bmp24, 4, 3},   {Kernel::Bmp24, 5, 6},
        {Kernel::Bmp24, 2, 4},    {Kernel::Bmp24, 4, 2},   {Kernel::Bmp24, 2, 2},
        {Kernel::Bmp24, 0, 4},    {Kernel::Bmp24, -4, 4},  {Kernel::Bmp24, 4, 0},
        {Kernel::Bmp24, 4, -2},   {Kernel::CBmp32, 3, 4},  {Kernel::CBmp32, 4, 5},
        {Kernel::CBmp32, 2, 8},   {Kernel::CBmp32, 8, 2},  {Kernel::CBmp32, 0, 4},
        {Kernel::CBmp32, 4, -4},  {Kernel::Block32, 1, 2}, {Kernel::Block32, 2, 1},
        {Kernel::Block32, 3, 4},  {Kernel::Block32, 4, 3}, {Kernel::Block32, 0, 2},
        {Kernel::Block32, -2, 2}, {Kernel::Block32, 2, 0}, {Kernel::Block32, 2, -2}}));

// The smallest block frame is one cell.
TEST(KernelExamples, BlockKernelTakesTwoByTwo) {
  HashedColorlut lut(12);
  // The single cell gives blue 40, green (20 + 30) >> 1 = 25 and red 10.
  const std::vector<uint16_t> frame = {10, 20, 30, 40};
  const auto got =
      kernel_image(Kernel::Block32, 2, 2, frame, lut.get(), GuardedBuffer::Edge::After);
  EXPECT_EQ(got, model_image(Kernel::Block32, 2, 2, frame, lut.get()));
}

}  // namespace
