// Pseudo-colour images: byte order, layout, dispatch, and every worker
// against a plain reference loop.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "nolcnv.h"
#include "kernel_harness/guarded_buffer.h"
#include "support/render_cases.h"

namespace {

using namespace nolcnv_test;
using Bytes = std::vector<uint8_t>;

// Builds the expected image one sample at a time: sample to tone to palette entry, then to its
// place in the output. Orientation moves only the destination, so the frame is read in its own
// order. The buffer starts at zero and only three bytes a pixel are set, so row padding and the
// fourth byte of a 32-bit pixel are expected to be 0, not left alone.
Bytes reference(Depth depth, int32_t orientation, int32_t w, int32_t h,
                const std::vector<uint16_t>& frame, const cnv_pseudolut* p) {
  Bytes out(depth.image(w, h), 0);
  for (int32_t r = 0; r < h; ++r)
    for (int32_t x = 0; x < w; ++x) {
      // The sample indexes the tone table unchecked, so frames must hold only samples the table
      // covers.
      const uint8_t i = p->lut.table[frame[r * w + x]];
      const int32_t row = (orientation & CNV_FLIP) ? h - 1 - r : r;
      const int32_t col = (orientation & CNV_MIRROR) ? w - 1 - x : x;
      // With a stride of 8 and 3 bytes a pixel, row 1, column 1 starts at byte 8 + 3 = 11.
      uint8_t* px = &out[row * depth.stride(w) + col * depth.bytes];
      px[0] = p->blue[i];
      px[1] = p->green[i];
      px[2] = p->red[i];
    }
  return out;
}

// Takes red first, while the image stores blue first: (0x11, 0x22, 0x33) comes out as bytes 33 22
// 11.
void set_colour(cnv_pseudolut* p, int index, uint8_t red, uint8_t green, uint8_t blue) {
  p->red[index] = red;
  p->green[index] = green;
  p->blue[index] = blue;
}

// Sample s -> tone s, palette entry s = (0x10 + s, 0x20 + s, 0x30 + s).
void numbered_palette(cnv_pseudolut* p) {
  // Only entries 0 to 15 are set, so frames used with this palette must keep to those samples. The
  // channels differ in their high digit and the entries in their low one, so a swapped channel and
  // a misplaced pixel look different.
  for (int s = 0; s < 16; ++s) {
    p->lut.table[s] = static_cast<uint8_t>(s);
    set_colour(p, s, static_cast<uint8_t>(0x10 + s), static_cast<uint8_t>(0x20 + s),
               static_cast<uint8_t>(0x30 + s));
  }
}

// No size is passed on: the caller must make out large enough for the padded image.
int to_pseudo(int32_t mode, int32_t w, int32_t h, const std::vector<uint16_t>& frame, Bytes& out,
              const PseudoRecord& rec) {
  return nolcnv_conv_buf_12topseudo(mode, w, h, frame.data(), out.data(), rec.get());
}

TEST(PseudoConversion, BlueComesFirst) {
  PseudoRecord rec;
  // Sample and tone differ on purpose: skipping the tone table would pick palette entry 5 instead
  // of 1.
  rec->lut.table[5] = 1;
  set_colour(rec.get(), 1, 0x11, 0x22, 0x33);
  const std::vector<uint16_t> frame = {5};
  // The 0xEE fill shows that the closing 0 is really written, as row padding at 24 bits and as the
  // spare byte at 32.
  Bytes out24(4, 0xEE), out32(4, 0xEE);
  ASSERT_EQ(to_pseudo(CNV_PSEUDO_24, 1, 1, frame, out24, rec), CNV_OK);
  EXPECT_EQ(out24, (Bytes{0x33, 0x22, 0x11, 0}));
  ASSERT_EQ(to_pseudo(CNV_PSEUDO_32, 1, 1, frame, out32, rec), CNV_OK);
  EXPECT_EQ(out32, (Bytes{0x33, 0x22, 0x11, 0}));
  uint32_t word = 0;
  pseudo_bmp32(1, 1, frame.data(), &word, rec.get());
  // The same four bytes, 33 22 11 00, read as one little-endian word.
  EXPECT_EQ(word, 0x112233u);
}

TEST(PseudoConversion, TwoByTwoTwentyFourBit) {
  PseudoRecord rec;
  numbered_palette(rec.get());
  const std::vector<uint16_t> frame = {1, 2, 3, 4};
  // Each row is 2 x 3 = 6 bytes padded to 8, hence 16 for two rows.
  Bytes normal(16, 0xEE), mirrored(16, 0xEE);
  ASSERT_EQ(to_pseudo(CNV_PSEUDO_24, 2, 2, frame, normal, rec), CNV_OK);
  EXPECT_EQ(normal, (Bytes{0x31, 0x21, 0x11, 0x32, 0x22, 0x12, 0, 0,  //
                           0x33, 0x23, 0x13, 0x34, 0x24, 0x14, 0, 0}));
  // Mirrored: pixels swap places, each keeps blue, green, red.
  ASSERT_EQ(to_pseudo(CNV_PSEUDO_24 | CNV_MIRROR, 2, 2, frame, mirrored, rec), CNV_OK);
  // The padding stays at the end of the row; only the pixels before it trade places.
  EXPECT_EQ(mirrored, (Bytes{0x32, 0x22, 0x12, 0x31, 0x21, 0x11, 0, 0,  //
                             0x34, 0x24, 0x14, 0x33, 0x23, 0x13, 0, 0}));
}

TEST(PseudoConversion, ThreeByThreeThirtyTwoBit) {
  PseudoRecord rec;
  numbered_palette(rec.get());
  const std::vector<uint16_t> frame = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  auto word = [](const Bytes& b, int at) {
    uint32_t w;
    std::memcpy(&w, &b[at], 4);
    return w;
  };
  // Nine pixels take 36 bytes; the last four are there to show an overrun.
  Bytes out(36 + 4, 0xEE);
  ASSERT_EQ(to_pseudo(CNV_PSEUDO_32, 3, 3, frame, out, rec), CNV_OK);
  EXPECT_EQ(word(out, 0), 0x112131u);
  // Byte 32 is the ninth pixel, sample 9: 0x19, 0x29, 0x39.
  EXPECT_EQ(word(out, 32), 0x192939u);
  EXPECT_EQ(word(out, 36), 0xEEEEEEEEu) << "36 bytes only";
  ASSERT_EQ(to_pseudo(CNV_PSEUDO_32 | CNV_FLIP, 3, 3, frame, out, rec), CNV_OK);
  // Flipped, the top row lands at byte 2 x 12 = 24. Each further sample adds one to every channel,
  // so x = 2 gives 0x132333.
  for (int x = 0; x < 3; ++x) EXPECT_EQ(word(out, 24 + 4 * x), 0x112131u + 0x10101u * x);
  ASSERT_EQ(to_pseudo(CNV_PSEUDO_32 | CNV_FLIP | CNV_MIRROR, 3, 3, frame, out, rec), CNV_OK);
  // Both turns together reverse the pixel order, so sample 1 ends up last.
  EXPECT_EQ(word(out, 32), 0x112131u);
  EXPECT_EQ(word(out, 0), 0x192939u);
}

TEST(PseudoConversion, BuiltInPaletteEndsAreBlackAndWhite) {
  PseudoRecord rec;
  // Only the tones are set; the colours are the ones the record starts with.
  rec->lut.table[0] = 0;
  rec->lut.table[1] = 255;
  const std::vector<uint16_t> frame = {0, 1};
  Bytes out(8, 0xEE);
  ASSERT_EQ(to_pseudo(CNV_PSEUDO_24, 2, 1, frame, out, rec), CNV_OK);
  EXPECT_EQ(out, (Bytes{0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0}));
}

// Both Parts' other codes: the reserved 0x14-0x17, the grey orientations,
// everything outside 0x10-0x1B.
TEST(PseudoConversion, InvalidModesWriteNothing) {
  // Several of these, such as 0x110, 0x10010 and INT32_MIN | 0x10, have 0x10 as their low byte, so
  // a check that looked at the low bits alone would accept them.
  const int32_t invalid[] = {0x14,
                             0x15,
                             0x16,
                             0x17,
                             0x0F,
                             0x1C,
                             0x1F,
                             0x00,
                             0x01,
                             0x08,
                             0x09,
                             0x110,
                             0x10010,
                             -1,
                             -16,
                             0x20,
                             0x30,
                             INT32_MIN,
                             INT32_MIN | 0x10,
                             INT32_MAX};
  PseudoRecord rec;
  const std::vector<uint16_t> frame(16, 7);
  for (auto run : {nolcnv_conv_buf_12topseudo, nolcnv_conv_buf_12topseudo_ex})
    for (int32_t mode : invalid) {
      // 64 bytes hold a full 4x4 image at 32 bits, so a wrongly accepted mode would show up here
      // rather than overrun.
      Bytes out(64, 0xA5);
      EXPECT_EQ(run(mode, 4, 4, frame.data(), out.data(), rec.get()), CNV_ERR_ARG) << mode;
      EXPECT_EQ(out, Bytes(64, 0xA5)) << mode;
    }
}

TEST(PseudoConversion, ExFormEqualsPlainForm) {
  std::mt19937 rng(3);
  PseudoRecord rec;
  fill_random(rng, rec->lut.table, rec.entries());
  const std::vector<uint16_t> frame = random_frame(rng, 5, 4, rec.entries());
  // The range takes in valid and rejected modes alike, so both the status and whatever is left in
  // the buffer must agree.
  for (int32_t mode = -2; mode < 0x22; ++mode) {
    Bytes plain(80, 0xEE), ex(80, 0xEE);
    const int a = nolcnv_conv_buf_12topseudo(mode, 5, 4, frame.data(), plain.data(), rec.get());
    const int b = nolcnv_conv_buf_12topseudo_ex(mode, 5, 4, frame.data(), ex.data(), rec.get());
    EXPECT_EQ(a, b) << mode;
    EXPECT_EQ(plain, ex) << mode;
  }
}

// The palette in force is the one the record holds at the call.
TEST(PseudoConversion, PaletteChangeAffectsOnlyLaterImages) {
  PseudoRecord rec;
  numbered_palette(rec.get());
  const std::vector<uint16_t> frame = {1, 2};
  Bytes first(8), second(8);
  ASSERT_EQ(to_pseudo(CNV_PSEUDO_24, 2, 1, frame, first, rec), CNV_OK);
  // A copy, so that a later call altering the first image would be noticed.
  const Bytes kept = first;
  // Sample 1 keeps its colour and only sample 2 changes, so the second image must differ in one
  // pixel.
  set_colour(rec.get(), 2, 0xAA, 0xBB, 0xCC);
  ASSERT_EQ(to_pseudo(CNV_PSEUDO_24, 2, 1, frame, second, rec), CNV_OK);
  EXPECT_EQ(first, kept);
  EXPECT_EQ(second, (Bytes{0x31, 0x21, 0x11, 0xCC, 0xBB, 0xAA, 0, 0}));
}

// Only the tone table and the palette are read.
TEST(PseudoConversion, ReadsOnlyTablesAndPalette) {
  std::mt19937 rng(8);
  PseudoRecord rec;
  fill_random(rng, rec->lut.table, rec.entries());
  cnv_pseudolut scrambled;
  // Fields not restored below hold all-one bits, so a worker relying on one would be likely to
  // crash or differ.
  std::memset(&scrambled, 0xFF, sizeof scrambled);
  scrambled.lut.table = rec->lut.table;
  scrambled.red = rec->red;
  scrambled.green = rec->green;
  scrambled.blue = rec->blue;
  const std::vector<uint16_t> frame = random_frame(rng, 6, 4, rec.entries());
  for (const WorkerCase<cnv_pseudolut>& c : pseudo_workers()) {
    // The fills differ, so a byte that a worker leaves unwritten also fails the comparison.
    Bytes a(c.depth.image(6, 4), 0xEE), b(a.size(), 0x11);
    c.run(6, 4, frame.data(), a.data(), rec.get());
    c.run(6, 4, frame.data(), b.data(), &scrambled);
    EXPECT_EQ(a, b) << c.name;
  }
}

// A record of an 8-bit table whose bits an application has set to 12: the
// table ends at a no-access page, and a frame large enough for the fast
// forms' colour table still reads it only at its samples.
TEST(PseudoConversion, ATableShorterThanItsBitsSayIsReadOnlyAtTheSamples) {
  std::mt19937 rng(9);
  PseudoRecord rec(8);
  // Room for 256 entries and the margin, against the 4096 that 12 bits would promise.
  GuardedBuffer table((std::size_t{1} << 8) + CNV_TABLE_MARGIN);
  fill_random(rng, table.data(), table.size());
  fill_random(rng, rec->red, CNV_PALETTE_ENTRIES);
  // Copies the pointers, not the palette, so rec must outlive this record.
  cnv_pseudolut changed = *rec.get();
  changed.lut.table = table.data();
  changed.lut.bits = 12;
  const int32_t w = 256, h = 128;
  static_assert(w * h >= CNV_COLOUR_TABLE_MIN_PIXELS);
  // The sample bound comes from rec, still at 8 bits, not from the altered record.
  const std::vector<uint16_t> frame = random_frame(rng, w, h, rec.entries());
  for (const WorkerCase<cnv_pseudolut>& c : pseudo_workers()) {
    Bytes out(c.depth.image(w, h), 0xEE);
    c.run(w, h, frame.data(), out.data(), &changed);
    EXPECT_EQ(out, reference(c.depth, c.orientation, w, h, frame, &changed)) << c.name;
  }
}

TEST(PseudoConversion, EveryWorkerAndEntryMatchesTheReference) {
  std::mt19937 rng(77);
  PseudoRecord narrow(12), wide(12, CNV_FLAG_WIDE_INDEX), tiny(4);
  const PseudoRecord* records[] = {&narrow, &wide, &tiny};
  // Small sizes reach single pixels and single rows, and widths 1 to 4 give 1, 2, 3 and 0 bytes of
  // padding at 24 bits.
  std::uniform_int_distribution<int32_t> width_d(1, 37), height_d(1, 9);
  for (int round = 0; round < 60; ++round) {
    // The three records take turns, 20 rounds each; tables and palette are refilled before each
    // use.
    const PseudoRecord& rec = *records[round % 3];
    fill_random(rng, rec->lut.table, rec.entries());
    fill_random(rng, rec->red, CNV_PALETTE_ENTRIES);
    fill_random(rng, rec->green, CNV_PALETTE_ENTRIES);
    fill_random(rng, rec->blue, CNV_PALETTE_ENTRIES);
    const int32_t w = width_d(rng), h = height_d(rng);
    const std::vector<uint16_t> frame = random_frame(rng, w, h, rec.entries());
    // Four bytes each side also keep the image start on a 4-byte boundary.
    const std::size_t guard = 4;
    auto check = [&](const char* name, Depth depth, int32_t orientation, auto&& run) {
      SCOPED_TRACE(::testing::Message() << name << " " << w << "x" << h << " orientation "
                                        << orientation << " bits " << rec->lut.bits);
      Bytes out(depth.image(w, h) + 2 * guard);
      // Random contents make unwritten padding stand out, and the copy taken next is what the
      // guards are held against.
      fill_random(rng, out.data(), out.size());
      const Bytes before = out;
      run(out.data() + guard);
      EXPECT_EQ(Bytes(out.begin() + guard, out.end() - guard),
                reference(depth, orientation, w, h, frame, rec.get()));
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + guard, before.begin()));
      EXPECT_TRUE(std::equal(out.end() - guard, out.end(), before.end() - guard));
    };
    for (const WorkerCase<cnv_pseudolut>& c : pseudo_workers())
      check(c.name, c.depth, c.orientation,
            [&](uint8_t* o) { c.run(w, h, frame.data(), o, rec.get()); });
    // Entries choose their worker from the mode, so the orientation for the reference is taken
    // from its flip and mirror bits.
    for (const EntryCase<cnv_pseudolut>& e : pseudo_entries())
      check(e.name, e.depth, e.mode & (CNV_FLIP | CNV_MIRROR), [&](uint8_t* o) {
        EXPECT_EQ(e.run(e.mode, w, h, frame.data(), o, rec.get()), CNV_OK);
      });
  }
}

}  // namespace
