// Tone tables computed at creation and by the settings calls, checked at
// chosen entries against values worked out by hand from the curve's
// definition (running-sum shortfalls included).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "nolcnv.h"
#include "kernel_harness/guarded_buffer.h"
#include "kernel_harness/records.h"

namespace {

using nolcnv_test::entry;
using nolcnv_test::GuardedBuffer;
using nolcnv_test::entry_count;
using nolcnv_test::table_size;

// Checks tone tables against expected entries, midpoints and stored fields. The main suite creates
// a Subject from each Case, snapshots its records, applies the case's settings call, then compares
// the results and confirms that the other fields and the zero margin are intact. Further tests
// write record fields directly and call convert_set, comparing with a record that went through a
// setter, or check wide tables run by run. The sRGB switch bDosRGBGamma is a global shared by all
// of them, so the fixture of the main suite resets it around each case.
enum class Kind { Mono, Color, Pseudo };

// One record of any kind; channel 0 is the monochrome record, the pseudo
// record's lut or the colour record's red curve.
struct Subject {
  Kind kind;
  cnv_bwlut* mono = nullptr;
  cnv_colorlut* color = nullptr;
  cnv_pseudolut* pseudo = nullptr;

  // Only the pointer that matches the kind is set, and it stays null if creation fails; the output
  // range is 0 to 255 throughout.
  Subject(Kind k, int32_t bits, int32_t flags) : kind(k) {
    switch (k) {
      case Kind::Mono: mono = nolcnv_create_bwlut_ex(bits, 0, 255, flags); break;
      case Kind::Color: color = nolcnv_create_colorlut_ex(bits, 0, 255, flags); break;
      case Kind::Pseudo: pseudo = nolcnv_create_pseudolut_ex(bits, 0, 255, flags); break;
    }
  }
  // The Subject owns its record and releases it with the delete function of the same kind.
  ~Subject() {
    if (mono) nolcnv_delete_bwlut(mono);
    if (color) nolcnv_delete_colorlut(color);
    if (pseudo) nolcnv_delete_pseudolut_(pseudo);
  }
  // A copy would hold the same pointer and delete the record a second time.
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;

  bool made() const { return mono || color || pseudo; }
  int channels() const { return kind == Kind::Color ? 3 : 1; }
  // Call this only when made() is true: with no record it would fall through to the colour branch
  // and dereference null. The channel matters for colour records alone and must be 0, 1 or 2
  // there.
  cnv_bwlut* curve(int channel = 0) {
    if (mono) return mono;
    if (pseudo) return &pseudo->lut;
    cnv_bwlut* c[] = {&color->red, &color->green, &color->blue};
    return c[channel];
  }
};

// Both ends are inclusive, so a single entry has first equal to last.
struct Range {  // table entries first..last (not levels) all hold value
  int channel;
  std::size_t first, last;
  uint32_t value;
};
struct Mid {
  int channel;
  int32_t mid;
};
struct Stored {  // fields a settings call stores
  int channel;
  int32_t min, max, mode;
  double gamma;
};

// NaN marks a factor that is not to be checked. It compares unequal even to itself, so the test
// has to ask std::isnan.
constexpr double kUnchecked = std::numeric_limits<double>::quiet_NaN();

struct Case {
  const char* name;
  Kind kind;
  int32_t bits;
  int32_t flags;
  // A plain function pointer, so the lambdas in the table cannot capture anything; all they need
  // comes through the Subject.
  void (*settings)(Subject&);  // null: the table as the constructor built it
  std::vector<Range> entries = {};
  std::vector<Mid> mids = {};
  std::vector<Stored> stored = {};
  uint32_t (*every_entry)(std::size_t i) = nullptr;  // channel 0, margin excluded
  // Give a value only for Kind::Color, because the check reads it through s.color.
  double color_factor = kUnchecked;
};

// Shorthands for channel 0; cases on other channels spell the Range out.
Range at(std::size_t first, std::size_t last, uint32_t value) { return {0, first, last, value}; }
Range at(std::size_t i, uint32_t value) { return {0, i, i, value}; }

// Truncating division of the scale 256: entry 2047 gives 524032 / 4095 = 127 and entry 2048 gives
// 524288 / 4095 = 128. The top entry would come to 256, which does not fit in 8 bits, so it is
// 255.
uint32_t linear_12bit(std::size_t i) { return i < 4095 ? uint32_t(256 * i / 4095) : 255; }

// Example: entry 1 is 256 * (1/255)^(1/2.2), about 20.6, truncated to 20. Three cases share this
// list because they reach gamma 2.2 by different calls.
const std::vector<Range> kGamma22_8bit = {
    at(0, 0),    at(1, 20),   at(2, 28),    at(3, 33),         at(55, 127),
    at(56, 128), at(57, 129), at(128, 187), at(254, 255, 255),
};
// Entries 12 and 13 lie on either side of the switch point 0.00304: 12/4095 is about 0.00293 and
// 13/4095 about 0.00317.
const std::vector<Range> kSrgb_12bit = {
    at(0, 1, 0), at(2, 1),      at(5, 4),      at(12, 9),           at(13, 10),
    at(100, 43), at(1000, 136), at(2000, 186), at(4094, 4095, 255),
};

// The initialisers are positional: name, kind, bits, flags, settings, entries, mids, stored,
// every_entry, color_factor. Trailing members left out keep their defaults and are not checked,
// and so are empty lists.
const Case kCases[] = {
    {"Gamma1_12bit_AtCreation",
     Kind::Mono,
     12,
     0,
     nullptr,
     {at(2047, 127), at(2048, 2063, 128), at(2064, 129)},
     {{0, 2055}},
     {{0, 0, 4095, 0, 1.0}},
     linear_12bit},
    {"Gamma1_12bit_PseudoAtCreation",
     Kind::Pseudo,
     12,
     0,
     nullptr,
     {},
     {{0, 2055}},
     {},
     linear_12bit},
    {"RunningSumFallsShort_8bit_1to25",
     Kind::Mono,
     8,
     0,
     [](Subject& s) { nolcnv_convert_set(s.curve(), 1, 25, 0); },
     {at(0, 1, 0), at(7, 63), at(16, 159), at(19, 191), at(25, 255, 255)},
     {{0, 13}}},
    {"Gamma22_Mode01",
     Kind::Mono,
     8,
     0,
     [](Subject& s) { nolcnv_convert_set(s.curve(), 0, 255, CNV_MODE_GAMMA); },
     kGamma22_8bit,
     {{0, 56}},
     {{0, 0, 255, CNV_MODE_GAMMA, 2.2}}},
    {"Gamma22_Mode7FMaskedTo01",
     Kind::Mono,
     8,
     0,
     [](Subject& s) { nolcnv_convert_set(s.curve(), 0, 255, 0x7F); },
     kGamma22_8bit,
     {{0, 56}},
     {{0, 0, 255, CNV_MODE_GAMMA, 2.2}}},
    {"Gamma22_ExplicitGamma",
     Kind::Mono,
     8,
     0,
     [](Subject& s) { nolcnv_convert_set_ex(s.curve(), 0, 255, 0, 2.2); },
     kGamma22_8bit,
     {{0, 56}},
     {{0, 0, 255, 0, 2.2}}},
    {"Mode81_InvertedWithGamma1",
     Kind::Mono,
     8,
     0,
     [](Subject& s) { nolcnv_convert_set(s.curve(), 0, 255, 0x81); },
     {at(0, 255), at(1, 254), at(128, 127), at(255, 0)},
     {{0, 128}},
     {{0, 0, 255, 0x81, 1.0}}},
    {"Inverted_8bit_10to200",
     Kind::Mono,
     8,
     0,
     [](Subject& s) { nolcnv_convert_set(s.curve(), 10, 200, CNV_MODE_INVERT); },
     {at(0, 10, 255), at(11, 254), at(100, 134), at(199, 1), at(200, 255, 0)},
     {{0, 105}},
     {{0, 10, 200, CNV_MODE_INVERT, 1.0}}},
    {"Srgb_12bit",
     Kind::Mono,
     12,
     0,
     [](Subject& s) {
       // The switch is set inside the case, after SetUp has cleared it and the record has been
       // created, and before the settings call that has to see it.
       bDosRGBGamma = 1;
       nolcnv_convert_set(s.curve(), 0, 4095, 0);
     },
     kSrgb_12bit,
     {{0, 884}}},
    // With 16-bit entries of scale 65536 the two segments truncate apart:
    // x = 1/328 = 0.0030488 lies above 0.00304 (curve: 2582, the linear
    // segment would give 2581), x = 1/329 = 0.0030395 below it (linear: 2573,
    // the curve would give 2574).
    {"Srgb_AboveThreshold00304",
     Kind::Color,
     12,
     CNV_FLAG_WIDE_INDEX | CNV_FLAG_16BIT_ENTRIES,
     [](Subject& s) {
       bDosRGBGamma = 1;
       // A maximum of 328 makes level 1 the input x = 1/328. With a 12-bit wide index each level
       // covers 2^(16 - 12) = 16 entries, so level 1 is entries 16 to 31.
       nolcnv_convert_set(s.curve(0), 0, 328, 0);
     },
     {at(0, 15, 0), at(16, 31, 2582)},
     {}},
    {"Srgb_BelowThreshold00304",
     Kind::Color,
     12,
     CNV_FLAG_WIDE_INDEX | CNV_FLAG_16BIT_ENTRIES,
     [](Subject& s) {
       bDosRGBGamma = 1;
       // One step more in the maximum brings level 1 below the threshold, in the same 16 entries.
       nolcnv_convert_set(s.curve(0), 0, 329, 0);
     },
     {at(0, 15, 0), at(16, 31, 2573)},
     {}},
    {"Srgb_SwitchNoEffectUntilNextSettings",
     Kind::Mono,
     12,
     0,
     [](Subject&) { bDosRGBGamma = 1; },
     {},
     {{0, 2055}},
     {},
     linear_12bit},
    {"Srgb_TableKeptAfterSwitchOff",
     Kind::Mono,
     12,
     0,
     [](Subject& s) {
       bDosRGBGamma = 1;
       nolcnv_convert_set(s.curve(), 0, 4095, 0);
       // Comes after the settings call on purpose: clearing the switch must not change a table
       // that is already computed.
       bDosRGBGamma = 0;
     },
     kSrgb_12bit,
     {{0, 884}}},
    {"Entries16_Narrow_Gamma1",
     Kind::Color,
     12,
     CNV_FLAG_16BIT_ENTRIES,
     nullptr,
     {},
     {{0, 2047}, {1, 2047}, {2, 2047}},
     {},
     [](std::size_t i) { return uint32_t(i); }},
    {"Entries16_Narrow_Inverted",
     Kind::Color,
     12,
     CNV_FLAG_16BIT_ENTRIES,
     [](Subject& s) { nolcnv_convert_set(s.curve(0), 0, 4095, CNV_MODE_INVERT); },
     {},
     {{0, 2047}},
     {},
     [](std::size_t i) { return uint32_t(4095 - i); }},
    {"Entries16_Wide_Gamma22",
     Kind::Color,
     12,
     CNV_FLAG_WIDE_INDEX | CNV_FLAG_16BIT_ENTRIES,
     [](Subject& s) { nolcnv_convert_set(s.curve(0), 0, 4095, CNV_MODE_GAMMA); },
     {at(0, 15, 0), at(16, 31, 1494), at(65488, 65503, 65521), at(65504, 65519, 65528),
      at(65520, 65535, 65520)},
     {{0, 891}}},
    {"Wide8bit_PseudoAtCreation",
     Kind::Pseudo,
     8,
     CNV_FLAG_WIDE_INDEX | CNV_FLAG_16BIT_ENTRIES,
     nullptr,
     {at(0, 255, 0), at(256, 511, 1), at(32768, 33023, 128), at(65280, 65535, 255)},
     {{0, 128}}},
    {"AdjacentPoints_100_101",
     Kind::Mono,
     8,
     0,
     [](Subject& s) { nolcnv_convert_set(s.curve(), 100, 101, 0); },
     {at(0, 100, 0), at(101, 255, 255)},
     {{0, 100}}},
    {"Clamp_MaxAtOrAboveLevels",
     Kind::Mono,
     12,
     0,
     [](Subject& s) { nolcnv_convert_set(s.curve(), 4000, 5000, 0); },
     {at(0, 4000, 0), at(4001, 2), at(4095, 255)},
     {{0, 4047}},
     {{0, 4000, 4095, 0, 1.0}}},
    {"Clamp_NegativeMinAndZeroMax",
     Kind::Mono,
     12,
     0,
     [](Subject& s) { nolcnv_convert_set(s.curve(), -3, 0, 0); },
     {at(0, 0), at(1, 4095, 255)},
     {{0, 0}},
     {{0, 0, 1, 0, 1.0}}},
    {"Clamp_MinAboveMax",
     Kind::Mono,
     12,
     0,
     [](Subject& s) { nolcnv_convert_set(s.curve(), 4000, 100, 0); },
     {at(0, 99, 0), at(100, 4095, 255)},
     {{0, 99}},
     {{0, 99, 100, 0, 1.0}}},
    {"Clamp_SetExAsPlain",
     Kind::Mono,
     12,
     0,
     [](Subject& s) { nolcnv_convert_set_ex(s.curve(), 4000, 100, 0x13, 1.0); },
     {at(0, 99, 0), at(100, 4095, 255)},
     {{0, 99}},
     {{0, 99, 100, 0x13, 1.0}}},
    // Mode passed whole (0x83: only 0x80 acts), gamma as given, own points.
    {"ColorSetter_Percent150",
     Kind::Color,
     12,
     0,
     [](Subject& s) {
       // The three minimums come first, then the three maximums. Halfway between its points each
       // channel has x = 0.5: 256 * 0.5^(1/1.8) is about 174.2, and 255 - 174 = 81, the value
       // expected at 505, 1010 and 1515. The 150 percent is stored as the factor 1.5.
       nolcnv_convert_set_col_ex(s.color, 10, 20, 30, 1000, 2000, 3000, 0x83, 1.8, 150.0);
     },
     {{0, 0, 10, 255},
      {0, 11, 11, 250},
      {0, 505, 505, 81},
      {0, 1000, 4095, 0},
      {1, 0, 20, 255},
      {1, 21, 21, 252},
      {1, 1010, 1010, 81},
      {1, 2000, 4095, 0},
      {2, 0, 30, 255},
      {2, 31, 31, 252},
      {2, 1515, 1515, 81},
      {2, 3000, 4095, 0}},
     {{0, 296}, {1, 592}, {2, 888}},
     {{0, 10, 1000, 0x83, 1.8}, {1, 20, 2000, 0x83, 1.8}, {2, 30, 3000, 0x83, 1.8}},
     nullptr,
     1.5},

    // Gammas the curve is not meant for give the documented defined tables.
    {"Gamma0_ZeroBelowMax",
     Kind::Mono,
     8,
     0,
     [](Subject& s) { nolcnv_convert_set_ex(s.curve(), 0, 255, 0, 0.0); },
     {at(0, 254, 0), at(255, 255)},
     {{0, 127}}},
    {"GammaNaN_ZeroBelowMax",
     Kind::Mono,
     8,
     0,
     [](Subject& s) { nolcnv_convert_set_ex(s.curve(), 0, 255, 0, std::nan("")); },
     {at(0, 254, 0), at(255, 255)},
     {{0, 127}}},
    {"GammaNaN_Inverted16bit",
     Kind::Color,
     12,
     CNV_FLAG_16BIT_ENTRIES,
     [](Subject& s) { nolcnv_convert_set_ex(s.curve(0), 0, 4095, CNV_MODE_INVERT, std::nan("")); },
     {at(0, 4094, 4095), at(4095, 0)},
     {{0, 2047}}},
    {"GammaInfinite_ValueIsScale",
     Kind::Mono,
     8,
     0,
     [](Subject& s) {
       // The exponent 1/gamma becomes 0 and every power 1, so the value is the full scale of 256,
       // whose low byte is 0. The entry at the maximum is 255 all the same.
       nolcnv_convert_set_ex(s.curve(), 0, 255, 0, std::numeric_limits<double>::infinity());
     },
     {at(0, 254, 0), at(255, 255)},
     {{0, 127}}},
    {"GammaNegative_InfiniteAtMinIsZero",
     Kind::Mono,
     8,
     0,
     [](Subject& s) { nolcnv_convert_set_ex(s.curve(), 0, 255, 0, -1.0); },
     {at(0, 0)},
     {}},
    // E = -10: levels up to 51 exceed the 32-bit range.
    {"GammaNegative_OutOfIntRangeIsZero",
     Kind::Mono,
     8,
     0,
     [](Subject& s) { nolcnv_convert_set_ex(s.curve(), 0, 255, 0, -0.1); },
     {at(0, 51, 0)},
     {}},
    {"GammaNegative_OutOfIntRangeInverted",
     Kind::Color,
     12,
     CNV_FLAG_16BIT_ENTRIES,
     [](Subject& s) { nolcnv_convert_set_ex(s.curve(0), 0, 4095, CNV_MODE_INVERT, -0.1); },
     {at(0, 1000, 4095)},
     {}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// without it a failure would dump the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ToneCurve : public ::testing::TestWithParam<Case> {
 protected:
  // Runs before the test body creates its record, so a case starts with the switch off whatever
  // ran earlier. TearDown keeps a case that turned it on from affecting later tests.
  void SetUp() override { bDosRGBGamma = 0; }
  void TearDown() override { bDosRGBGamma = 0; }
};

TEST_P(ToneCurve, Table) {
  const Case& c = GetParam();
  Subject s(c.kind, c.bits, c.flags);
  // Must stop the test here, since curve() needs an existing record.
  ASSERT_TRUE(s.made());
  std::vector<cnv_bwlut> before;
  // Copies the record structs, not their tables: the later comparison is of the table pointer and
  // the fields.
  for (int ch = 0; ch < s.channels(); ++ch) before.push_back(*s.curve(ch));

  if (c.settings) c.settings(s);

  for (const Range& r : c.entries) {
    const cnv_bwlut& curve = *s.curve(r.channel);
    // Checked before any read, so a wrong range in a case fails cleanly instead of reading past
    // the table; last bounds the whole range.
    ASSERT_LT(r.last, entry_count(curve));
    for (std::size_t i = r.first; i <= r.last; ++i) {
      // Asserts rather than expects, so a wrong table reports its first bad entry and not
      // thousands.
      ASSERT_EQ(entry(curve, i), r.value) << "channel " << r.channel << " entry " << i;
    }
  }
  for (const Mid& m : c.mids) EXPECT_EQ(s.curve(m.channel)->mid, m.mid) << m.channel;
  for (const Stored& st : c.stored) {
    const cnv_bwlut& curve = *s.curve(st.channel);
    EXPECT_EQ(curve.min, st.min) << st.channel;
    EXPECT_EQ(curve.max, st.max) << st.channel;
    EXPECT_EQ(curve.mode, st.mode) << st.channel;
    // Exact comparison of doubles is right here, because the gamma is stored as given and no
    // arithmetic touches it.
    EXPECT_EQ(curve.gamma, st.gamma) << st.channel;
  }
  if (c.every_entry) {
    const cnv_bwlut& curve = *s.curve(0);
    // Covers the whole table except its margin, which is checked separately below.
    for (std::size_t i = 0; i < entry_count(curve); ++i) {
      ASSERT_EQ(entry(curve, i), c.every_entry(i)) << "entry " << i;
    }
  }
  if (!std::isnan(c.color_factor)) {
    EXPECT_EQ(s.color->color_factor, c.color_factor);
  }

  // Whatever was computed: the table stays where it was, with a zero
  // margin, and the fields no setter owns are unchanged.
  for (int ch = 0; ch < s.channels(); ++ch) {
    // Runs over all channels, so a colour case that sets only the red curve also checks that green
    // and blue keep these fields.
    const cnv_bwlut& curve = *s.curve(ch);
    const cnv_bwlut& was = before[std::size_t(ch)];
    EXPECT_EQ(curve.table, was.table);
    EXPECT_EQ(curve.size, was.size);
    EXPECT_EQ(curve.out_min, was.out_min);
    EXPECT_EQ(curve.out_max, was.out_max);
    EXPECT_EQ(curve.levels, was.levels);
    EXPECT_EQ(curve.bits, was.bits);
    EXPECT_EQ(curve.wide_index, was.wide_index);
    EXPECT_EQ(curve.flags, was.flags);
    // This size is in bytes and includes the margin, so the loop below reads the last
    // CNV_TABLE_MARGIN bytes whatever the entry width.
    const std::size_t size = table_size(curve);
    for (std::size_t i = size - CNV_TABLE_MARGIN; i < size; ++i) {
      ASSERT_EQ(curve.table[i], 0) << "channel " << ch << " margin byte " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ToneCurve, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           // Case names become test names, so they must be unique and use only
                           // letters, digits and underscores.
                           return std::string(p.param.name);
                         });

// Each computation starts from nothing: no trace of an earlier table.
TEST(ToneCurveRecompute, RebuildsTheWholeTable) {
  cnv_bwlut* fresh = nolcnv_create_bwlut(12, 0, 255);
  cnv_bwlut* used = nolcnv_create_bwlut(12, 0, 255);
  ASSERT_TRUE(fresh && used);
  // These points and this inversion are there to be overwritten: anything left over from them
  // would make the two tables differ.
  nolcnv_convert_set(used, 700, 900, CNV_MODE_INVERT);
  nolcnv_convert_set_ex(used, 5, 3000, 0, 0.45);
  // The fresh record gets only the final call, with the same arguments as the used one.
  nolcnv_convert_set_ex(fresh, 5, 3000, 0, 0.45);
  EXPECT_EQ(nolcnv_test::table_bytes(*used), nolcnv_test::table_bytes(*fresh));
  EXPECT_EQ(used->mid, fresh->mid);
  nolcnv_delete_bwlut(fresh);
  nolcnv_delete_bwlut(used);
}

// convert_set computes from the fields as they are.
TEST(ToneCurveRecompute, ConvertSetReadsTheFields) {
  cnv_bwlut* direct = nolcnv_create_bwlut(8, 0, 255);
  cnv_bwlut* via_setter = nolcnv_create_bwlut(8, 0, 255);
  ASSERT_TRUE(direct && via_setter);
  // Writing the fields changes no table entry by itself; the table follows when convert_set is
  // called below.
  direct->min = 10;
  direct->max = 200;
  direct->mode = CNV_MODE_INVERT;
  direct->gamma = 1.7;
  convert_set(direct);
  nolcnv_convert_set_ex(via_setter, 10, 200, CNV_MODE_INVERT, 1.7);
  EXPECT_EQ(nolcnv_test::table_bytes(*direct), nolcnv_test::table_bytes(*via_setter));
  EXPECT_EQ(direct->mid, via_setter->mid);
  nolcnv_delete_bwlut(direct);
  nolcnv_delete_bwlut(via_setter);
}

// Black and white points an application wrote into the record itself, out of
// any range the setters allow. The table sits against a PROT_NONE page on
// either side, so one entry too many faults.
struct Geometry {
  const char* name;
  Kind kind;
  int32_t bits;
  int32_t flags;
};
// Raw values as written into the record, with no order or range promised.
struct Points {
  int32_t min, max;
};

void PrintTo(const Geometry& g, std::ostream* os) { *os << g.name; }

// Computes the table of one record from raw fields inside a guarded buffer, then lets the setter
// handle the same points on a second record of equal geometry. Equal bytes show that both bound
// the points alike, while the guard page catches writes beyond the chosen edge.
void check_bounded(const Geometry& geometry, const Points& points, GuardedBuffer::Edge edge) {
  Subject s(geometry.kind, geometry.bits, geometry.flags);
  Subject reference(geometry.kind, geometry.bits, geometry.flags);
  // In a helper this returns to the caller only, which then goes on with its next edge.
  ASSERT_TRUE(s.made() && reference.made());
  cnv_bwlut& curve = *s.curve();
  const std::size_t size = table_size(curve);
  GuardedBuffer guarded(size, edge);
  // Kept so that the record can have its own table back before s is destroyed.
  uint8_t* own_table = curve.table;
  curve.table = guarded.data();

  curve.min = points.min;
  curve.max = points.max;
  curve.mode = CNV_MODE_INVERT;
  convert_set(&curve);

  // The points are bounded for the computation only, as a setter would
  // bring them into range.
  EXPECT_EQ(curve.min, points.min);
  EXPECT_EQ(curve.max, points.max);
  // The setter stores bounded points in the reference, so only table and mid are compared, not min
  // and max. Its gamma of 1.0 matches the one the first record has had since creation.
  nolcnv_convert_set_ex(reference.curve(), points.min, points.max, CNV_MODE_INVERT, 1.0);
  EXPECT_EQ(std::vector<uint8_t>(guarded.data(), guarded.data() + size),
            nolcnv_test::table_bytes(*reference.curve()));
  EXPECT_EQ(curve.mid, reference.curve()->mid);

  // The guarded buffer is destroyed before s, and the delete function must get the record with its
  // own table. For that reason the checks since the swap are EXPECTs: an ASSERT would return early
  // and skip this line.
  curve.table = own_table;
}

class OutOfRangeFields : public ::testing::TestWithParam<std::tuple<Geometry, Points>> {};

TEST_P(OutOfRangeFields, StayInsideTheTable) {
  const auto& [geometry, points] = GetParam();
  // The buffer is tried against each guard in turn: After catches an index past the end, Before
  // one below zero.
  for (GuardedBuffer::Edge edge : {GuardedBuffer::Edge::After, GuardedBuffer::Edge::Before}) {
    SCOPED_TRACE(edge == GuardedBuffer::Edge::After ? "guard after" : "guard before");
    check_bounded(geometry, points, edge);
  }
}

// Covers both entry widths, each with a narrow and a wide index. Combined with the nine point
// pairs below this makes 36 cases.
const Geometry kGeometries[] = {
    {"Mono8bit", Kind::Mono, 8, 0},
    {"MonoWide", Kind::Mono, 12, CNV_FLAG_WIDE_INDEX},
    {"Color16bitNarrow", Kind::Color, 10, CNV_FLAG_16BIT_ENTRIES},
    {"Color16bitWide", Kind::Color, 12, CNV_FLAG_WIDE_INDEX | CNV_FLAG_16BIT_ENTRIES},
};
// Includes points above the levels, negative, reversed and equal ones. The INT32 extremes matter
// because max - min, or min + max for the last pair, would overflow in 32 bits.
const Points kPoints[] = {
    {300, 100000},
    {100000, 300000},
    {-50, -10},
    {200, 100},
    {77, 77},
    {0, 0},
    {INT32_MIN, INT32_MAX},
    {INT32_MAX, INT32_MIN},
    {INT32_MAX, INT32_MAX},
};

// Builds names such as Mono8bit_m50_m10 from the geometry and the two points, so no two geometries
// may share a name.
std::string field_case_name(const ::testing::TestParamInfo<OutOfRangeFields::ParamType>& info) {
  const Geometry& g = std::get<0>(info.param);
  const Points& pts = std::get<1>(info.param);
  auto num = [](int32_t v) {
    std::string text = std::to_string(v);
    if (text[0] == '-') text[0] = 'm';  // test names take no '-'
    return text;
  };
  return std::string(g.name) + "_" + num(pts.min) + "_" + num(pts.max);
}

INSTANTIATE_TEST_SUITE_P(Fields, OutOfRangeFields,
                         ::testing::Combine(::testing::ValuesIn(kGeometries),
                                            ::testing::ValuesIn(kPoints)),
                         field_case_name);

// A wide table gives every level a run of 2^(16 - bits) equal entries; with
// 8-bit entries the run holds the narrow table's entry for that level. Run
// lengths from 2 to 64 entries, both entry widths, plain and inverted.
TEST(WideTable, EachLevelFillsItsRun) {
  using nolcnv_test::BwOwner;
  using nolcnv_test::ColorOwner;
  // The runs come to 64, 16, 8 and 2 entries for 10, 12, 13 and 15 bits.
  for (int32_t bits : {10, 12, 13, 15})
    for (bool entries16 : {false, true})
      for (int32_t mode : {CNV_MODE_GAMMA, CNV_MODE_INVERT}) {
        SCOPED_TRACE(::testing::Message()
                     << bits << " bits, " << (entries16 ? 16 : 8) << "-bit entries, mode " << mode);
        const int32_t levels = int32_t{1} << bits;
        // Both points lie inside the levels at each depth, so no clamping takes part: 10 bits give
        // 64 and 768.
        const int32_t min = levels / 16, max = levels * 3 / 4;
        const std::size_t run = std::size_t{1} << (16 - bits);
        // Compares each entry with the first of its run: with 12 bits a run is 16 long, so entry
        // 37 is held against 37 / 16 * 16 = 32. Its ASSERTs leave only the lambda, and the caller
        // carries on.
        auto check_runs = [&](const cnv_bwlut& wide) {
          for (std::size_t i = 0; i < CNV_WIDE_ENTRIES; ++i)
            ASSERT_EQ(entry(wide, i), entry(wide, i / run * run)) << "entry " << i;
          for (std::size_t i = table_size(wide) - CNV_TABLE_MARGIN; i < table_size(wide); ++i)
            ASSERT_EQ(wide.table[i], 0) << "margin byte " << i;
        };
        if (entries16) {
          ColorOwner wide(
              create_colorlut(bits, 0, 255, CNV_FLAG_WIDE_INDEX | CNV_FLAG_16BIT_ENTRIES));
          ASSERT_NE(wide.p, nullptr);
          // Only the green curve is set and checked, which also exercises a channel other than the
          // first.
          nolcnv_convert_set(&wide.p->green, min, max, mode);
          check_runs(wide.p->green);
          // Level max starts at entry max * run. Inverted it holds 0, otherwise the highest level
          // scaled to 16 bits: with 12 bits that is 65536 - 16 = 65520.
          EXPECT_EQ(entry(wide.p->green, std::size_t(max) * run),
                    mode == CNV_MODE_INVERT ? 0u : CNV_WIDE_ENTRIES - run);
        } else {
          BwOwner wide(create_bwlut(bits, 0, 255, CNV_FLAG_WIDE_INDEX));
          BwOwner narrow(create_bwlut(bits, 0, 255, 0));
          ASSERT_NE(wide.p, nullptr);
          ASSERT_NE(narrow.p, nullptr);
          nolcnv_convert_set(wide.p, min, max, mode);
          // Same points and mode as the wide record, so the narrow table can serve as the expected
          // result.
          nolcnv_convert_set(narrow.p, min, max, mode);
          check_runs(*wide.p);
          // Dividing by the run length turns a wide index into its level, which is the index into
          // the narrow table.
          for (std::size_t i = 0; i < CNV_WIDE_ENTRIES; ++i)
            ASSERT_EQ(entry(*wide.p, i), entry(*narrow.p, i / run)) << "entry " << i;
        }
      }
}

// A record whose geometry no constructor makes is left as it was.
TEST(ImpossibleGeometry, LeavesTableAndMid) {
  // One way to spoil a valid 8-bit record; apply edits fields only and leaves the table alone.
  struct Change {
    const char* what;
    void (*apply)(cnv_bwlut&);
  };
  const Change changes[] = {
      {"bits 0", [](cnv_bwlut& c) { c.bits = 0; }},
      {"bits 17", [](cnv_bwlut& c) { c.bits = 17; }},
      {"bits -1", [](cnv_bwlut& c) { c.bits = -1; }},
      {"levels not 2^bits", [](cnv_bwlut& c) { c.levels = 100; }},
      {"16-bit entries below 10 bits",
       [](cnv_bwlut& c) {
         // Bits and levels agree here, as 2^9 = 512, so the entry flag is the only thing that
         // makes this geometry impossible.
         c.bits = 9;
         c.levels = 512;
         c.flags = CNV_FLAG_16BIT_ENTRIES;
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    cnv_bwlut* c = nolcnv_create_bwlut(8, 0, 255);
    ASSERT_NE(c, nullptr);
    // Moves table and mid away from their values at creation, so that a reset to those would be
    // noticed as well as a recomputation.
    nolcnv_convert_set(c, 10, 200, CNV_MODE_INVERT);
    const std::vector<uint8_t> before = nolcnv_test::table_bytes(*c);
    const int32_t mid = c->mid;
    // Holds the valid geometry and the table pointer, both needed again after the spoiled call.
    const cnv_bwlut saved = *c;
    change.apply(*c);
    convert_set(c);
    // Has to come before the record is restored, which would overwrite mid with the saved value
    // and hide a change.
    EXPECT_EQ(c->mid, mid);
    *c = saved;
    // Read only once the fields are valid again, so that the same bytes are compared as before the
    // change.
    EXPECT_EQ(nolcnv_test::table_bytes(*c), before);
    nolcnv_delete_bwlut(c);
  }
}

}  // namespace
