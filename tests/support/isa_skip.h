// Tests run once per instruction set: a set this CPU lacks is skipped with
// the reason, so a run on a smaller machine says what it did not test.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "kernel_harness/isa_list.h"

// A statement: skips the running test (from SetUp, the whole test) unless
// the CPU has `isa`.
#define NOLCNV_SKIP_UNLESS_CPU_HAS(isa)                                                         \
  if (const ::nolcnv::Isa nolcnv_skip_isa_ = (isa); ::nolcnv_test::cpu_has(nolcnv_skip_isa_)) { \
  } else                                                                                        \
    GTEST_SKIP() << "this CPU lacks " << ::nolcnv_test::isa_name(nolcnv_skip_isa_)

namespace nolcnv {
// A set as GoogleTest prints a parameter: by its name.
inline void PrintTo(Isa isa, std::ostream* os) { *os << isa_name(isa); }
}  // namespace nolcnv

namespace nolcnv_test {

// A test suite parameterised by the set alone, named for it.
class PerSet : public ::testing::TestWithParam<nolcnv::Isa> {
 protected:
  void SetUp() override { NOLCNV_SKIP_UNLESS_CPU_HAS(GetParam()); }
};

inline std::string set_name(const ::testing::TestParamInfo<nolcnv::Isa>& p) {
  return isa_name(p.param);
}

}  // namespace nolcnv_test
