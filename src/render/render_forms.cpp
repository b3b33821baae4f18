/*
 * Gathers the instruction-set initialisers into one table; the scalar one nulls every row pointer,
 * which sends render to render_rows.
 */
#include "render/render_forms.h"

namespace nolcnv {

void render_forms_scalar(RenderForms& forms) {
  for (FastRows& rows : forms.rows) rows = FastRows{};
  forms.colour_table = false;
}

KernelTable<RenderForms> build_render_table() {
  return KernelTable<RenderForms>({render_forms_scalar, render_forms_sse2, render_forms_avx2, nullptr});
}

}  // namespace nolcnv
