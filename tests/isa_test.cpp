/*
 * Checks that the CPU reports at least form 1, and that each supported cap sets the active form
 * until it is destroyed.
 */
#include <gtest/gtest.h>

#include "forms/isa_list.h"

namespace {

using nolcnv::Isa;

TEST(Isa, X86_64AlwaysHasSse2) { EXPECT_GE(static_cast<int>(nolcnv::cpu_isa()), 1); }

TEST(Isa, CapLimitsTheActiveForm) {
  for (Isa isa : nolcnv_test::supported_isas()) {
    nolcnv_test::IsaCap cap(isa);
    EXPECT_EQ(nolcnv::active_isa(), isa) << nolcnv_test::isa_name(isa);
  }
  EXPECT_EQ(nolcnv::active_isa(), nolcnv::cpu_isa());
}

}  // namespace
