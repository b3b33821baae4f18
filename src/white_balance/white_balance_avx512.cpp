// White-balance passes, AVX-512 form: the passes of passes.h and the
// float-lane second pass of float_pass.h at sixteen cells a step. The float
// lanes' predicates are masks; passes.h's comparisons give all-ones lanes.
#include "simd/intrinsics.h"

#include <cstddef>
#include <cstdint>

#include "simd/avx512.h"
#include "simd/target.h"
#include "white_balance/white_balance_cells.h"
#include "white_balance/white_balance_forms.h"

NOLCNV_TARGET_BEGIN(avx512)
#include "white_balance/passes.h"
#include "white_balance/float_pass.h"

namespace nolcnv::wb {
namespace {

struct Lanes : FloatLanes<simd::avx512::V512> {
  using Keep = M32;
  static Keep keep_of(V v) { return test_u32_mask(v, v); }
  static Keep gt(V a, V b) { return gt_i32_mask(a, b); }
  static Keep both(Keep k, Keep l) { return static_cast<Keep>(k & l); }
  static Keep first_not(Keep k, Keep l) { return static_cast<Keep>(~k & l); }
  static V less_one_where(V v, Keep k) { return mask_sub_u32(v, k, v, set1_u32(1)); }
  static V add_where(V v, Keep k, V w) { return mask_add_u32(v, k, v, w); }
  static V count_where(V v, Keep k) { return mask_sub_u32(v, k, v, set1_u32(0xFFFFFFFFu)); }
};

// The table's entries, one function each, into which the passes inline.
void first(const Scan& s, FirstSums& sums) { first_pass<Lanes>(s, sums); }
void second(const Scan& s, const Filters& f, SecondSums& sums) { second_pass<Lanes>(s, f, sums); }

}  // namespace

void init_white_balance_avx512(WhiteBalanceForms& forms) {
  forms.first_pass = first;
  forms.second_pass = second;
}

}  // namespace nolcnv::wb
NOLCNV_TARGET_END()
