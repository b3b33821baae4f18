// Start and stop, the registry of live records, and the argument clamping of
// the creation entry points.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "nolcnv.h"
#include "support/heap_harness.h"

namespace {

using nolcnv_test::HeapHarness;

// Every test starts and ends with the library stopped and no record tracked.
class Registry : public ::testing::Test {
 protected:
  // The started state and the registry outlive a single test, so the stop comes first here as
  // well; it does nothing if the library is already stopped.
  void SetUp() override { nolcnv_exitlib(); }
  // Runs even after a failed ASSERT has left the test body early, so records still tracked at that
  // point are freed.
  void TearDown() override { nolcnv_exitlib(); }
};

// The owned_by overloads list a record's blocks in the order the library frees them: what the
// record points to first, the record itself last. They read the pointers out of the record, so
// they must be called while it is still alive. The cast drops const to fit the element type.
std::vector<void*> owned_by(const cnv_bwlut* r) { return {r->table, (void*)r}; }
// The channel tables go in reverse, blue to red, which gives four blocks with the record.
std::vector<void*> owned_by(const cnv_colorlut* r) {
  return {r->blue.table, r->green.table, r->red.table, (void*)r};
}
// Five blocks: the palettes from blue to red, then the tone table, then the record.
std::vector<void*> owned_by(const cnv_pseudolut* r) {
  return {r->blue, r->green, r->red, r->lut.table, (void*)r};
}

// Joins the block lists of records of mixed kinds in argument order; the overload of owned_by is
// picked by the type of each argument. A monochrome record followed by a colour record gives 2 + 4
// = 6 pointers.
template <typename... Records>
std::vector<void*> in_order(const Records*... records) {
  std::vector<void*> out;
  for (const std::vector<void*>& part : {owned_by(records)...})
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST_F(Registry, SecondStartReturnsOneAndKeepsRecords) {
  EXPECT_EQ(nolcnv_initlib(), 0);
  cnv_bwlut* kept = nolcnv_create_bwlut(8, 0, 255);
  cnv_bwlut* deleted = nolcnv_create_bwlut(8, 0, 255);
  ASSERT_TRUE(kept && deleted);
  // 1 means that the library was already running. Had this call cleared the registry, the delete
  // below would answer CNV_ERR_ARG and the stop would free nothing.
  EXPECT_EQ(nolcnv_initlib(), 1);
  EXPECT_EQ(nolcnv_delete_bwlut(deleted), CNV_OK);  // still tracked

  // The addresses are copied before the stop, since kept may not be read afterwards. The harness
  // starts after the creations, so freed() holds what the stop released and nothing earlier.
  const std::vector<void*> expected = owned_by(kept);
  HeapHarness heap;
  nolcnv_exitlib();
  EXPECT_EQ(heap.freed(), expected);
}

TEST_F(Registry, SixtyOfEachKind) {
  ASSERT_EQ(nolcnv_initlib(), 0);
  HeapHarness heap;
  for (int i = 0; i < CNV_MAX_LUTS; ++i) ASSERT_NE(nolcnv_create_bwlut(8, 0, 255), nullptr) << i;

  // The count is taken once the 60 slots are full, so the comparison below covers just the two
  // refused calls. The check for an empty slot must therefore come before the record is built.
  const int before = heap.allocations();
  EXPECT_EQ(nolcnv_create_bwlut(8, 0, 255), nullptr);
  EXPECT_EQ(nolcnv_create_bwlut_ex(8, 0, 255, CNV_FLAG_WIDE_INDEX), nullptr);
  EXPECT_EQ(heap.allocations(), before) << "a full registry builds nothing";

  // The limit holds per kind: 60 monochrome records leave the slots for colour and pseudo-colour
  // free.
  for (int i = 0; i < CNV_MAX_LUTS; ++i) {
    ASSERT_NE(nolcnv_create_colorlut(8, 0, 255), nullptr) << i;
    ASSERT_NE(nolcnv_create_pseudolut(8, 0, 255), nullptr) << i;
  }
  EXPECT_EQ(nolcnv_create_colorlut_ex(8, 0, 255, 0), nullptr);
  EXPECT_EQ(nolcnv_create_pseudolut_ex(8, 0, 255, 0), nullptr);

  nolcnv_exitlib();
  EXPECT_EQ(heap.live(), 0u);
}

// The free order of the stop shows the slots: slot by slot, monochrome,
// colour, pseudo-colour.
TEST_F(Registry, StopFreesSlotBySlotAndKindByKind) {
  ASSERT_EQ(nolcnv_initlib(), 0);
  cnv_bwlut* bw0 = nolcnv_create_bwlut(8, 0, 255);
  cnv_bwlut* bw1 = nolcnv_create_bwlut(8, 0, 255);
  cnv_colorlut* col0 = nolcnv_create_colorlut(8, 0, 255);
  cnv_pseudolut* ps0 = nolcnv_create_pseudolut(8, 0, 255);
  cnv_pseudolut* ps1 = nolcnv_create_pseudolut(8, 0, 255);
  ASSERT_TRUE(bw0 && bw1 && col0 && ps0 && ps1);
  // Slot 0 holds one record of each kind. Slot 1 has no colour record, so the stop goes straight
  // from bw1 to ps1. That makes 2 + 4 + 5 + 2 + 5 = 18 blocks.
  const std::vector<void*> expected = in_order(bw0, col0, ps0, bw1, ps1);
  HeapHarness heap;
  nolcnv_exitlib();
  EXPECT_EQ(heap.freed(), expected);
}

TEST_F(Registry, CreationTakesTheLowestEmptySlot) {
  ASSERT_EQ(nolcnv_initlib(), 0);
  cnv_bwlut* r[4];
  // The registry is empty at this point, so r[i] lands in slot i. The assignment inside the macro
  // is evaluated once.
  for (cnv_bwlut*& p : r) ASSERT_NE(p = nolcnv_create_bwlut(8, 0, 255), nullptr);
  // Slot 2 is emptied before slot 0. Reuse in the order of deletion would fill slot 2 first, and
  // the free order checked at the end would differ.
  EXPECT_EQ(nolcnv_delete_bwlut(r[2]), CNV_OK);
  EXPECT_EQ(nolcnv_delete_bwlut_ex(r[0]), CNV_OK);
  cnv_bwlut* in_slot0 = nolcnv_create_bwlut(8, 0, 255);
  cnv_bwlut* in_slot2 = nolcnv_create_bwlut(8, 0, 255);
  // With 0 and 2 refilled, slots 0 to 3 are taken again and this record goes to slot 4.
  cnv_bwlut* in_slot4 = nolcnv_create_bwlut(8, 0, 255);
  ASSERT_TRUE(in_slot0 && in_slot2 && in_slot4);
  const std::vector<void*> expected = in_order(in_slot0, r[1], in_slot2, r[3], in_slot4);
  HeapHarness heap;
  nolcnv_exitlib();
  EXPECT_EQ(heap.freed(), expected);
}

TEST_F(Registry, FreedSlotTakesTheNextCreationWhenFull) {
  ASSERT_EQ(nolcnv_initlib(), 0);
  std::vector<cnv_colorlut*> records;
  for (int i = 0; i < CNV_MAX_LUTS; ++i) records.push_back(nolcnv_create_colorlut(8, 0, 255));
  ASSERT_EQ(nolcnv_create_colorlut(8, 0, 255), nullptr);
  EXPECT_EQ(nolcnv_delete_colorlut(records[37]), CNV_OK);
  // One deletion makes room for exactly one record, wherever the gap is: this call fills slot 37
  // and the next finds the registry full again.
  EXPECT_NE(nolcnv_create_colorlut(8, 0, 255), nullptr);
  EXPECT_EQ(nolcnv_create_colorlut(8, 0, 255), nullptr);
}

TEST_F(Registry, FailedCreationLeavesTheSlotEmpty) {
  ASSERT_EQ(nolcnv_initlib(), 0);
  // Fills 59 slots and leaves one. Had any of the three failed creations below kept that slot, the
  // valid one after them would return null.
  for (int i = 0; i < CNV_MAX_LUTS - 1; ++i) ASSERT_NE(nolcnv_create_pseudolut(8, 0, 255), nullptr);
  {
    // The failing harness lives in its own block, so the creations after it run on the normal
    // heap.
    HeapHarness heap(1);
    EXPECT_EQ(nolcnv_create_pseudolut(8, 0, 255), nullptr);
  }
  EXPECT_EQ(nolcnv_create_pseudolut(0, 0, 255), nullptr);
  EXPECT_EQ(nolcnv_create_pseudolut_ex(-1, 0, 255, 0), nullptr);
  EXPECT_NE(nolcnv_create_pseudolut(8, 0, 255), nullptr);
  EXPECT_EQ(nolcnv_create_pseudolut(8, 0, 255), nullptr);
}

// bits below 1 builds nothing through any creation entry point, started or
// not; a colour record with 16-bit entries needs 10 bits.
TEST_F(Registry, BitsBelowOneGiveNull) {
  // The stopped pass goes first because SetUp leaves the library stopped. The nolcnv_exitlib at
  // the end of the loop body does nothing in that pass and ends the started one.
  for (bool started : {false, true}) {
    SCOPED_TRACE(started ? "started" : "stopped");
    if (started) {
      ASSERT_EQ(nolcnv_initlib(), 0);
    }
    HeapHarness heap;
    // Large values are missing here, unlike in the constructor tests, because the entry points cut
    // bits above 16 down to 16 and do build a record.
    for (int32_t bits : {0, -1, INT32_MIN}) {
      SCOPED_TRACE(bits);
      EXPECT_EQ(nolcnv_create_bwlut(bits, 0, 255), nullptr);
      EXPECT_EQ(nolcnv_create_bwlut_ex(bits, 0, 255, CNV_FLAG_WIDE_INDEX), nullptr);
      EXPECT_EQ(nolcnv_create_colorlut(bits, 0, 255), nullptr);
      EXPECT_EQ(nolcnv_create_colorlut_ex(bits, 0, 255, CNV_FLAG_16BIT_ENTRIES), nullptr);
      EXPECT_EQ(nolcnv_create_pseudolut(bits, 0, 255), nullptr);
      EXPECT_EQ(nolcnv_create_pseudolut_ex(bits, 0, 255, CNV_FLAG_WIDE_INDEX), nullptr);
    }
    EXPECT_EQ(nolcnv_create_colorlut_ex(9, 0, 255, CNV_FLAG_16BIT_ENTRIES), nullptr);
    EXPECT_EQ(heap.allocations(), 0);
    cnv_colorlut* ten = nolcnv_create_colorlut_ex(10, 0, 5000, CNV_FLAG_16BIT_ENTRIES);
    ASSERT_NE(ten, nullptr);
    // The limit for 10 bits is 1024 - 1, so 5000 comes down to 1023.
    EXPECT_EQ(ten->red.out_max, 1023);
    EXPECT_EQ(nolcnv_delete_colorlut(ten), CNV_OK);
    EXPECT_EQ(heap.live(), 0u);
    nolcnv_exitlib();
  }
}

// Names the creation function a case goes through. The forms without Ex take no flags, so their
// cases leave flags at 0.
enum class Entry { Mono, MonoEx, Color, ColorEx, Pseudo, PseudoEx };

// Arguments first, then the bits and range the record should store. The table below fills the
// struct by position, so a reordered field would shift the values.
struct ClampCase {
  const char* name;
  Entry entry;
  int32_t bits, out_min, out_max, flags;
  int32_t want_bits, want_min, want_max;
};

// The cases agree with this order: bits is cut to 16, out_max is brought into 1 to the limit, then
// out_min into 0 to out_max - 1. The limit is 255, or levels - 1 for colour with 16-bit entries.
// So 300, 300 gives max 255 and then min 254; taking out_min against the uncut 300 would give 299.
// With 17 bits the limit is 65535 and not 131071, because it is computed after bits has been cut.
const ClampCase kClampCases[] = {
    {"NegativeMinAndMaxAbove255", Entry::Mono, 12, -5, 300, 0, 12, 0, 255},
    {"BothAbove255", Entry::MonoEx, 12, 300, 300, 0, 12, 254, 255},
    {"MaxZero", Entry::Pseudo, 12, 0, 0, 0, 12, 0, 1},
    {"MaxNegative", Entry::Color, 12, 0, -7, 0, 12, 0, 1},
    {"MinEqualsMax", Entry::PseudoEx, 12, 5, 5, 0, 12, 4, 5},
    {"InRangeUnchanged", Entry::Mono, 12, 10, 200, 0, 12, 10, 200},
    {"BitsAbove16", Entry::Mono, 20, 0, 255, 0, 16, 0, 255},
    {"BitsAbove16Pseudo", Entry::PseudoEx, 40, 0, 255, CNV_FLAG_WIDE_INDEX, 16, 0, 255},
    {"Color16bitMaxAboveLevels", Entry::ColorEx, 12, 0, 5000, CNV_FLAG_16BIT_ENTRIES, 12, 0, 4095},
    {"Color16bitMaxAtLevels", Entry::ColorEx, 12, 0, 4096, CNV_FLAG_16BIT_ENTRIES, 12, 0, 4095},
    {"Color16bitMaxBelowLevels", Entry::ColorEx, 12, 0, 4000, CNV_FLAG_16BIT_ENTRIES, 12, 0, 4000},
    {"Color16bitMinFollowsMax", Entry::ColorEx, 12, 5000, 5000, CNV_FLAG_16BIT_ENTRIES, 12, 4094,
     4095},
    {"Color8bitMax", Entry::ColorEx, 12, 0, 300, CNV_FLAG_WIDE_INDEX, 12, 0, 255},
    {"ColorPlainHasNo16bitLimit", Entry::Color, 12, 0, 5000, 0, 12, 0, 255},
    {"MonoIgnores16bitFlag", Entry::MonoEx, 12, 0, 300, CNV_FLAG_16BIT_ENTRIES, 12, 0, 255},
    {"PseudoIgnores16bitFlag", Entry::PseudoEx, 12, 0, 300, CNV_FLAG_16BIT_ENTRIES, 12, 0, 255},
    // The 16-bit limit follows the bits the record gets, cut to 16: no
    // out_max above what a 16-bit entry holds.
    {"Color16bitLimitFromBitsCutTo16", Entry::ColorEx, 20, 0, 2000000, CNV_FLAG_16BIT_ENTRIES, 16,
     0, 65535},
    {"Color16bitLimitBits17", Entry::ColorEx, 17, 0, INT32_MAX, CNV_FLAG_16BIT_ENTRIES, 16, 0,
     65535},
    {"Color16bitLimitBits30", Entry::ColorEx, 30, 0, INT32_MAX, CNV_FLAG_16BIT_ENTRIES, 16, 0,
     65535},
    {"Color16bitLimitBits31", Entry::ColorEx, 31, 0, INT32_MAX, CNV_FLAG_16BIT_ENTRIES, 16, 0,
     65535},
    {"Color16bitLimitBits40", Entry::ColorEx, 40, 7, INT32_MAX, CNV_FLAG_16BIT_ENTRIES, 16, 7,
     65535},
    {"Color16bitLimitBitsMax", Entry::ColorEx, INT32_MAX, 0, 70000, CNV_FLAG_16BIT_ENTRIES, 16, 0,
     65535},
    {"Color16bitBits17MaxBelowLimit", Entry::ColorEx, 17, 100, 60000, CNV_FLAG_16BIT_ENTRIES, 16,
     100, 60000},
};

// GoogleTest finds this through the namespace of ClampCase, so the two must stay together. Without
// it a failure would print the raw bytes of the struct.
void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.name; }

// Does not start or stop the library itself: creation and deletion succeed in both states.
class Clamping : public ::testing::TestWithParam<ClampCase> {};

TEST_P(Clamping, StoredInEveryCurve) {
  const ClampCase& c = GetParam();
  std::vector<const cnv_bwlut*> curves;
  cnv_bwlut* bw = nullptr;
  cnv_colorlut* col = nullptr;
  cnv_pseudolut* ps = nullptr;
  // Exactly one of the three pointers is assigned, so the code below can tell the kind of record
  // by which one is not null.
  switch (c.entry) {
    case Entry::Mono: bw = nolcnv_create_bwlut(c.bits, c.out_min, c.out_max); break;
    case Entry::MonoEx: bw = nolcnv_create_bwlut_ex(c.bits, c.out_min, c.out_max, c.flags); break;
    case Entry::Color: col = nolcnv_create_colorlut(c.bits, c.out_min, c.out_max); break;
    case Entry::ColorEx:
      col = nolcnv_create_colorlut_ex(c.bits, c.out_min, c.out_max, c.flags);
      break;
    case Entry::Pseudo: ps = nolcnv_create_pseudolut(c.bits, c.out_min, c.out_max); break;
    case Entry::PseudoEx:
      ps = nolcnv_create_pseudolut_ex(c.bits, c.out_min, c.out_max, c.flags);
      break;
  }
  if (bw) curves = {bw};
  if (col) curves = {&col->red, &col->green, &col->blue};
  if (ps) curves = {&ps->lut};
  // A failed creation leaves the list empty, and the loop would then pass without checking
  // anything.
  ASSERT_FALSE(curves.empty());
  for (const cnv_bwlut* curve : curves) {
    // These are EXPECT and not ASSERT so that a mismatch still lets the test reach the deletions
    // below.
    EXPECT_EQ(curve->bits, c.want_bits);
    EXPECT_EQ(curve->levels, int32_t{1} << c.want_bits);
    EXPECT_EQ(curve->max, (int32_t{1} << c.want_bits) - 1);
    EXPECT_EQ(curve->out_min, c.want_min);
    EXPECT_EQ(curve->out_max, c.want_max);
  }
  if (bw) {
    EXPECT_EQ(nolcnv_delete_bwlut(bw), CNV_OK);
  }
  if (col) {
    EXPECT_EQ(nolcnv_delete_colorlut(col), CNV_OK);
  }
  if (ps) {
    EXPECT_EQ(nolcnv_delete_pseudolut_(ps), CNV_OK);
  }
}

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Clamping, ::testing::ValuesIn(kClampCases),
                         [](const ::testing::TestParamInfo<ClampCase>& p) {
                           return std::string(p.param.name);
                         });

// A started library frees only what it handed out.
TEST_F(Registry, UnknownHandleWhileStartedFreesNothing) {
  // These three are created before the start, so they are valid records that the registry does not
  // know.
  cnv_bwlut* untracked_bw = nolcnv_create_bwlut(8, 0, 255);
  cnv_colorlut* untracked_col = nolcnv_create_colorlut(8, 0, 255);
  cnv_pseudolut* untracked_ps = nolcnv_create_pseudolut(8, 0, 255);
  ASSERT_TRUE(untracked_bw && untracked_col && untracked_ps);
  ASSERT_EQ(nolcnv_initlib(), 0);
  cnv_bwlut* tracked = nolcnv_create_bwlut(8, 0, 255);
  ASSERT_NE(tracked, nullptr);

  cnv_bwlut never_bw;
  cnv_colorlut never_col;
  cnv_pseudolut never_ps;
  // Zeroed so that the structs, which no constructor has touched, hold no stray pointers.
  std::memset(&never_bw, 0, sizeof never_bw);
  std::memset(&never_col, 0, sizeof never_col);
  std::memset(&never_ps, 0, sizeof never_ps);

  HeapHarness heap;
  EXPECT_EQ(nolcnv_delete_bwlut(&never_bw), CNV_ERR_ARG);
  EXPECT_EQ(nolcnv_delete_bwlut_ex(&never_bw), CNV_ERR_ARG);
  EXPECT_EQ(nolcnv_delete_colorlut(&never_col), CNV_ERR_ARG);
  EXPECT_EQ(nolcnv_delete_colorlut_ex(&never_col), CNV_ERR_ARG);
  EXPECT_EQ(nolcnv_delete_pseudolut_(&never_ps), CNV_ERR_ARG);
  EXPECT_EQ(nolcnv_delete_pseudolut_ex(&never_ps), CNV_ERR_ARG);
  // Created while stopped: never entered the registry.
  EXPECT_EQ(nolcnv_delete_bwlut(untracked_bw), CNV_ERR_ARG);
  EXPECT_EQ(nolcnv_delete_colorlut_ex(untracked_col), CNV_ERR_ARG);
  EXPECT_EQ(nolcnv_delete_pseudolut_(untracked_ps), CNV_ERR_ARG);
  // A record of another kind is not in this kind's registry.
  EXPECT_EQ(nolcnv_delete_colorlut(reinterpret_cast<cnv_colorlut*>(tracked)), CNV_ERR_ARG);
  EXPECT_TRUE(heap.events().empty());

  const std::vector<void*> expected = owned_by(tracked);
  EXPECT_EQ(nolcnv_delete_bwlut_ex(tracked), CNV_OK);
  // This handle points to memory that has been freed, so the lookup may compare the address but
  // must not read the record.
  EXPECT_EQ(nolcnv_delete_bwlut(tracked), CNV_ERR_ARG);  // already gone
  EXPECT_EQ(heap.freed(), expected);

  // The stop leaves the untracked records alive and working.
  nolcnv_exitlib();
  // Still the table and the record of tracked: the stop has added nothing.
  EXPECT_EQ(heap.freed().size(), 2u);
  // Writing through the table shows that the memory outlived the stop.
  nolcnv_convert_set(untracked_bw, 10, 20, 0);
  EXPECT_EQ(untracked_bw->table[21], 255);
  // Refused above with CNV_ERR_ARG, the same handle is accepted now, because a stopped library has
  // no registry to check against.
  EXPECT_EQ(nolcnv_delete_bwlut(untracked_bw), CNV_OK);
  EXPECT_EQ(nolcnv_delete_colorlut(untracked_col), CNV_OK);
  EXPECT_EQ(nolcnv_delete_pseudolut_ex(untracked_ps), CNV_OK);
  EXPECT_EQ(heap.live(), 0u);
}

TEST_F(Registry, NullHandleIsRefusedStartedOrNot) {
  // The started pass comes last and is not ended, so the loop at the end of the test fills a
  // running registry. An empty slot must not count as a match for null.
  for (bool started : {false, true}) {
    SCOPED_TRACE(started ? "started" : "stopped");
    if (started) {
      ASSERT_EQ(nolcnv_initlib(), 0);
    }
    HeapHarness heap;
    EXPECT_EQ(nolcnv_delete_bwlut(nullptr), CNV_ERR_ARG);
    EXPECT_EQ(nolcnv_delete_bwlut_ex(nullptr), CNV_ERR_ARG);
    EXPECT_EQ(nolcnv_delete_colorlut(nullptr), CNV_ERR_ARG);
    EXPECT_EQ(nolcnv_delete_colorlut_ex(nullptr), CNV_ERR_ARG);
    EXPECT_EQ(nolcnv_delete_pseudolut_(nullptr), CNV_ERR_ARG);
    EXPECT_EQ(nolcnv_delete_pseudolut_ex(nullptr), CNV_ERR_ARG);
    EXPECT_TRUE(heap.events().empty());
  }
  // The registry is intact: all 60 slots are still free.
  for (int i = 0; i < CNV_MAX_LUTS; ++i) ASSERT_NE(nolcnv_create_bwlut(8, 0, 255), nullptr);
}

TEST_F(Registry, WhileStoppedRecordsAreMadeAndFreedUntracked) {
  HeapHarness heap;
  cnv_bwlut* bw = nolcnv_create_bwlut_ex(12, 0, 255, CNV_FLAG_WIDE_INDEX);
  cnv_colorlut* col = nolcnv_create_colorlut(12, 0, 255);
  cnv_pseudolut* ps = nolcnv_create_pseudolut(12, 0, 255);
  ASSERT_TRUE(bw && col && ps);
  EXPECT_EQ(bw->mid, 2055);
  EXPECT_EQ(nolcnv_delete_bwlut_ex(bw), CNV_OK);
  EXPECT_EQ(nolcnv_delete_colorlut(col), CNV_OK);
  EXPECT_EQ(nolcnv_delete_pseudolut_ex(ps), CNV_OK);
  EXPECT_EQ(heap.live(), 0u);
  // More than a registry would hold: nothing counts them.
  std::vector<cnv_bwlut*> many;
  // 65 records, five more than the registry has slots for one kind.
  for (int i = 0; i < CNV_MAX_LUTS + 5; ++i) many.push_back(nolcnv_create_bwlut(8, 0, 255));
  for (cnv_bwlut* r : many) {
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(nolcnv_delete_bwlut(r), CNV_OK);
  }
  EXPECT_EQ(heap.live(), 0u);
}

TEST_F(Registry, StopWhileStoppedDoesNothing) {
  // Created while stopped and kept through a start and two further stops; none of them may free
  // it, so the deletion near the end still has a valid record.
  cnv_bwlut* untracked = nolcnv_create_bwlut(8, 0, 255);
  ASSERT_NE(untracked, nullptr);
  {
    HeapHarness heap;
    nolcnv_exitlib();
    EXPECT_TRUE(heap.events().empty());
  }
  ASSERT_EQ(nolcnv_initlib(), 0);
  cnv_bwlut* tracked = nolcnv_create_bwlut(8, 0, 255);
  ASSERT_NE(tracked, nullptr);
  {
    const std::vector<void*> expected = owned_by(tracked);
    HeapHarness heap;
    nolcnv_exitlib();
    EXPECT_EQ(heap.freed(), expected);
    nolcnv_exitlib();
    // Two events, the table and the record from the first stop; the second stop adds none.
    EXPECT_EQ(heap.events().size(), 2u);
  }

  // Stopped again: deletion frees without a check.
  EXPECT_EQ(nolcnv_delete_bwlut(untracked), CNV_OK);
  // A new start begins with an empty registry: all 60 slots free.
  ASSERT_EQ(nolcnv_initlib(), 0);
  for (int i = 0; i < CNV_MAX_LUTS; ++i) ASSERT_NE(nolcnv_create_bwlut(8, 0, 255), nullptr);
}

TEST_F(Registry, StopFreesSixtyRecordsAndTheirTables) {
  ASSERT_EQ(nolcnv_initlib(), 0);
  // Installed before the creations, unlike in the tests of the free order, so that it also sees
  // what a creation allocates and gives back.
  HeapHarness heap;
  for (int i = 0; i < CNV_MAX_LUTS; ++i) ASSERT_NE(nolcnv_create_bwlut(12, 0, 255), nullptr);
  // Two blocks per record stay alive, the table and the record: 120 in all.
  EXPECT_EQ(heap.live(), 2u * CNV_MAX_LUTS);
  nolcnv_exitlib();
  EXPECT_EQ(heap.live(), 0u);
  // 180 frees: 60 scratch buffers during the creations and 120 blocks at the stop.
  EXPECT_EQ(heap.freed().size(), 3u * CNV_MAX_LUTS);  // scratch buffers included
}

}  // namespace
