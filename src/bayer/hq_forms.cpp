/*
 * Holds the demosaic's one shared kernel table.
 */
#include "bayer/hq_forms.h"

namespace nolcnv {

const KernelTable<HqForms>& hq_table() {
  // Built on the first call; concurrent first callers wait.
  static const KernelTable<HqForms> table(
      {init_hq_scalar, init_hq_sse2, init_hq_avx2, init_hq_avx512});
  return table;
}

}  // namespace nolcnv
