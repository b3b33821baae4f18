// The white-balance family's kernel table: the two passes of the estimate,
// in the plain form and each fast form.
#pragma once

#include "core/kernel_table.h"
#include "white_balance/white_balance_cells.h"

namespace nolcnv::wb {

struct WhiteBalanceForms {
  void (*first_pass)(const Scan& s, FirstSums& sums);
  void (*second_pass)(const Scan& s, const Filters& f, SecondSums& sums);
};

// Filled on first use.
const KernelTable<WhiteBalanceForms>& white_balance_forms();

// One per form, each in its form's file.
void init_scalar_forms(WhiteBalanceForms& forms);
void init_sse2_forms(WhiteBalanceForms& forms);
void init_avx2_forms(WhiteBalanceForms& forms);
void init_avx512_forms(WhiteBalanceForms& forms);

}  // namespace nolcnv::wb
