// The kernel forms by name, the ones this CPU runs, and a scoped cap that
// makes the kernels use one of them (under a user's limit, if one is set).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/isa.h"

namespace nolcnv_test {

inline constexpr nolcnv::Isa kIsas[nolcnv::kIsaCount] = {nolcnv::Isa::kScalar, nolcnv::Isa::kSse2,
                                                         nolcnv::Isa::kAvx2, nolcnv::Isa::kAvx512};

// The library's own names of the sets.
using nolcnv::isa_name;

inline bool isa_from_name(std::string_view name, nolcnv::Isa& isa) {
  return nolcnv::isa_from_name(std::string(name).c_str(), isa);
}

// The sets with fast forms, the CPU's or not: a test run once per set says
// which it had to skip.
inline std::vector<nolcnv::Isa> fast_isas() { return {kIsas + 1, kIsas + nolcnv::kIsaCount}; }
inline std::vector<nolcnv::Isa> all_isas() { return {kIsas, kIsas + nolcnv::kIsaCount}; }

inline bool cpu_has(nolcnv::Isa isa) { return isa <= nolcnv::cpu_isa(); }

// From the plain form up to the best this CPU has.
inline std::vector<nolcnv::Isa> supported_isas() {
  std::vector<nolcnv::Isa> out;
  for (nolcnv::Isa i : kIsas)
    if (i <= nolcnv::cpu_isa()) out.push_back(i);
  return out;
}

// Caps the kernels at one form for the life of the object.
class IsaCap {
 public:
  explicit IsaCap(nolcnv::Isa isa) { nolcnv::cap_isa_for_testing(isa); }
  ~IsaCap() { nolcnv::cap_isa_for_testing(nolcnv::kTopIsa); }
  IsaCap(const IsaCap&) = delete;
  IsaCap& operator=(const IsaCap&) = delete;
};

}  // namespace nolcnv_test
