// The plain passes and the family's table.
#include "white_balance/white_balance_forms.h"

namespace nolcnv::wb {
namespace {

// Walks the pairs top to bottom, each over its full width, and only adds to sums, so totals
// already there carry through and zero row pairs change nothing.
void first_pass_plain(const Scan& s, FirstSums& sums) {
  for (int32_t pair = 0; pair < s.row_pairs; ++pair)
    first_cells(s, pair, 0, s.cells_per_pair, sums);
}

void second_pass_plain(const Scan& s, const Filters& f, SecondSums& sums) {
  for (int32_t pair = 0; pair < s.row_pairs; ++pair)
    second_cells(s, f, pair, 0, s.cells_per_pair, sums);
}

}  // namespace

void init_white_balance_scalar(WhiteBalanceForms& forms) {
  forms.first_pass = first_pass_plain;
  forms.second_pass = second_pass_plain;
}

const KernelTable<WhiteBalanceForms>& white_balance_table() {
  // A local static is built once, on the first call, even when several threads arrive together;
  // later calls return the same object.
  static const KernelTable<WhiteBalanceForms> table(
      {init_white_balance_scalar, init_white_balance_sse2, init_white_balance_avx2,
       init_white_balance_avx512});
  return table;
}

}  // namespace nolcnv::wb
