/*
 * Builds the render table from its per-set inits, scalar first.
 */
#include "render/render_forms.h"

namespace nolcnv {

void init_render_scalar(RenderForms& forms) {
  // A null forward form sends render and render_bands to render_rows.
  for (FastRows& rows : forms.rows) rows = FastRows{};
  forms.colour_table = false;
}

KernelTable<RenderForms> build_render_table() {
  return KernelTable<RenderForms>(
      {init_render_scalar, init_render_sse2, init_render_avx2, init_render_avx512});
}

}  // namespace nolcnv
