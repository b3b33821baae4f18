#include <gtest/gtest.h>

#include <algorithm>

#include "bayer/hq_forms.h"
#include "kernel_harness/isa_list.h"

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

// The user's limit and a test's cap are two bounds on one choice: the
// kernels get the forms of the lower, never above the CPU's, and lifting
// the cap gives the limit back, not the CPU's best.
TEST(Isa, LimitAndCapBoundTheFormsTogether) {
  for (Isa limit : nolcnv_test::kIsas) {
    nolcnv::limit_isa(limit);
    for (Isa cap : nolcnv_test::kIsas) {
      SCOPED_TRACE(::testing::Message() << "limit " << nolcnv_test::isa_name(limit) << ", cap "
                                        << nolcnv_test::isa_name(cap));
      const nolcnv_test::IsaCap capped(cap);
      const Isa want = std::min({limit, cap, nolcnv::cpu_isa()});
      EXPECT_EQ(nolcnv::active_isa(), want);
      // Every set has a form of its own of this kernel.
      EXPECT_EQ(nolcnv::hq_table().active().hq24, nolcnv::hq_table().forms(want).hq24);
    }
    EXPECT_EQ(nolcnv::active_isa(), std::min(limit, nolcnv::cpu_isa()))
        << nolcnv_test::isa_name(limit);
  }
  nolcnv::limit_isa(nolcnv::kTopIsa);
  EXPECT_EQ(nolcnv::active_isa(), nolcnv::cpu_isa());
}

}  // namespace
