// White-balance passes, AVX2 form: the passes of passes.h at eight cells a
// step, and the float-lane second pass of float_pass.h that most calls take,
// its predicates all-ones lanes.
#include <cstddef>
#include <cstdint>

#include "simd/avx2.h"
#include "simd/target.h"
#include "white_balance/white_balance_cells.h"
#include "white_balance/white_balance_forms.h"

NOLCNV_TARGET_BEGIN(avx2)
#include "white_balance/passes.h"
#include "white_balance/float_pass.h"

namespace nolcnv::wb {
namespace {

// The unpacks of the double lanes work within each 16-byte half, as in
// SSE2: cells 0, 1, 4, 5, then 2, 3, 6, 7.
struct Lanes : FloatLanes<simd::avx2::V256> {
  using Keep = V;
  static Keep keep_of(V v) { return v; }
  static Keep gt(V a, V b) { return gt_i32(a, b); }
  static Keep both(Keep k, Keep l) { return and_(k, l); }
  static Keep first_not(Keep k, Keep l) { return andnot(k, l); }
  static V less_one_where(V v, Keep k) { return add_u32(v, k); }
  static V add_where(V v, Keep k, V w) { return add_u32(v, and_(w, k)); }
  static V count_where(V v, Keep k) { return sub_u32(v, k); }
};

// The table's entries, one function each, into which the passes inline.
void first(const Scan& s, FirstSums& sums) { first_pass<Lanes>(s, sums); }
void second(const Scan& s, const Filters& f, SecondSums& sums) { second_pass<Lanes>(s, f, sums); }

}  // namespace

void init_white_balance_avx2(WhiteBalanceForms& forms) {
  forms.first_pass = first;
  forms.second_pass = second;
}

}  // namespace nolcnv::wb
NOLCNV_TARGET_END()
