// Every packed-row form against the plain path (the plain unpack, then the
// plain row), byte for byte: every packing a set has forms of, every kind
// of row both ways, plain and streaming, through records of the frame's
// depth and of 16 bits, on runs whose last byte ends at a guard page (or
// whose first follows one) and rows between canaries; each case once per
// set, skipped where the CPU lacks it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core/isa.h"
#include "kernel_harness/packed_compare.h"
#include "support/isa_skip.h"

namespace {

using namespace nolcnv_test;
using nolcnv::Isa;
using nolcnv::RowKind;
using nolcnv::frame::Packing;
using Edge = GuardedBuffer::Edge;

struct Format {
  const char* name;
  Packing packing;
  int depth;
};

constexpr Format kMono8{"Mono8", Packing::kU8, 8};
constexpr Format kWords[] = {{"Mono10", Packing::kU16, 10},
                             {"Mono12", Packing::kU16, 12},
                             {"Mono14", Packing::kU16, 14},
                             {"Mono16", Packing::kU16, 16}};
constexpr Format kMono10p{"Mono10p", Packing::kLsb10, 10};
constexpr Format kMono12p{"Mono12p", Packing::kLsb12, 12};
constexpr Format kMono10Packed{"Mono10Packed", Packing::kGev10, 10};
constexpr Format kMono12Packed{"Mono12Packed", Packing::kGev12, 12};
constexpr Format kY10P{"Y10P", Packing::kCsi10, 10};
constexpr Format kY12P{"Y12P", Packing::kCsi12, 12};

struct Case {
  Isa isa;
  Format format;
};

void PrintTo(const Case& c, std::ostream* os) { *os << isa_name(c.isa) << ", " << c.format.name; }

// The packings each set has forms of: AVX2 those whose samples are runs of
// bits, AVX-512 (with BMI2) every one.
std::vector<Case> cases() {
  std::vector<Case> out;
  for (const Format& f : kWords) out.push_back({Isa::kAvx2, f});
  for (const Format& f : {kMono10p, kMono12p, kMono12Packed}) out.push_back({Isa::kAvx2, f});
  out.push_back({Isa::kAvx512, kMono8});
  for (const Format& f : kWords) out.push_back({Isa::kAvx512, f});
  for (const Format& f : {kMono10p, kMono12p, kMono10Packed, kMono12Packed, kY10P, kY12P})
    out.push_back({Isa::kAvx512, f});
  return out;
}

// The AVX-512 forms need BMI2 beside the set.
#define SKIP_UNLESS_CPU_RUNS(isa)  \
  NOLCNV_SKIP_UNLESS_CPU_HAS(isa); \
  if ((isa) == Isa::kAvx512 && !nolcnv::cpu_has_bmi2()) GTEST_SKIP() << "this CPU lacks BMI2"

constexpr RowKind kKinds[] = {RowKind::kGrey8, RowKind::kGrey24, RowKind::kGrey32,
                              RowKind::kPseudo24, RowKind::kPseudo32};

// The record's geometry and, for pseudo-colour, whether the call has its
// colour table (only tables of up to 4096 entries have one).
struct Record {
  int32_t bits;
  bool wide;
  bool colour_table;
};

std::vector<Record> records(const Format& f, RowKind kind) {
  const bool pseudo = kind == RowKind::kPseudo24 || kind == RowKind::kPseudo32;
  std::vector<Record> out = {{f.depth, false, false}, {f.depth, true, false}};
  if (f.depth != 16) out.push_back({16, false, false});
  if (pseudo && f.depth <= 12) out.push_back({f.depth, false, true});
  return out;
}

// One block, a few, an odd count, and rows of many blocks.
constexpr std::size_t kSamples[] = {16, 32, 48, 80, 256, 1040, 4096};

// Where the output row starts past a cache line: anywhere for the plain
// forms, on 16 bytes for the streaming ones.
constexpr std::size_t kRowOffsets[] = {0, 1, 3};
constexpr std::size_t kStreamingOffsets[] = {0, 16};

class PackedRowForms : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { SKIP_UNLESS_CPU_RUNS(GetParam().isa); }
};

TEST_P(PackedRowForms, MatchThePlainPathAtTheEdges) {
  const Case& c = GetParam();
  std::mt19937 rng(static_cast<uint32_t>(c.format.packing) * 131u + uint32_t(c.format.depth));
  std::vector<uint8_t> bytes(nolcnv::frame::run_bytes(c.format.packing, 4096));
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  std::size_t turn = 0;
  for (const RowKind kind : kKinds) {
    ASSERT_TRUE(has_packed_form(c.isa, c.format.packing, kind));
    const bool pseudo = kind == RowKind::kPseudo24 || kind == RowKind::kPseudo32;
    for (const Record& rec : records(c.format, kind)) {
      const Input in = make_input(pseudo ? Kind::kPseudo : Kind::kGrey,
                                  {1, 1, rec.bits, rec.wide, uint32_t(rec.bits + 7 * turn)});
      ASSERT_TRUE(in.ok());
      for (const std::size_t n : kSamples)
        for (const bool mirrored : {false, true})
          for (const bool streaming : {false, true}) {
            // Edges, leading bytes and row offsets rotate over the calls,
            // so that each meets every size and kind.
            ++turn;
            PackedRowCall call{c.format.packing, c.format.depth,   kind, mirrored,
                               streaming,        rec.colour_table, n};
            call.edge = turn % 3 == 2 ? Edge::Before : Edge::After;
            call.lead = turn % 3 == 1 ? 1 : 0;
            call.misalign = streaming ? kStreamingOffsets[turn / 3 % 2] : kRowOffsets[turn / 3 % 3];
            ASSERT_EQ(compare_packed_row(c.isa, call, in, bytes), "");
          }
    }
  }
}

// Samples with every bit set or clear in alternate groups of bytes, where a
// sample that took a neighbour's bits, or lost its own, would show.
TEST_P(PackedRowForms, ExtremeBytesMatchThePlainPath) {
  const Case& c = GetParam();
  for (const uint8_t a : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0xAA}})
    for (const uint8_t b : {uint8_t{0xFF}, uint8_t{0x00}, uint8_t{0x55}}) {
      std::vector<uint8_t> bytes(nolcnv::frame::run_bytes(c.format.packing, 64));
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = (i / 3) % 2 ? a : b;
      for (const RowKind kind : kKinds) {
        const bool pseudo = kind == RowKind::kPseudo24 || kind == RowKind::kPseudo32;
        const Input in =
            make_input(pseudo ? Kind::kPseudo : Kind::kGrey, {1, 1, c.format.depth, false, 3});
        ASSERT_TRUE(in.ok());
        for (const bool mirrored : {false, true}) {
          const PackedRowCall call{
              c.format.packing, c.format.depth, kind, mirrored, false, false, 64};
          ASSERT_EQ(compare_packed_row(c.isa, call, in, bytes), "");
        }
      }
    }
}

std::string case_name(const ::testing::TestParamInfo<Case>& p) {
  return std::string(isa_name(p.param.isa)) + "_" + p.param.format.name;
}

INSTANTIATE_TEST_SUITE_P(Formats, PackedRowForms, ::testing::ValuesIn(cases()), case_name);

// Every form a set's table has is one of the cases above, so that no form
// goes untested.
using PackedRowTable = PerSet;
INSTANTIATE_TEST_SUITE_P(Sets, PackedRowTable, ::testing::ValuesIn(all_isas()), set_name);

TEST_P(PackedRowTable, EveryFormIsACase) {
  SKIP_UNLESS_CPU_RUNS(GetParam());
  for (int p = 0; p < nolcnv::frame::kPackingCount; ++p)
    for (const RowKind kind : kKinds) {
      const auto packing = static_cast<Packing>(p);
      if (!has_packed_form(GetParam(), packing, kind)) continue;
      bool listed = false;
      for (const Case& c : cases()) listed |= c.isa == GetParam() && c.format.packing == packing;
      EXPECT_TRUE(listed) << "packing " << p << " of " << isa_name(GetParam());
    }
}

}  // namespace
