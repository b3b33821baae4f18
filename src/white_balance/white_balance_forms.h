// The white-balance family's kernel table: the two passes of the estimate,
// in the plain form and each fast form.
#pragma once

#include "core/kernel_table.h"
#include "white_balance/white_balance_cells.h"

namespace nolcnv::wb {

// Each pass adds to the sums what first_cells / second_cells would over every
// row pair of the scan.
struct WhiteBalanceForms {
  void (*first_pass)(const Scan& s, FirstSums& sums);
  void (*second_pass)(const Scan& s, const Filters& f, SecondSums& sums);
};

// Filled on first use.
const KernelTable<WhiteBalanceForms>& white_balance_table();

// One init per set, each in its form's file: white_balance_forms.cpp (the
// plain passes), white_balance_sse2.cpp, white_balance_avx2.cpp,
// white_balance_avx512.cpp.
void init_white_balance_scalar(WhiteBalanceForms& forms);
void init_white_balance_sse2(WhiteBalanceForms& forms);
void init_white_balance_avx2(WhiteBalanceForms& forms);
void init_white_balance_avx512(WhiteBalanceForms& forms);

}  // namespace nolcnv::wb
