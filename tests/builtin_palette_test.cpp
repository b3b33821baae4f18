// The built-in palette, rebuilt here from its bands.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "nolcnv.h"
#include "kernel_harness/records.h"

namespace {

using Half = std::array<uint8_t, 16>;
using Table = std::array<uint8_t, 256>;

// Each half holds the rising side of a 32-entry band, with its peak last; build mirrors it for the
// falling side.
const Half kBump40 = {0, 1, 3, 7, 11, 16, 20, 24, 27, 31, 34, 37, 38, 39, 39, 40};
const Half kBump44 = {0, 1, 3, 7, 12, 17, 22, 26, 30, 34, 38, 40, 42, 43, 43, 44};
const Half kBump95 = {0, 2, 7, 17, 27, 38, 47, 57, 66, 75, 82, 88, 91, 93, 94, 95};
const Half kBump109 = {0, 3, 8, 19, 31, 44, 55, 66, 76, 86, 95, 101, 105, 107, 108, 109};
const Half kBump133 = {0, 4, 10, 24, 38, 53, 67, 80, 93, 105, 116, 124, 129, 131, 132, 133};
const Half kBump206 = {0, 6, 16, 37, 60, 83, 104, 124, 145, 164, 180, 193, 199, 203, 205, 206};
const Half kBump243 = {0, 7, 19, 44, 71, 98, 122, 147, 171, 193, 213, 227, 235, 240, 242, 243};
const Half kBump253 = {0, 7, 20, 45, 73, 102, 127, 153, 178, 201, 221, 237, 244, 249, 252, 253};
// Differs from kBump253 at two places, 245 for 244 and 254 for 253, so the two cannot be merged.
const Half kBump254 = {0, 7, 20, 45, 73, 102, 127, 153, 178, 201, 221, 237, 245, 249, 252, 254};
const Half kZero = {};

// Follows kBump253 up to its last entry, which is 254.
const Half kEndRisingRed = {0,   7,   20,  45,  73,  102, 127, 153,
                            178, 201, 221, 237, 244, 249, 252, 254};
// Not a mirror of the rising half: near the end it runs 59, 37, 16 where a mirror would have 73,
// 45, 20, and it finishes at 255 so that the last palette entry is white.
const Half kEndFallingRed = {254, 252, 249, 244, 237, 221, 201, 178,
                             153, 127, 102, 59,  37,  16,  7,   255};
const Half kEndFalling = {253, 252, 249, 244, 237, 221, 201, 178,
                          153, 127, 102, 59,  37,  16,  7,   255};

// Seven mirrored bands fill entries 0 to 223. The last 32 take separate rising and falling halves
// because that band is not symmetric.
Table build(const std::array<const Half*, 7>& bumps, const Half& end_rising,
            const Half& end_falling) {
  Table t{};
  for (std::size_t s = 0; s < bumps.size(); ++s) {
    for (std::size_t i = 0; i < 16; ++i) {
      t[32 * s + i] = (*bumps[s])[i];
      // The mirror repeats the peak: in band 1, i = 15 writes entries 47 and 48, and i = 0 writes
      // 32 and 63.
      t[32 * s + 31 - i] = (*bumps[s])[i];
    }
  }
  for (std::size_t i = 0; i < 16; ++i) {
    t[224 + i] = end_rising[i];
    t[240 + i] = end_falling[i];
  }
  return t;
}

// Copies 256 bytes, so p must point to at least that many. Comparing arrays lets one EXPECT_EQ
// cover a whole table.
Table as_table(const uint8_t* p) {
  Table t;
  std::memcpy(t.data(), p, t.size());
  return t;
}

TEST(BuiltinPalette, EveryEntryMatchesItsBands) {
  const Table red = build({&kBump40, &kBump44, &kZero, &kZero, &kZero, &kBump243, &kBump253},
                          kEndRisingRed, kEndFallingRed);
  const Table green = build({&kBump40, &kZero, &kZero, &kBump95, &kBump254, &kBump206, &kZero},
                            kBump253, kEndFalling);
  const Table blue = build({&kBump40, &kBump133, &kBump253, &kBump109, &kZero, &kZero, &kZero},
                           kBump253, kEndFalling);
  EXPECT_EQ(as_table(prlut), red);
  EXPECT_EQ(as_table(pglut), green);
  EXPECT_EQ(as_table(pblut), blue);
}

TEST(BuiltinPalette, BlackWhiteAndPeaks) {
  EXPECT_EQ((std::array{prlut[0], pglut[0], pblut[0]}), (std::array<uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ((std::array{prlut[255], pglut[255], pblut[255]}),
            (std::array<uint8_t, 3>{255, 255, 255}));
  const std::array<std::array<uint8_t, 3>, 8> peaks = {{{40, 40, 40},
                                                        {44, 0, 133},
                                                        {0, 0, 253},
                                                        {0, 95, 109},
                                                        {0, 254, 0},
                                                        {243, 206, 0},
                                                        {253, 0, 0},
                                                        {254, 253, 253}}};
  for (std::size_t s = 0; s < peaks.size(); ++s) {
    // These are the two middle entries of a band. In the last band they are 239 and 240, where the
    // rising half ends and the falling half begins.
    for (std::size_t i : {32 * s + 15, 32 * s + 16}) {
      EXPECT_EQ((std::array{prlut[i], pglut[i], pblut[i]}), peaks[s]) << "entry " << i;
    }
  }
}

// Each record takes a copy at its creation; later changes reach only later
// records.
TEST(BuiltinPalette, CopiedAtCreation) {
  // prlut is a global that other tests read, so its contents are saved before the change.
  const Table saved_red = as_table(prlut);
  nolcnv_test::PseudoOwner before(nolcnv_create_pseudolut(12, 0, 255));
  ASSERT_NE(before.p, nullptr);
  // Entry 100 lies in band 3, where red is zero, so 77 is sure to differ from the saved value.
  prlut[100] = 77;
  nolcnv_test::PseudoOwner after(nolcnv_create_pseudolut(12, 0, 255));
  // Restored before the next assertion, because a failing ASSERT leaves the test at once and would
  // otherwise leave the changed palette behind for later tests.
  std::memcpy(prlut, saved_red.data(), saved_red.size());
  ASSERT_NE(after.p, nullptr);
  EXPECT_EQ(before.p->red[100], saved_red[100]);
  EXPECT_EQ(after.p->red[100], 77);
  EXPECT_EQ(as_table(before.p->red), saved_red);
  // Green and blue were not touched, so the live palette can serve as the reference.
  EXPECT_EQ(as_table(before.p->green), as_table(pglut));
  EXPECT_EQ(as_table(before.p->blue), as_table(pblut));
}

TEST(BuiltinPalette, BufferTailIsZero) {
  nolcnv_test::PseudoOwner p(nolcnv_create_pseudolut_ex(8, 0, 255, CNV_FLAG_WIDE_INDEX));
  ASSERT_NE(p.p, nullptr);
  for (const uint8_t* buffer : {p.p->red, p.p->green, p.p->blue}) {
    // Starts just past the last palette entry, so this checks the padding and not the colours.
    for (int i = CNV_PALETTE_ENTRIES; i < CNV_PALETTE_BUFFER_SIZE; ++i) {
      ASSERT_EQ(buffer[i], 0) << i;
    }
  }
}

}  // namespace
