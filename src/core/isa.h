// The instruction sets a kernel may have a fast form for, and the one in
// use. Every kernel keeps its plain form (kScalar); fast forms are picked
// from what the CPU offers, up to the caller's limit, never from the
// environment.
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

// The best set this CPU (and its OS) supports; probed once.
Isa cpu_isa();

// Whether the CPU has VBMI (byte permutes across a vector) on top of
// kAvx512: a feature within that set, which its inits may use for a form
// of their own; the ordering of the sets stays as above.
bool cpu_has_vbmi();
// The same for BMI2 (bit deposits and extracts in general registers).
bool cpu_has_bmi2();

// What the kernel tables hand out: cpu_isa(), or less under the user's
// limit or a test's cap.
Isa active_isa();

// The public names ("scalar", "sse2", "avx2", "avx512"), and a name back to
// its set; false for any other text.
const char* isa_name(Isa isa);
bool isa_from_name(const char* name, Isa& isa);

// The user's limit (nolcnv_set_isa_limit): kernels use at most `limit`
// (clamped to cpu_isa()) from now on.
void limit_isa(Isa limit);

// For the tests and benchmarks, which link the same objects: kernels use at
// most `cap` from now on, below the user's limit as well (clamped to
// cpu_isa()), so every form the CPU supports can run on the same input.
// kTopIsa lifts the cap and leaves the limit. Not exported.
void cap_isa_for_testing(Isa cap);

// The limit and the cap in one word, a byte each, so that one relaxed load
// gives a consistent pair: what a kernel table indexes with, read inline
// because every conversion asks. Unclamped: the tables' sets above the
// CPU's hold the one below.
namespace detail {
inline constexpr int kCapShift = 8;
extern std::atomic<int> g_isa_cap;
}  // namespace detail
inline Isa isa_cap() {
  const int both = detail::g_isa_cap.load(std::memory_order_relaxed);
  const int limit = both & 0xFF, cap = both >> detail::kCapShift;
  return static_cast<Isa>(cap < limit ? cap : limit);
}

}  // namespace nolcnv
