// White-balance passes, SSE2 form: the passes of passes.h at four cells a
// step, the second in double lanes only (float lanes would need a 32-bit
// multiply, which SSE2 lacks).
#include <cstddef>
#include <cstdint>

#include "simd/sse2.h"
#include "simd/target.h"
#include "white_balance/white_balance_cells.h"
#include "white_balance/white_balance_forms.h"

NOLCNV_TARGET_BEGIN(sse2)
#include "white_balance/passes.h"

namespace nolcnv::wb {
namespace {

struct Lanes : simd::sse2::V128 {
  static constexpr bool kFloatLanes = false;
  static bool none(V v) { return movemask_u8(v) == 0; }
  // SSE2 has no rounding instruction: through 32-bit integers, which hold
  // the ratios of accepted cells (below 2^31).
  static D truncate(D v) { return i32_to_f64(trunc_f64_to_i32(v)); }
};

// The table's entries, one function each, into which the passes inline.
void first(const Scan& s, FirstSums& sums) { first_pass<Lanes>(s, sums); }
void second(const Scan& s, const Filters& f, SecondSums& sums) { second_pass<Lanes>(s, f, sums); }

}  // namespace

void init_white_balance_sse2(WhiteBalanceForms& forms) {
  forms.first_pass = first;
  forms.second_pass = second;
}

}  // namespace nolcnv::wb
NOLCNV_TARGET_END()
