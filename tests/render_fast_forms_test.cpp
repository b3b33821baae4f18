// Every fast form of the grey and pseudo-colour families (entry points and
// workers) against the plain form, byte for byte, on random frames and
// tables, with the output and the frame against guard pages; each test once
// per set, skipped where the CPU lacks it.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel_harness/compare.h"
#include "kernel_harness/isa_list.h"
#include "kernel_harness/large_calls.h"
#include "nolcnv.h"
#include "support/isa_skip.h"

namespace {

using namespace nolcnv_test;
using Edge = GuardedBuffer::Edge;
using Bytes = std::vector<uint8_t>;
using nolcnv::Isa;

struct Size {
  int32_t width, height;
};

// Widths 1 to 70 cover every remainder after the fast blocks, with and
// without whole blocks; heights 1 to 3 put odd and even row counts under
// the flip. A few wide rows run long bodies.
std::vector<Size> sizes() {
  std::vector<Size> out;
  for (int32_t w = 1; w <= 70; ++w)
    for (int32_t h = 1; h <= 3; ++h) out.push_back({w, h});
  for (int32_t w : {255, 256, 257, 2047, 2048, 4095}) out.push_back({w, 2});
  return out;
}

// Leading bytes before the output, so wide stores start at every alignment.
constexpr std::size_t kOffsets[] = {0, 1, 3};

// The record's geometry, whether every call streams its image (which the
// row forms do only where a row's first byte is aligned: the rotating
// offsets and buffer edges give aligned and unaligned rows alike), and
// whether every pseudo-colour call builds its colour table (where its tone
// table is small enough: 8 and 12 bits narrow, 256 and 4096 entries; never
// for wide tables).
struct Setting {
  int32_t bits;
  bool wide;
  bool streaming;
  bool colour_table;
};

struct Row {
  Isa isa;
  const Family* family;
  Setting setting;
};

void PrintTo(const Row& r, std::ostream* os) {
  const Setting& s = r.setting;
  *os << isa_name(r.isa) << ", " << r.family->name << ", " << s.bits << " bits"
      << (s.wide ? " wide" : "") << (s.streaming ? ", streaming" : "")
      << (s.colour_table ? ", colour table" : "");
}

class RenderForms : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    NOLCNV_SKIP_UNLESS_CPU_HAS(GetParam().isa);
    if (GetParam().setting.streaming) streaming_.emplace();
    if (GetParam().setting.colour_table) colour_table_.emplace();
  }

 private:
  std::optional<StreamEverything> streaming_;
  std::optional<ColourTableEverywhere> colour_table_;
};

TEST_P(RenderForms, EveryFunctionMatchesThePlainForm) {
  const Family& f = *GetParam().family;
  const Setting& s = GetParam().setting;
  const uint32_t seed = 11;
  Input in = make_input(f.kind, {1, 1, s.bits, s.wide, seed});
  ASSERT_TRUE(in.ok());
  std::size_t turn = 0;
  for (const Size& size : sizes()) {
    new_frame(in, size.width, size.height, seed + turn);
    for (const Route& r : f.routes) {
      // Edges and offsets rotate over the calls so every combination meets
      // every size class without multiplying the run time.
      ++turn;
      Placement where;
      where.out_edge = turn % 2 ? Edge::After : Edge::Before;
      where.frame_edge = turn / 2 % 2 ? Edge::After : Edge::Before;
      where.out_head = kOffsets[turn % 3];
      ASSERT_EQ(compare_form(GetParam().isa, f, r, in, where), "")
          << "offset " << where.out_head
          << (where.out_edge == Edge::After ? " out-after" : " out-before")
          << (where.frame_edge == Edge::After ? " frame-after" : " frame-before");
    }
  }
}

// Grey calls have no colour table.
std::vector<Row> rows() {
  std::vector<Row> out;
  for (Isa isa : fast_isas())
    for (Kind kind : {Kind::kGrey, Kind::kPseudo})
      for (const Family* f : families_of(kind))
        for (const auto& [bits, wide] :
             {std::pair{12, false}, std::pair{12, true}, std::pair{8, false}})
          for (bool streaming : {false, true}) {
            out.push_back({isa, f, {bits, wide, streaming, false}});
            if (kind == Kind::kPseudo) out.push_back({isa, f, {bits, wide, streaming, true}});
          }
  return out;
}

std::string row_name(const ::testing::TestParamInfo<Row>& i) {
  const Setting& s = i.param.setting;
  std::string name = std::string(isa_name(i.param.isa)) + "_" + i.param.family->name;
  for (char& c : name)
    if (c == '/') c = '_';
  return name + (s.wide ? "_wide" : "_narrow") + std::to_string(s.bits) +
         (s.streaming ? "_streaming" : "") + (s.colour_table ? "_colour_table" : "");
}

INSTANTIATE_TEST_SUITE_P(Tables, RenderForms, ::testing::ValuesIn(rows()), row_name);

// A row with a sample beyond the colour table (here in the tone table's
// margin, which the plain form reads) is written again the plain way; the
// rows around it keep the table. Odd rows carry one such sample, at a
// different column each.
using FastFormsColourTable = PerSet;
INSTANTIATE_TEST_SUITE_P(Sets, FastFormsColourTable, ::testing::ValuesIn(fast_isas()), set_name);

TEST_P(FastFormsColourTable, RowsWithASampleBeyondTheTableMatchThePlainForm) {
  const ColourTableEverywhere table;
  Input in = make_input(Kind::kPseudo, {1, 1, 8, false, 16});
  ASSERT_TRUE(in.ok());
  const std::size_t entries = entry_count(*in.tone());
  for (const Size& s : {Size{16, 4}, Size{37, 5}, Size{256, 3}, Size{2048, 4}}) {
    new_frame(in, s.width, s.height, uint32_t(s.width));
    for (int32_t r = 1; r < s.height; r += 2)
      in.frame[static_cast<std::size_t>(r) * s.width + static_cast<std::size_t>(r * 7 % s.width)] =
          static_cast<uint16_t>(entries + static_cast<std::size_t>(r));
    for (const Family* f : families_of(Kind::kPseudo))
      for (const Route& r : f->routes) ASSERT_EQ(compare_form(GetParam(), *f, r, in), "");
  }
}

// A palette changed between two calls reaches the fast forms' packed copy
// (and the plain form, which reads the record).
using FastFormsPalette = PerSet;
INSTANTIATE_TEST_SUITE_P(Sets, FastFormsPalette, ::testing::ValuesIn(all_isas()), set_name);

TEST_P(FastFormsPalette, PackedPaletteFollowsTheRecord) {
  Input in = make_input(Kind::kPseudo, {32, 2, 12, false, 15});
  ASSERT_TRUE(in.ok());
  const Family& f = *find_family("pseudo32/normal");
  const Bytes first = run(f, f.routes.back(), in, GetParam()).image;  // pseudo_bmp32
  for (int i = 0; i < CNV_PALETTE_ENTRIES; ++i) in.pseudo->green[i] ^= 0xFF;
  const Bytes second = run(f, f.routes.back(), in, GetParam()).image;
  ASSERT_EQ(first.size(), std::size_t{32 * 2 * 4});
  for (std::size_t i = 0; i < first.size(); ++i)
    EXPECT_EQ(second[i], i % 4 == 1 ? first[i] ^ 0xFF : first[i]) << "byte " << i;
}

}  // namespace
