// The three records as their constructors leave them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "nolcnv.h"
#include "support/heap_harness.h"
#include "kernel_harness/records.h"

namespace {

using nolcnv_test::BwOwner;
using nolcnv_test::ColorOwner;
using nolcnv_test::entry;
using nolcnv_test::HeapHarness;
using nolcnv_test::PseudoOwner;
using nolcnv_test::table_bytes;

// Checks freshly built monochrome, colour and pseudo-colour records field by field. A test puts
// the values that depend on its arguments in a CurveFields, and expect_new_curve derives the rest
// from bits; a colour record holds three such curves, a pseudo-colour record one. The later tests
// call the constructors directly, without the registry, and use HeapHarness to count allocations
// or to hand out dirty memory. The tests fill this struct by position, so the order of its fields
// must not change.
struct CurveFields {
  int32_t bits, out_min, out_max, wide_index;
  int64_t flags;
  int32_t mid;
};

// bits fixes levels and max: 12 gives 4096 and 4095. For 8-bit entries the mids the tests expect
// agree with max * 128 / 255 cut to an integer (4095 gives 2055, 1023 gives 513, 255 gives 128, 1
// gives 0), whatever the output range. For 16-bit entries the expected mid is 4095 / 2 = 2047.
void expect_new_curve(const cnv_bwlut& c, const CurveFields& want) {
  const int32_t levels = int32_t{1} << want.bits;
  EXPECT_EQ(c.size, CNV_BWLUT_SIZE);
  EXPECT_EQ(c.min, 0);
  EXPECT_EQ(c.max, levels - 1);
  EXPECT_EQ(c.mode, 0);
  EXPECT_EQ(c.mid, want.mid);
  EXPECT_EQ(c.out_min, want.out_min);
  EXPECT_EQ(c.out_max, want.out_max);
  EXPECT_EQ(c.levels, levels);
  EXPECT_NE(c.table, nullptr);
  EXPECT_EQ(c.bits, want.bits);
  EXPECT_EQ(c.wide_index, want.wide_index);
  EXPECT_EQ(c.gamma, 1.0);
  EXPECT_EQ(c.flags, want.flags);
}

TEST(Records, Mono12bit) {
  BwOwner r(nolcnv_create_bwlut(12, 3, 200));
  ASSERT_NE(r.p, nullptr);
  expect_new_curve(*r.p, {12, 3, 200, 0, 0, 2055});
  // The entries agree with i * 256 / 4095 cut to an integer and held at 255: 15 gives 0.94, 16
  // gives 1.0002, 4095 gives 256. The range 3 to 200 is stored in the record but does not limit
  // the new table.
  EXPECT_EQ(r.p->table[15], 0);
  EXPECT_EQ(r.p->table[16], 1);
  EXPECT_EQ(r.p->table[4094], 255);
  EXPECT_EQ(r.p->table[4095], 255);
}

TEST(Records, MonoWideIgnores16BitEntries) {
  BwOwner r(nolcnv_create_bwlut_ex(12, 0, 255, CNV_FLAG_WIDE_INDEX | CNV_FLAG_16BIT_ENTRIES));
  ASSERT_NE(r.p, nullptr);
  // Both flags were passed, yet flags is expected to be 0: a monochrome curve shows the wide index
  // in wide_index alone.
  expect_new_curve(*r.p, {12, 0, 255, 1, 0, 2055});
  // 8-bit entries, sixteen per level.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(r.p->table[i], 0) << i;
  for (std::size_t i = 16; i < 32; ++i) EXPECT_EQ(r.p->table[i], 0) << i;  // 256/4095 < 1
  // Level 2048 covers indexes 32768 to 32783, and 2048 * 256 / 4095 = 128.03 is cut to 128.
  for (std::size_t i = 16 * 2048; i < 16 * 2049; ++i) EXPECT_EQ(r.p->table[i], 128) << i;
  for (std::size_t i = 65520; i < 65536; ++i) EXPECT_EQ(r.p->table[i], 255) << i;
}

TEST(Records, SmallestAndLargestBits) {
  BwOwner one(nolcnv_create_bwlut(1, 0, 255));
  ASSERT_NE(one.p, nullptr);
  expect_new_curve(*one.p, {1, 0, 255, 0, 0, 0});
  EXPECT_EQ(one.p->table[0], 0);
  // 1 * 256 / 1 is 256, one more than a byte holds, so the cap at 255 decides this entry.
  EXPECT_EQ(one.p->table[1], 255);

  BwOwner sixteen(nolcnv_create_bwlut(16, 0, 255));
  ASSERT_NE(sixteen.p, nullptr);
  EXPECT_EQ(sixteen.p->levels, 65536);
  EXPECT_EQ(sixteen.p->table[65535], 255);
  EXPECT_EQ(sixteen.p->table[32768], 128);
}

TEST(Records, Color16bitEntries) {
  ColorOwner r(nolcnv_create_colorlut_ex(12, 1, 4000, CNV_FLAG_16BIT_ENTRIES));
  ASSERT_NE(r.p, nullptr);
  EXPECT_EQ(r.p->size, CNV_COLORLUT_SIZE);
  for (const cnv_bwlut* c : {&r.p->red, &r.p->green, &r.p->blue}) {
    expect_new_curve(*c, {12, 1, 4000, 0, CNV_FLAG_16BIT_ENTRIES, 2047});
    // With 16-bit entries a 12-bit curve starts as the identity, so it reaches 4095 although
    // out_max is 4000.
    EXPECT_EQ(entry(*c, 4095), 4095u);
    EXPECT_EQ(entry(*c, 1234), 1234u);
  }
  // The channels need separate tables: the library frees the three one by one, and a shared one
  // would be freed twice.
  EXPECT_NE(r.p->red.table, r.p->green.table);
  EXPECT_NE(r.p->green.table, r.p->blue.table);
  EXPECT_EQ(r.p->color_factor, 1.0);
  for (double f : r.p->spare_factors) EXPECT_EQ(f, 1.0);
  EXPECT_EQ(r.p->spare_value, 50);
  for (uint8_t b : r.p->reserved) EXPECT_EQ(b, 0);
  EXPECT_EQ(r.p->flags, CNV_FLAG_16BIT_ENTRIES);
}

// Flag bits without a meaning are kept in the colour record and its channels.
TEST(Records, ColorKeepsAllFlagBits) {
  const int32_t flags = 0x100 | CNV_FLAG_WIDE_INDEX;
  ColorOwner r(nolcnv_create_colorlut_ex(10, 0, 255, flags));
  ASSERT_NE(r.p, nullptr);
  for (const cnv_bwlut* c : {&r.p->red, &r.p->green, &r.p->blue}) {
    expect_new_curve(*c, {10, 0, 255, 1, flags, 513});
    // 10 bits with a wide index gives 65536 / 1024 = 64 indexes per level, so 65535 belongs to
    // level 1023.
    EXPECT_EQ(c->table[65535], 255);  // 8-bit entries
  }
  EXPECT_EQ(r.p->flags, flags);
}

TEST(Records, Pseudo8bitWide) {
  PseudoOwner r(
      nolcnv_create_pseudolut_ex(8, 0, 255, CNV_FLAG_WIDE_INDEX | CNV_FLAG_16BIT_ENTRIES));
  ASSERT_NE(r.p, nullptr);
  EXPECT_EQ(r.p->size, CNV_PSEUDOLUT_SIZE);
  expect_new_curve(r.p->lut, {8, 0, 255, 1, 0, 128});
  EXPECT_EQ(r.p->entries, CNV_PALETTE_ENTRIES);
  EXPECT_EQ(std::memcmp(r.p->red, prlut, CNV_PALETTE_ENTRIES), 0);
  EXPECT_EQ(std::memcmp(r.p->green, pglut, CNV_PALETTE_ENTRIES), 0);
  EXPECT_EQ(std::memcmp(r.p->blue, pblut, CNV_PALETTE_ENTRIES), 0);
  EXPECT_EQ(r.p->reserved, 0);
  // At 8 bits, 256 indexes share a level, so the last index reads level 255.
  EXPECT_EQ(r.p->lut.table[65535], 255);
}

TEST(Records, ConstructorsWorkWithoutTheRegistry) {
  cnv_bwlut* bw = create_bwlut(12, 0, 255, 0);
  cnv_colorlut* col = create_colorlut(12, 0, 255, 0);
  cnv_pseudolut* ps = create_pseudolut(12, 0, 255, 0);
  ASSERT_TRUE(bw && col && ps);
  EXPECT_EQ(bw->mid, 2055);
  EXPECT_EQ(col->blue.mid, 2055);
  EXPECT_EQ(ps->lut.mid, 2055);
  EXPECT_EQ(del_bwlut(bw), 0);
  EXPECT_EQ(del_colorlut(col), 0);
  EXPECT_EQ(del_pseudolut(ps), 0);
  // The del_ functions accept null and return 0, unlike the nolcnv_delete_ entry points, which
  // answer CNV_ERR_ARG.
  EXPECT_EQ(del_bwlut(nullptr), 0);
  EXPECT_EQ(del_colorlut(nullptr), 0);
  EXPECT_EQ(del_pseudolut(nullptr), 0);
}

// Arguments the entry points would have clamped: the constructors refuse
// what they cannot build.
TEST(Records, ConstructorsRefuseBitsOutOfRange) {
  HeapHarness heap;
  for (int32_t bits : {0, -1, 17, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(bits);
    EXPECT_EQ(create_bwlut(bits, 0, 255, 0), nullptr);
    EXPECT_EQ(create_colorlut(bits, 0, 255, 0), nullptr);
    EXPECT_EQ(create_pseudolut(bits, 0, 255, 0), nullptr);
  }
  // 9 lies within the general range of 1 to 16 but is one short of what 16-bit colour entries
  // need.
  EXPECT_EQ(create_colorlut(9, 0, 255, CNV_FLAG_16BIT_ENTRIES), nullptr);
  // Read before the valid record below is built. A refusal has to come before the first
  // allocation.
  EXPECT_EQ(heap.allocations(), 0);
  cnv_colorlut* ten = create_colorlut(10, 0, 255, CNV_FLAG_16BIT_ENTRIES);
  ASSERT_NE(ten, nullptr);
  del_colorlut(ten);
  EXPECT_EQ(heap.live(), 0u);
}

// Memory the constructors get back dirty is fully assigned: computed entries,
// zero margins, zero palette tails, zero reserved fields.
TEST(Records, NothingLeftUninitialised) {
  // The reference records are built before the harness exists, so the 0xA5 fill reaches the second
  // set alone. A byte that a constructor skipped would then show up as a difference or as a
  // non-zero tail.
  BwOwner clean_bw(create_bwlut(12, 0, 255, 0));
  ColorOwner clean_col(create_colorlut(12, 0, 255, CNV_FLAG_16BIT_ENTRIES));
  PseudoOwner clean_ps(create_pseudolut(8, 0, 255, CNV_FLAG_WIDE_INDEX));
  ASSERT_TRUE(clean_bw.p && clean_col.p && clean_ps.p);

  HeapHarness heap;
  heap.fill_with(0xA5);
  BwOwner bw(create_bwlut(12, 0, 255, 0));
  ColorOwner col(create_colorlut(12, 0, 255, CNV_FLAG_16BIT_ENTRIES));
  PseudoOwner ps(create_pseudolut(8, 0, 255, CNV_FLAG_WIDE_INDEX));
  ASSERT_TRUE(bw.p && col.p && ps.p);

  // Looks at the last CNV_TABLE_MARGIN bytes. The vector must be at least that long, because the
  // unsigned subtraction would wrap otherwise.
  auto tail_is_zero = [](const std::vector<uint8_t>& t) {
    for (std::size_t i = t.size() - CNV_TABLE_MARGIN; i < t.size(); ++i)
      if (t[i] != 0) return false;
    return true;
  };
  EXPECT_EQ(table_bytes(*bw.p), table_bytes(*clean_bw.p));
  EXPECT_TRUE(tail_is_zero(table_bytes(*bw.p)));
  for (int ch = 0; ch < 3; ++ch) {
    const cnv_bwlut* dirty[] = {&col.p->red, &col.p->green, &col.p->blue};
    const cnv_bwlut* clean[] = {&clean_col.p->red, &clean_col.p->green, &clean_col.p->blue};
    EXPECT_EQ(table_bytes(*dirty[ch]), table_bytes(*clean[ch])) << ch;
    EXPECT_TRUE(tail_is_zero(table_bytes(*dirty[ch]))) << ch;
  }
  for (uint8_t b : col.p->reserved) EXPECT_EQ(b, 0);
  EXPECT_EQ(table_bytes(ps.p->lut), table_bytes(clean_ps.p->lut));
  EXPECT_EQ(ps.p->reserved, 0);
  for (const uint8_t* palette : {ps.p->red, ps.p->green, ps.p->blue}) {
    for (int i = CNV_PALETTE_ENTRIES; i < CNV_PALETTE_BUFFER_SIZE; ++i) {
      ASSERT_EQ(palette[i], 0) << i;
    }
  }
}

}  // namespace
