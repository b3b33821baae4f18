// The kernel forms by name, the ones this CPU runs, and a scoped cap that
// makes the kernels use one of them.
#pragma once

#include <string_view>
#include <vector>

#include "core/isa.h"

namespace nolcnv_test {

inline constexpr nolcnv::Isa kIsas[nolcnv::kIsaCount] = {nolcnv::Isa::kScalar, nolcnv::Isa::kSse2,
                                                         nolcnv::Isa::kAvx2, nolcnv::Isa::kAvx512};

inline const char* isa_name(nolcnv::Isa isa) {
  switch (isa) {
    case nolcnv::Isa::kScalar:
      return "scalar";
    case nolcnv::Isa::kSse2:
      return "sse2";
    case nolcnv::Isa::kAvx2:
      return "avx2";
    case nolcnv::Isa::kAvx512:
      return "avx512";
  }
  return "?";
}

inline bool isa_from_name(std::string_view name, nolcnv::Isa& isa) {
  for (nolcnv::Isa i : kIsas)
    if (name == isa_name(i)) {
      isa = i;
      return true;
    }
  return false;
}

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
