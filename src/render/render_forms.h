// The render family's kernel table: which row forms the grey and
// pseudo-colour workers run, chosen once from the CPU. The workers read it
// once per call; nothing in the family asks the CPU itself.
#pragma once

#include "core/kernel_table.h"
#include "render/fast_rows.h"

namespace nolcnv {

struct RenderForms {
  // The fast row forms of each kind of pixel; null where a set has none,
  // as in the plain form, whose rows go pixel by pixel.
  FastRows rows[kRowKindCount];
  // Whether large pseudo-colour calls build a colour table of their own:
  // only forms that read it pay for filling it.
  bool colour_table;

  const FastRows& of(RowKind kind) const { return rows[static_cast<int>(kind)]; }
  FastRows& of(RowKind kind) { return rows[static_cast<int>(kind)]; }
};

// One init per instruction set, each on top of the one below it, in the
// file of that set's forms.
void init_render_scalar(RenderForms& forms);
void init_render_sse2(RenderForms& forms);
void init_render_avx2(RenderForms& forms);
void init_render_avx512(RenderForms& forms);

// Built on the first conversion, not at load time, so that no other
// library's constructor can find it unfilled. The build stays out of line:
// inlined, its register saves ran on every call.
KernelTable<RenderForms> build_render_table();
inline const KernelTable<RenderForms>& render_table() {
  static const KernelTable<RenderForms> table = build_render_table();
  return table;
}

}  // namespace nolcnv
