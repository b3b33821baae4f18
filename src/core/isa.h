// The instruction sets a kernel may have a fast form for, and the one in
// use. Every kernel keeps its plain form (kScalar); fast forms are picked
// from what the CPU offers, never from the environment.
#pragma once

#include <atomic>

namespace nolcnv {

enum class Isa : int {
  kScalar = 0,  // plain C++, the reference every fast form must match
  kSse2 = 1,    // the x86-64 baseline
  kAvx2 = 2,    // AVX2 with BMI1, which every AVX2 CPU also has
  kAvx512 = 3,  // AVX-512 F, BW, DQ and VL, on top of AVX2
};
inline constexpr int kIsaCount = 4;
// The best set there is: a cap at it caps nothing.
inline constexpr Isa kTopIsa = Isa::kAvx512;

// The target of the AVX2 forms. BMI1's bit-field extract takes a 16-bit
// value out of the middle of a word in one instruction.
#define NOLCNV_TARGET_AVX2 __attribute__((target("avx2,bmi")))
// The AVX-512 forms, which also inline the AVX2 forms' pixel writers.
#define NOLCNV_TARGET_AVX512 \
  __attribute__((target("avx2,bmi,avx512f,avx512bw,avx512dq,avx512vl")))

// The best set this CPU (and its OS) supports; probed once.
Isa cpu_isa();

// Whether the CPU has VBMI (byte permutes across a vector) on top of
// kAvx512: a feature within that set, which its inits may use for a form
// of their own; the ordering of the sets stays as above.
bool cpu_has_vbmi();

// What the kernel tables hand out: cpu_isa(), or less while a test caps it.
Isa active_isa();

// For the tests and benchmarks, which link the same objects: kernels use at
// most `cap` from now on (clamped to cpu_isa()), so every form the CPU
// supports can run on the same input. Not exported.
void cap_isa_for_testing(Isa cap);

// The cap itself, unclamped: what a kernel table indexes with, read inline
// because every conversion asks.
namespace detail {
extern std::atomic<int> g_isa_cap;
}
inline Isa isa_cap() {
  return static_cast<Isa>(detail::g_isa_cap.load(std::memory_order_relaxed));
}

}  // namespace nolcnv
