#include "core/isa.h"

#include <atomic>
#include <cstring>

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

constexpr int kTop = static_cast<int>(kTopIsa);
constexpr const char* kNames[kIsaCount] = {"scalar", "sse2", "avx2", "avx512"};

// Replaces one setter's byte and keeps the other's, even where the two race.
void store_byte(int shift, Isa isa) {
  const int mask = 0xFF << shift;
  int both = detail::g_isa_cap.load(std::memory_order_relaxed);
  while (!detail::g_isa_cap.compare_exchange_weak(
      both, (both & ~mask) | static_cast<int>(isa) << shift, std::memory_order_relaxed)) {
  }
}

}  // namespace

// Relaxed: callers converting on several threads only ever read it.
std::atomic<int> detail::g_isa_cap{kTop | kTop << detail::kCapShift};

Isa cpu_isa() {
  static const Isa isa = probe();
  return isa;
}

bool cpu_has_vbmi() {
  static const bool vbmi = cpu_isa() == Isa::kAvx512 && __builtin_cpu_supports("avx512vbmi");
  return vbmi;
}

bool cpu_has_bmi2() {
  static const bool bmi2 = cpu_isa() == Isa::kAvx512 && __builtin_cpu_supports("bmi2");
  return bmi2;
}

Isa active_isa() {
  const int cpu = static_cast<int>(cpu_isa());
  const int cap = static_cast<int>(isa_cap());
  return static_cast<Isa>(cap < cpu ? cap : cpu);
}

const char* isa_name(Isa isa) { return kNames[static_cast<int>(isa)]; }

bool isa_from_name(const char* name, Isa& isa) {
  for (int i = 0; i < kIsaCount; ++i)
    if (std::strcmp(name, kNames[i]) == 0) {
      isa = static_cast<Isa>(i);
      return true;
    }
  return false;
}

void limit_isa(Isa limit) { store_byte(0, limit); }

void cap_isa_for_testing(Isa cap) { store_byte(detail::kCapShift, cap); }

}  // namespace nolcnv
