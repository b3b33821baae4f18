// Grey images: layout, orientation, dispatch, and every worker against a
// plain reference loop.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "nolcnv.h"
#include "support/render_cases.h"

namespace {

using namespace nolcnv_test;
using Bytes = std::vector<uint8_t>;

// What the conversion must produce, written as plainly as possible.
Bytes reference(Depth depth, int32_t orientation, int32_t w, int32_t h,
                const std::vector<uint16_t>& frame, const uint8_t* table) {
  // The zero fill supplies the row padding and the fourth byte of each 32-bit pixel, because the
  // loops below write no more than three bytes per pixel.
  Bytes out(depth.image(w, h), 0);
  for (int32_t r = 0; r < h; ++r)
    for (int32_t x = 0; x < w; ++x) {
      // Frame values index the table directly, so a frame must stay below the record's entry
      // count; the random tests pass rec.entries() to random_frame for this.
      const uint8_t v = table[frame[r * w + x]];
      // Orientation moves the destination while the input is still read in order. With h = 3 and
      // CNV_FLIP, input row 0 lands in row 2; with w = 5 and CNV_MIRROR, input column 0 lands in
      // column 4.
      const int32_t row = (orientation & CNV_FLIP) ? h - 1 - r : r;
      const int32_t col = (orientation & CNV_MIRROR) ? w - 1 - x : x;
      uint8_t* p = &out[row * depth.stride(w) + col * depth.bytes];
      for (int c = 0; c < 3 && c < depth.bytes; ++c) p[c] = v;
    }
  return out;
}

// Only the first 256 entries are set, so frames used with this table must hold values below 256.
// Each output byte then equals its input value and can be read straight off the frame.
void identity_table(cnv_bwlut* curve) {
  for (int i = 0; i < 256; ++i) curve->table[i] = static_cast<uint8_t>(i);
}

// Row r holds 16(r + 1) .. 16(r + 1) + 4.
std::vector<uint16_t> five_by_three() {
  std::vector<uint16_t> f;
  for (int r = 0; r < 3; ++r)
    for (int x = 0; x < 5; ++x) f.push_back(static_cast<uint16_t>(16 * (r + 1) + x));
  return f;
}

// The expected 8-bit image for one mode: three rows of 8 bytes, each with five pixels and three
// zero padding bytes.
struct Oriented {
  int32_t mode;
  Bytes image8;
};

// Flipping reverses the order of the rows and mirroring the pixels within a row, but the padding
// stays at the end of the row in all four images.
const Oriented kFiveByThree[] = {
    {CNV_NORMAL, {0x10, 0x11, 0x12, 0x13, 0x14, 0,    0,    0,    0x20, 0x21, 0x22, 0x23,
                  0x24, 0,    0,    0,    0x30, 0x31, 0x32, 0x33, 0x34, 0,    0,    0}},
    {CNV_FLIP, {0x30, 0x31, 0x32, 0x33, 0x34, 0,    0,    0,    0x20, 0x21, 0x22, 0x23,
                0x24, 0,    0,    0,    0x10, 0x11, 0x12, 0x13, 0x14, 0,    0,    0}},
    {CNV_MIRROR, {0x14, 0x13, 0x12, 0x11, 0x10, 0,    0,    0,    0x24, 0x23, 0x22, 0x21,
                  0x20, 0,    0,    0,    0x34, 0x33, 0x32, 0x31, 0x30, 0,    0,    0}},
    {CNV_FLIP | CNV_MIRROR, {0x34, 0x33, 0x32, 0x31, 0x30, 0,    0,    0,    0x24, 0x23, 0x22, 0x21,
                             0x20, 0,    0,    0,    0x14, 0x13, 0x12, 0x11, 0x10, 0,    0,    0}},
};

// The 24-bit and 32-bit forms of an 8-bit 5x3 image.
Bytes widen(const Bytes& image8, Depth depth) {
  Bytes out;
  for (int r = 0; r < 3; ++r) {
    for (int x = 0; x < 5; ++x) {
      // The step of 8 is the padded 8-bit stride, so the three padding bytes of each input row are
      // skipped and not widened into pixels.
      const uint8_t v = image8[r * 8 + x];
      out.insert(out.end(), {v, v, v});
      if (depth.bytes == 4) out.push_back(0);
    }
    if (depth.padded) out.push_back(0);  // 15 pixel bytes -> stride 16
  }
  return out;
}

// Runs each listed entry point and mode against the hand-written images, so this check does not
// depend on reference(). The buffer is exactly as large as the expected image: 24 bytes for 8-bit,
// 48 for 24-bit and 60 for 32-bit.
TEST(GreyConversion, FiveByThreeInEveryOrientationAndDepth) {
  GreyRecord rec;
  identity_table(rec.get());
  const std::vector<uint16_t> frame = five_by_three();
  for (const EntryCase<cnv_bwlut>& e : grey_entries()) {
    SCOPED_TRACE(::testing::Message() << e.name << " mode " << e.mode);
    const Oriented* expected = nullptr;
    for (const Oriented& o : kFiveByThree)
      if (o.mode == e.mode) expected = &o;
    // Stops the test if grey_entries() lists a mode without an image in the table, before the null
    // pointer is used below.
    ASSERT_NE(expected, nullptr);
    const Bytes want = e.depth.bytes == 1 ? expected->image8 : widen(expected->image8, e.depth);
    Bytes out(want.size(), 0xEE);  // garbage in the padding too
    EXPECT_EQ(e.run(e.mode, 5, 3, frame.data(), out.data(), rec.get()), CNV_OK);
    EXPECT_EQ(out, want);
  }
}

// Row strides by depth and width; the bytes from row stride x height on are
// never written and the padding is cleared.
TEST(GreyConversion, RowStrideAndPadding) {
  // The 32-bit entry takes a uint32_t pointer, so on_bytes wraps it to give all three the same
  // byte-pointer type and let them share one table.
  const ByteEntry<cnv_bwlut> to8 = nolcnv_conv_buf_12to8, to24 = nolcnv_conv_buf_12to24,
                             to32 = on_bytes<uint32_t, cnv_bwlut, nolcnv_conv_buf_12to32>;
  struct Case {
    int bytes;
    ByteEntry<cnv_bwlut> run;
    int32_t width;
    std::size_t stride;
  };
  // The stride is width times bytes per pixel, rounded up to a multiple of 4: 24-bit width 2 needs
  // 6 bytes and gets 8, width 4 needs exactly 12 and gets no padding.
  const Case cases[] = {
      {1, to8, 1, 4},   {1, to8, 3, 4},  {1, to8, 4, 4},   {1, to8, 5, 8},
      {3, to24, 1, 4},  {3, to24, 2, 8}, {3, to24, 3, 12}, {3, to24, 4, 12},
      {3, to24, 5, 16}, {4, to32, 1, 4}, {4, to32, 3, 12}, {4, to32, 5, 20},
  };
  GreyRecord rec;
  identity_table(rec.get());
  const int32_t height = 2;
  for (const Case& c : cases) {
    for (int32_t mode : {CNV_NORMAL, CNV_FLIP, CNV_MIRROR, CNV_FLIP | CNV_MIRROR}) {
      SCOPED_TRACE(::testing::Message()
                   << c.bytes * 8 << "-bit width " << c.width << " mode " << mode);
      std::vector<uint16_t> frame;
      // Counting starts at 1 so that no pixel can be mistaken for cleared padding. The largest
      // value is 10, at width 5, well inside the identity table.
      for (int i = 0; i < c.width * height; ++i) frame.push_back(static_cast<uint16_t>(1 + i));
      const std::size_t tail = 8;
      Bytes out(c.stride * height + tail, 0xEE);
      ASSERT_EQ(c.run(mode, c.width, height, frame.data(), out.data(), rec.get()), CNV_OK);
      const std::size_t pixel_bytes = static_cast<std::size_t>(c.bytes) * c.width;
      for (int row = 0; row < height; ++row) {
        const uint8_t* p = &out[row * c.stride];
        for (std::size_t b = pixel_bytes; b < c.stride; ++b) EXPECT_EQ(p[b], 0) << "padding";
        // Each row starts at its multiple of the stride with the mapped
        // input row's first (or, mirrored, last) pixel.
        const int in_row = (mode & CNV_FLIP) ? height - 1 - row : row;
        const int in_col = (mode & CNV_MIRROR) ? c.width - 1 : 0;
        // For width 5 with both bits set, output row 0 takes input row 1, column 4, which is
        // frame[9] = 10.
        EXPECT_EQ(p[0], frame[in_row * c.width + in_col]);
      }
      for (std::size_t b = c.stride * height; b < out.size(); ++b) EXPECT_EQ(out[b], 0xEE);
    }
  }
}

// Five pixels take 15 bytes, so the single padding byte must stay last. Reversing the whole
// 16-byte row would put it first.
TEST(GreyConversion, MirroredTwentyFourBitRowKeepsPaddingAtItsEnd) {
  GreyRecord rec;
  identity_table(rec.get());
  const std::vector<uint16_t> frame = {0x41, 0x42, 0x43, 0x44, 0x45};
  Bytes out(16, 0xEE);
  ASSERT_EQ(nolcnv_conv_buf_12to24(CNV_MIRROR, 5, 1, frame.data(), out.data(), rec.get()), CNV_OK);
  EXPECT_EQ(out, (Bytes{0x45, 0x45, 0x45, 0x44, 0x44, 0x44, 0x43, 0x43, 0x43, 0x42, 0x42, 0x42,
                        0x41, 0x41, 0x41, 0}));
}

TEST(GreyConversion, ThirtyTwoBitWordLayout) {
  GreyRecord rec;
  identity_table(rec.get());
  const std::vector<uint16_t> frame = {0x80};
  uint32_t word = 0xDEADBEEF;
  ASSERT_EQ(nolcnv_conv_buf_12to32(CNV_NORMAL, 1, 1, frame.data(), &word, rec.get()), CNV_OK);
  // The same pixel is checked as a word and as bytes in memory: the unused byte is the word's
  // highest, which on a little-endian CPU is the last of the four.
  EXPECT_EQ(word, 0x808080u);
  uint8_t bytes[4];
  std::memcpy(bytes, &word, 4);
  EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{0x80, 0x80, 0x80, 0x00}));
}

TEST(GreyConversion, FlippedThirtyTwoBitPutsFirstRowLast) {
  GreyRecord rec;
  identity_table(rec.get());
  const std::vector<uint16_t> frame = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<uint32_t> out(9, 0xDEADBEEF);
  ASSERT_EQ(nolcnv_conv_buf_12to32(CNV_FLIP, 3, 3, frame.data(), out.data(), rec.get()), CNV_OK);
  // Only the rows change places; 7, 8, 9 keep their order within the row.
  EXPECT_EQ(out, (std::vector<uint32_t>{0x070707, 0x080808, 0x090909, 0x040404, 0x050505, 0x060606,
                                        0x010101, 0x020202, 0x030303}));
}

// The 32-bit output needs no alignment.
TEST(GreyConversion, ThirtyTwoBitOutputAtAnOddAddress) {
  GreyRecord rec;
  identity_table(rec.get());
  const std::vector<uint16_t> frame = {0x12, 0x34, 0x56};
  // The spare first byte of odd shifts the image off word alignment and doubles as a canary in
  // front of it.
  Bytes aligned(12), odd(13, 0xEE);
  convert_to32(3, 1, frame.data(), reinterpret_cast<uint32_t*>(aligned.data()), rec.get());
  ASSERT_EQ(nolcnv_conv_buf_12to32(CNV_MIRROR, 3, 1, frame.data(),
                                   reinterpret_cast<uint32_t*>(odd.data() + 1), rec.get()),
            CNV_OK);
  EXPECT_EQ(odd[0], 0xEE);
  EXPECT_EQ(Bytes(odd.begin() + 1, odd.end()),
            (Bytes{0x56, 0x56, 0x56, 0, 0x34, 0x34, 0x34, 0, 0x12, 0x12, 0x12, 0}));
  EXPECT_EQ(Bytes(aligned.begin(), aligned.begin() + 4), (Bytes{0x12, 0x12, 0x12, 0}));
}

// Modes of neither Part's table, and the pseudo-colour codes, are refused
// by every grey entry point before anything is written.
TEST(GreyConversion, InvalidModesWriteNothing) {
  // 0x101 and INT32_MIN | 1 have the low byte 1, and 0x108 has 8, so an entry point that looked
  // only at the low bits would not tell them from those modes.
  const int32_t invalid[] = {2,         3,      4,     7,     0x10, 0x11, 0x12,      0x18,
                             0x1B,      0x100,  0x101, 0x108, -1,   -8,   INT32_MIN, INT32_MIN | 1,
                             INT32_MAX, 0x10000};
  GreyRecord rec;
  const std::vector<uint16_t> frame(16, 7);
  for (const EntryCase<cnv_bwlut>& e : grey_entries()) {
    if (e.mode != CNV_NORMAL) continue;  // one row per entry point
    for (int32_t mode : invalid) {
      SCOPED_TRACE(::testing::Message() << e.name << " mode " << mode);
      // 64 bytes hold a 4x4 image even at 32 bits per pixel, so a conversion that wrongly went
      // ahead would show up as changed bytes and not as an overrun.
      Bytes out(64, 0xA5);
      EXPECT_EQ(e.run(mode, 4, 4, frame.data(), out.data(), rec.get()), CNV_ERR_ARG);
      EXPECT_EQ(out, Bytes(64, 0xA5));
    }
  }
}

// The list includes refused modes too: both forms must then return the same status and leave the
// same bytes. Each buffer holds 5 rows of stride 8.
TEST(GreyConversion, ExFormEqualsPlainForm) {
  std::mt19937 rng(11);
  GreyRecord rec;
  fill_random(rng, rec->table, rec.entries());
  const std::vector<uint16_t> frame = random_frame(rng, 7, 5, rec.entries());
  for (int32_t mode : {CNV_NORMAL, CNV_FLIP, CNV_MIRROR, CNV_FLIP | CNV_MIRROR, 2, 0x10, -1}) {
    Bytes plain(40, 0xEE), ex(40, 0xEE);
    const int a = nolcnv_conv_buf_12to8(mode, 7, 5, frame.data(), plain.data(), rec.get());
    const int b = nolcnv_conv_buf_12to8_ex(mode, 7, 5, frame.data(), ex.data(), rec.get());
    EXPECT_EQ(a, b) << mode;
    EXPECT_EQ(plain, ex) << mode;
  }
}

// Only the table is read: the other fields may hold anything.
TEST(GreyConversion, ReadsOnlyTheTable) {
  std::mt19937 rng(5);
  GreyRecord rec;
  fill_random(rng, rec->table, rec.entries());
  cnv_bwlut scrambled;
  // Every byte of the record becomes 0xFF before the table pointer is put back. The table still
  // belongs to rec, so scrambled is only usable while rec lives.
  std::memset(&scrambled, 0xFF, sizeof scrambled);
  scrambled.table = rec->table;
  const std::vector<uint16_t> frame = random_frame(rng, 6, 4, rec.entries());
  for (const WorkerCase<cnv_bwlut>& c : grey_workers()) {
    // The two buffers start with different fills, so a byte that a worker leaves unwritten also
    // makes them differ.
    Bytes a(c.depth.image(6, 4), 0xEE), b(a.size(), 0x11);
    c.run(6, 4, frame.data(), a.data(), rec.get());
    c.run(6, 4, frame.data(), b.data(), &scrambled);
    EXPECT_EQ(a, b) << c.name;
  }
}

// Random frames, sizes and tables, narrow and wide; the output starts as
// garbage and the bytes around the image must keep theirs.
TEST(GreyConversion, EveryWorkerAndEntryMatchesTheReference) {
  std::mt19937 rng(2024);
  GreyRecord narrow(12), wide(12, CNV_FLAG_WIDE_INDEX), tiny(3);
  const GreyRecord* records[] = {&narrow, &wide, &tiny};
  std::uniform_int_distribution<int32_t> width_d(1, 37), height_d(1, 9);
  for (int round = 0; round < 60; ++round) {
    // The 60 rounds rotate through the three records, 20 each, with a new table, size and frame
    // every time. The fixed seed makes a failure repeatable.
    const GreyRecord& rec = *records[round % 3];
    fill_random(rng, rec->table, rec.entries());
    const int32_t w = width_d(rng), h = height_d(rng);
    const std::vector<uint16_t> frame = random_frame(rng, w, h, rec.entries());
    const std::size_t guard = 4;
    // Takes any callable that writes an image at the pointer it is given, so workers, whose
    // orientation is fixed, and entry points, which get it as a mode, share the same checks.
    auto check = [&](const char* name, Depth depth, int32_t orientation, auto&& run) {
      SCOPED_TRACE(::testing::Message() << name << " " << w << "x" << h << " orientation "
                                        << orientation << " bits " << rec->bits);
      const std::size_t n = depth.image(w, h);
      Bytes out(n + 2 * guard);
      // Random contents, unlike a constant fill, make it unlikely that a skipped byte happens to
      // match. The copy in before is what the 4 guard bytes on each side are compared with
      // afterwards.
      fill_random(rng, out.data(), out.size());
      const Bytes before = out;
      run(out.data() + guard);
      EXPECT_EQ(Bytes(out.begin() + guard, out.end() - guard),
                reference(depth, orientation, w, h, frame, rec->table));
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + guard, before.begin()));
      EXPECT_TRUE(std::equal(out.end() - guard, out.end(), before.end() - guard));
    };
    for (const WorkerCase<cnv_bwlut>& c : grey_workers())
      check(c.name, c.depth, c.orientation,
            [&](uint8_t* o) { c.run(w, h, frame.data(), o, rec.get()); });
    for (const EntryCase<cnv_bwlut>& e : grey_entries())
      check(e.name, e.depth, e.mode, [&](uint8_t* o) {
        EXPECT_EQ(e.run(e.mode, w, h, frame.data(), o, rec.get()), CNV_OK);
      });
  }
}

}  // namespace
