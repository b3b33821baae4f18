// Every allocation of the constructors and of the tone computation, made to
// fail one at a time.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "nolcnv.h"
#include "support/heap_harness.h"
#include "kernel_harness/records.h"

namespace {

using nolcnv_test::HeapEvent;
using nolcnv_test::HeapHarness;
using nolcnv_test::table_bytes;

// Every free releases the most recent allocation still live.
::testing::AssertionResult freed_in_reverse(const std::vector<HeapEvent>& events) {
  // A stack of the blocks not yet freed. Allocating A and B, freeing B, allocating C, then freeing
  // C and A passes; freeing A while B is live fails at that event.
  std::vector<void*> live;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const HeapEvent& e = events[i];
    if (e.alloc) {
      // A failed request is an event with a null pointer: it leaves nothing to free, so it is not
      // pushed.
      if (e.ptr) live.push_back(e.ptr);
      continue;
    }
    if (live.empty() || live.back() != e.ptr)
      return ::testing::AssertionFailure() << "event " << i << " frees out of order";
    live.pop_back();
  }
  // Blocks still on the stack are no error here; the callers check for leaks through heap.live().
  return ::testing::AssertionSuccess();
}

// Failed requests count too, as their size is taken whatever the pointer, which lets a failing run
// be compared with the first n expected sizes.
std::vector<std::size_t> requested_sizes(const std::vector<HeapEvent>& events) {
  std::vector<std::size_t> out;
  for (const HeapEvent& e : events)
    if (e.alloc) out.push_back(e.size);
  return out;
}

struct Constructor {
  const char* name;
  void* (*make)();
  void (*destroy)(void*);
  // Every allocation of a successful construction, in order; a table is
  // followed by the scratch buffer of its first computation.
  std::vector<std::size_t> sizes;
  // Scratch buffers are requested but not kept: a mono curve makes three requests and keeps 2, a
  // colour one seven and 4, a pseudo one six and 5.
  std::size_t kept;  // record, tables and palettes, live after construction
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const Constructor& c, std::ostream* os) { *os << c.name; }

// These wrappers give the three deleters one signature. The cast is unchecked, so each entry must
// pair its make with the destroy of the same type.
void destroy_bw(void* r) { EXPECT_EQ(del_bwlut(static_cast<cnv_bwlut*>(r)), 0); }
void destroy_color(void* r) { EXPECT_EQ(del_colorlut(static_cast<cnv_colorlut*>(r)), 0); }
void destroy_pseudo(void* r) { EXPECT_EQ(del_pseudolut(static_cast<cnv_pseudolut*>(r)), 0); }

// One entry per sample value, 4096 for 12 bits or 65536 for the wide tables, plus 256 bytes.
// Two-byte entries double only the first part: 2 * 4096 + 256 = 8448.
constexpr std::size_t kTable12 = 4096 + 256;
constexpr std::size_t kTableWide = 65536 + 256;
constexpr std::size_t kTable12x16 = 2 * 4096 + 256;
constexpr std::size_t kTableWide16 = 2 * 65536 + 256;

// The sizes are exact, starting with the record's own, so a change to a record's layout or to the
// allocation order has to be mirrored here.
const Constructor kConstructors[] = {
    {"Mono12bit",
     [] { return (void*)create_bwlut(12, 0, 255, 0); },
     destroy_bw,
     {64, kTable12, kTable12},
     2},
    {"MonoWide",
     [] { return (void*)create_bwlut(12, 0, 255, 0x11); },
     destroy_bw,
     {64, kTableWide, kTableWide},
     2},
    {"Mono16bit",
     [] { return (void*)nolcnv_create_bwlut(16, 0, 255); },
     destroy_bw,
     {64, kTableWide, kTableWide},
     2},
    {"Color12bit",
     [] { return (void*)create_colorlut(12, 0, 255, 0); },
     destroy_color,
     {320, kTable12, kTable12, kTable12, kTable12, kTable12, kTable12},
     4},
    {"ColorWide",
     [] { return (void*)nolcnv_create_colorlut_ex(12, 0, 255, 0x01); },
     destroy_color,
     {320, kTableWide, kTableWide, kTableWide, kTableWide, kTableWide, kTableWide},
     4},
    {"Color16bitNarrow",
     [] { return (void*)create_colorlut(12, 0, 4095, 0x10); },
     destroy_color,
     {320, kTable12x16, kTable12x16, kTable12x16, kTable12x16, kTable12x16, kTable12x16},
     4},
    {"Color16bitWide",
     [] { return (void*)create_colorlut(12, 0, 4095, 0x11); },
     destroy_color,
     {320, kTableWide16, kTableWide16, kTableWide16, kTableWide16, kTableWide16, kTableWide16},
     4},
    {"Pseudo12bit",
     [] { return (void*)create_pseudolut(12, 0, 255, 0); },
     destroy_pseudo,
     {112, kTable12, kTable12, 512, 512, 512},
     5},
    {"PseudoWide",
     [] { return (void*)nolcnv_create_pseudolut_ex(8, 0, 255, 0x11); },
     destroy_pseudo,
     {112, kTableWide, kTableWide, 512, 512, 512},
     5},
};

class Construction : public ::testing::TestWithParam<Constructor> {};

TEST_P(Construction, AllocatesInOrderAndFreesInReverse) {
  const Constructor& c = GetParam();
  // Must exist before make() runs and outlive destroy(), so that both halves of the object's life
  // land in one event list.
  HeapHarness heap;
  void* r = c.make();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(requested_sizes(heap.events()), c.sizes);
  // Scratch buffers are gone; record, tables and palettes stay.
  EXPECT_EQ(heap.live(), c.kept);
  c.destroy(r);
  EXPECT_EQ(heap.live(), 0u);
  EXPECT_TRUE(freed_in_reverse(heap.events()));
}

TEST_P(Construction, EachAllocationFailing) {
  const Constructor& c = GetParam();
  // Requests are numbered from 1, so the loop fails the first, then the second, up to the last,
  // each round with a harness of its own.
  for (int n = 1; n <= int(c.sizes.size()); ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    HeapHarness heap(n);
    EXPECT_EQ(c.make(), nullptr);
    EXPECT_TRUE(heap.failed_one());
    EXPECT_EQ(heap.live(), 0u);
    EXPECT_TRUE(freed_in_reverse(heap.events()));
    // Nothing more is tried after the failure.
    EXPECT_EQ(requested_sizes(heap.events()),
              std::vector<std::size_t>(c.sizes.begin(), c.sizes.begin() + n));
  }
  // Arms the failure one past the last expected request. Construction must then succeed, which
  // also shows that no further allocation is made beyond those listed.
  HeapHarness heap(int(c.sizes.size()) + 1);
  void* r = c.make();
  ASSERT_NE(r, nullptr);
  c.destroy(r);
  EXPECT_EQ(heap.live(), 0u);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, Construction, ::testing::ValuesIn(kConstructors),
                         [](const ::testing::TestParamInfo<Constructor>& p) {
                           return std::string(p.param.name);
                         });

// The cases the record description singles out.
TEST(ConstructionFailure, GreenTableFreesRedTableThenRecord) {
  HeapHarness heap(4);  // record, red, red scratch, green
  EXPECT_EQ(create_colorlut(12, 0, 255, 0), nullptr);
  const std::vector<HeapEvent>& e = heap.events();
  // Seven events: allocations of record, red and scratch (0 to 2), the scratch freed (3), green
  // refused (4), then red and the record freed (5, 6). The assertion stops the test before the
  // indexing below could run past the end.
  ASSERT_EQ(e.size(), 7u);
  EXPECT_EQ(heap.freed(), (std::vector<void*>{e[2].ptr, e[1].ptr, e[0].ptr}));
}

TEST(ConstructionFailure, BluePaletteFreesPalettesTableRecord) {
  HeapHarness heap(6);  // record, table, scratch, red, green, blue
  EXPECT_EQ(create_pseudolut(12, 0, 255, 0), nullptr);
  const std::vector<HeapEvent>& e = heap.events();
  // Eleven events: record, table and scratch (0 to 2), scratch freed (3), red and green palettes
  // (4, 5), blue refused (6), then four frees. Hence e[5] is the green palette and e[4] the red
  // one.
  ASSERT_EQ(e.size(), 11u);
  EXPECT_EQ(heap.freed(), (std::vector<void*>{e[2].ptr, e[5].ptr, e[4].ptr, e[1].ptr, e[0].ptr}));
}

// A settings call whose scratch buffer cannot be had: the table keeps every
// byte and mid stays; the new points are stored all the same.
struct SettingsCall {
  const char* name;
  void (*call)(cnv_bwlut*);
};

// Each call must set min to 100 and max to 1000, the values expect_table_kept checks, and must
// lead to a table other than the one that function starts from.
const SettingsCall kSettingsCalls[] = {
    {"ConvertSet",
     [](cnv_bwlut* c) {
       // convert_set takes its points from the record, so they are written beforehand; here the
       // later min and max checks show only that the failed call leaves them alone.
       c->min = 100;
       c->max = 1000;
       c->mode = CNV_MODE_INVERT;
       convert_set(c);
     }},
    {"Plain", [](cnv_bwlut* c) { nolcnv_convert_set(c, 100, 1000, 0x81); }},
    {"Explicit", [](cnv_bwlut* c) { nolcnv_convert_set_ex(c, 100, 1000, CNV_MODE_INVERT, 0.5); }},
};

void expect_table_kept(cnv_bwlut* curve, const SettingsCall& s) {
  SCOPED_TRACE(s.name);
  // Starts from points other than 100 and 1000, so the later checks cannot pass on leftover
  // values, and the same curve can be used for one call after another.
  nolcnv_convert_set_ex(curve, 7, 3000, 0, 1.9);
  const std::vector<uint8_t> before = table_bytes(*curve);
  const int32_t mid = curve->mid;
  {
    HeapHarness heap(1);
    s.call(curve);
    // Exactly one request: the refused one is not retried.
    EXPECT_EQ(heap.allocations(), 1);
    EXPECT_EQ(heap.live(), 0u);
  }
  EXPECT_EQ(table_bytes(*curve), before);
  EXPECT_EQ(curve->mid, mid);
  EXPECT_EQ(curve->min, 100);
  EXPECT_EQ(curve->max, 1000);
  // With memory the same call does change the table.
  s.call(curve);
  // Without this, a call that never touched the table would pass the checks above.
  EXPECT_NE(table_bytes(*curve), before);
}

// The same checks on a curve that stands alone and on curves embedded in a colour and a pseudo
// record, with different table sizes: the mono table is narrow with one-byte entries, the colour
// one wide with two-byte entries.
TEST(SettingsFailure, TableKeptWhole) {
  nolcnv_test::BwOwner mono(create_bwlut(12, 0, 255, 0));
  nolcnv_test::ColorOwner color(create_colorlut(12, 0, 4095, 0x11));
  nolcnv_test::PseudoOwner pseudo(create_pseudolut(12, 0, 255, 0x01));
  ASSERT_TRUE(mono.p && color.p && pseudo.p);
  for (const SettingsCall& s : kSettingsCalls) {
    expect_table_kept(mono.p, s);
    expect_table_kept(&color.p->green, s);
    expect_table_kept(&pseudo.p->lut, s);
  }
}

// The colour setter goes on with the other channels.
TEST(SettingsFailure, ColourSetterKeepsOnlyTheFailedChannel) {
  nolcnv_test::ColorOwner color(create_colorlut(12, 0, 255, 0));
  // An identical twin that gets the same call with memory available, giving the expected red and
  // blue tables.
  nolcnv_test::ColorOwner reference(create_colorlut(12, 0, 255, 0));
  ASSERT_TRUE(color.p && reference.p);
  const std::vector<uint8_t> green_before = table_bytes(color.p->green);
  const int32_t green_mid = color.p->green.mid;
  {
    HeapHarness heap(2);  // red scratch, green scratch, blue scratch
    nolcnv_convert_set_col_ex(color.p, 10, 20, 30, 1000, 2000, 3000, 0, 2.2, 80.0);
    // Three requests although the second is refused: blue still asks for its scratch buffer after
    // green has failed.
    EXPECT_EQ(heap.allocations(), 3);
    EXPECT_EQ(heap.live(), 0u);
  }
  nolcnv_convert_set_col_ex(reference.p, 10, 20, 30, 1000, 2000, 3000, 0, 2.2, 80.0);
  // The last argument, 80.0, is stored as the factor 0.8 even though one channel failed.
  EXPECT_EQ(color.p->color_factor, 0.8);
  EXPECT_EQ(table_bytes(color.p->red), table_bytes(reference.p->red));
  EXPECT_EQ(table_bytes(color.p->green), green_before);
  EXPECT_EQ(color.p->green.mid, green_mid);
  EXPECT_EQ(table_bytes(color.p->blue), table_bytes(reference.p->blue));
  EXPECT_EQ(color.p->blue.mid, reference.p->blue.mid);
}

}  // namespace
