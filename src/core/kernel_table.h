// One table of kernel forms per family, filled once from the CPU's features.
// A family's Forms struct holds its function pointers; its inits, one per
// instruction set, each replace the entries that set has a faster form for,
// on top of the set below it. Entry points and exported workers take their
// functions from active(); nothing else asks the CPU. The tests and the peer
// benchmark read any set's forms with forms(isa), or cap what active() hands
// out with cap_isa_for_testing().
#pragma once

#include "core/isa.h"

namespace nolcnv {

template <class Forms>
class KernelTable {
 public:
  using Init = void (*)(Forms&);
  struct Inits {
    Init scalar, sse2, avx2, avx512;  // null: no form of that set
  };

  explicit KernelTable(const Inits& inits) {
    const Init each[kIsaCount] = {inits.scalar, inits.sse2, inits.avx2, inits.avx512};
    const int top = static_cast<int>(cpu_isa());
    Forms f{};
    for (int i = 0; i < kIsaCount; ++i) {
      if (i <= top && each[i]) each[i](f);
      by_isa_[i] = f;  // a set the CPU lacks keeps the one below it
    }
  }

  const Forms& forms(Isa isa) const { return by_isa_[static_cast<int>(isa)]; }
  // active_isa()'s forms: the sets above the CPU's hold the one below, so
  // the cap alone picks them, without a call.
  const Forms& active() const { return forms(isa_cap()); }

 private:
  Forms by_isa_[kIsaCount];
};

}  // namespace nolcnv
