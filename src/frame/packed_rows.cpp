/*
 * Builds the packed-row table on first use, with initialisers for AVX2 and AVX-512 only.
 */
#include "frame/packed_rows.h"

namespace nolcnv::frame {

const KernelTable<PackedForms>& packed_rows_table() {
  static const KernelTable<PackedForms> table(
      {nullptr, nullptr, init_packed_rows_avx2, init_packed_rows_avx512});
  return table;
}

}  // namespace nolcnv::frame
