#include "cnvbw/isa.h"

namespace nolcnv {

namespace {

Isa probe() {
  // libgcc's probe also checks that the OS saves the AVX registers.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi")) return Isa::kAvx2;
  return Isa::kSse2;
}

#ifdef NOLCNV_TESTING
Isa g_cap = Isa::kAvx2;
#endif

}  // namespace

Isa cpu_isa() {
  static const Isa isa = probe();
  return isa;
}

#ifdef NOLCNV_TESTING
void cap_isa_for_testing(Isa cap) { g_cap = cap; }

Isa active_isa() {
  const Isa cpu = cpu_isa();
  return static_cast<int>(g_cap) < static_cast<int>(cpu) ? g_cap : cpu;
}
#else
Isa active_isa() { return cpu_isa(); }
#endif

}  // namespace nolcnv
