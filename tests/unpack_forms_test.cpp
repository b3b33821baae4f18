// Every fast unpack form against the plain one, byte for byte: every
// packing and start within a group, runs from empty to longer than many
// vector steps, with the run's last byte against a guard page (a form that
// loads a byte past it faults) and its first byte after one; each test once
// per set, skipped where the CPU lacks it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kernel_harness/unpack_compare.h"
#include "support/isa_skip.h"

namespace {

using nolcnv::Isa;
using nolcnv::frame::Packing;
using nolcnv_test::compare_unpack_form;
using Edge = nolcnv_test::GuardedBuffer::Edge;

struct Packed {
  Packing packing;
  uint16_t mask;
};

// The 16-bit containers at each depth the formats have.
constexpr Packed kPackings[] = {
    {Packing::kU8, 0xFFFF},    {Packing::kU16, 0x03FF},   {Packing::kU16, 0x0FFF},
    {Packing::kU16, 0x3FFF},   {Packing::kU16, 0xFFFF},   {Packing::kLsb10, 0xFFFF},
    {Packing::kLsb12, 0xFFFF}, {Packing::kGev10, 0xFFFF}, {Packing::kGev12, 0xFFFF},
    {Packing::kCsi10, 0xFFFF}, {Packing::kCsi12, 0xFFFF},
};

void PrintTo(const Packed& p, std::ostream* os) {
  *os << "packing " << static_cast<int>(p.packing) << ", mask 0x" << std::hex << p.mask;
}

class UnpackForms : public ::testing::TestWithParam<std::tuple<Isa, Packed>> {
 protected:
  void SetUp() override { NOLCNV_SKIP_UNLESS_CPU_HAS(isa()); }
  Isa isa() const { return std::get<0>(GetParam()); }
  const Packed& packed() const { return std::get<1>(GetParam()); }
};

TEST_P(UnpackForms, MatchThePlainFormAtBothEdges) {
  const Packed p = packed();
  const uint32_t group = nolcnv::frame::group_of(p.packing).samples;
  std::mt19937 rng(static_cast<uint32_t>(p.packing) * 31u + p.mask);
  std::vector<uint8_t> bytes(20000);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  std::vector<std::size_t> counts;
  for (std::size_t n = 0; n <= 140; ++n) counts.push_back(n);
  for (std::size_t n : {255, 256, 257, 1023, 1024, 1031, 4099}) counts.push_back(n);
  for (uint32_t skip = 0; skip < group; ++skip)
    for (const std::size_t n : counts)
      for (const Edge edge : {Edge::After, Edge::Before})
        ASSERT_EQ(compare_unpack_form(isa(), p.packing, bytes, skip, n, p.mask, edge), "");
}

// Samples with every bit set and every bit clear, where a lane that kept a
// neighbour's bits or lost its own would show.
TEST_P(UnpackForms, ExtremeBytesMatchThePlainForm) {
  const Packed p = packed();
  for (const uint8_t a : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0xAA}})
    for (const uint8_t b : {uint8_t{0xFF}, uint8_t{0x00}, uint8_t{0x55}}) {
      std::vector<uint8_t> bytes(1024);
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = (i / 3) % 2 ? a : b;
      ASSERT_EQ(compare_unpack_form(isa(), p.packing, bytes, 0, 320, p.mask, Edge::After), "");
    }
}

std::string set_and_packing(const ::testing::TestParamInfo<std::tuple<Isa, Packed>>& p) {
  const Packed& k = std::get<1>(p.param);
  return std::string(nolcnv_test::isa_name(std::get<0>(p.param))) + "_packing" +
         std::to_string(static_cast<int>(k.packing)) + "_mask" + std::to_string(k.mask);
}

INSTANTIATE_TEST_SUITE_P(Packings, UnpackForms,
                         ::testing::Combine(::testing::ValuesIn(nolcnv_test::fast_isas()),
                                            ::testing::ValuesIn(kPackings)),
                         set_and_packing);

}  // namespace
