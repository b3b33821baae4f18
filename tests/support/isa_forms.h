// Runs a piece of test code once for every kernel form this CPU supports,
// from the plain form up, and restores the full set afterwards.
#pragma once

#include <string>
#include <vector>

#include "core/isa.h"

namespace nolcnv_test {

inline std::vector<nolcnv::Isa> supported_isas() {
  std::vector<nolcnv::Isa> out;
  for (int i = 0; i <= static_cast<int>(nolcnv::cpu_isa()); ++i)
    out.push_back(static_cast<nolcnv::Isa>(i));
  return out;
}

inline std::string isa_name(nolcnv::Isa isa) {
  switch (isa) {
    case nolcnv::Isa::kScalar:
      return "scalar";
    case nolcnv::Isa::kSse2:
      return "sse2";
    case nolcnv::Isa::kAvx2:
      return "avx2";
  }
  return "?";
}

// Caps the kernels at one form for the life of the object.
class IsaCap {
 public:
  explicit IsaCap(nolcnv::Isa isa) { nolcnv::cap_isa_for_testing(isa); }
  ~IsaCap() { nolcnv::cap_isa_for_testing(nolcnv::Isa::kAvx2); }
  IsaCap(const IsaCap&) = delete;
  IsaCap& operator=(const IsaCap&) = delete;
};

}  // namespace nolcnv_test
