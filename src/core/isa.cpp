#include "core/isa.h"

#include <atomic>

namespace nolcnv {

namespace {

Isa probe() {
  // libgcc's probe also checks that the OS saves the AVX registers.
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi")) return Isa::kSse2;
  // ... and that it saves the AVX-512 state.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
    return Isa::kAvx512;
  return Isa::kAvx2;
}

}  // namespace

// Relaxed: callers converting on several threads only ever read it.
std::atomic<int> detail::g_isa_cap{static_cast<int>(kTopIsa)};

Isa cpu_isa() {
  static const Isa isa = probe();
  return isa;
}

bool cpu_has_vbmi() {
  static const bool vbmi = cpu_isa() == Isa::kAvx512 && __builtin_cpu_supports("avx512vbmi");
  return vbmi;
}

void cap_isa_for_testing(Isa cap) {
  detail::g_isa_cap.store(static_cast<int>(cap), std::memory_order_relaxed);
}

Isa active_isa() {
  const int cpu = static_cast<int>(cpu_isa());
  const int cap = detail::g_isa_cap.load(std::memory_order_relaxed);
  return static_cast<Isa>(cap < cpu ? cap : cpu);
}

}  // namespace nolcnv
