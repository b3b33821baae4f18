// The AVX-512 row forms: the 8-bit grey rows of insert_rows.h with each
// block's first eight table bytes joined in a general register and the
// other eight inserted, which spreads a block's work over the integer and
// the vector ports; the other kinds keep the AVX2 forms.
//
// Measured on this set's machine (one thread, 2048x2048 frame, warm, one
// run each against the AVX2 forms): the split 8-bit rows took 0.93-0.97 of
// the AVX2 time; split 24- and 32-bit rows, the insert forms compiled for
// this set, and colour words paired in a general register before their
// insert took 0.97-1.08, no gain. Table reads by gathers (vpgatherdd,
// sixteen samples a gather: the four table bytes at each sample, or the
// colour table's words; the 24-bit pixels packed by VBMI byte permutes)
// took 1.6-2.5 times the AVX2 time in every kind: the gathers, not the
// stores, bound them (a 512-bit gather costs about 1.6 cycles a lane here).
// A VBMI table step (vpermi2b) covers 128 entries, a 12-bit table 32 of
// them: more steps a pixel than the inserts.
//
// What bounds the rows here is the table bytes' way into the vectors:
// byte inserts from memory (and masked byte broadcasts alike) run at about
// 1.6 a cycle, a word per pixel; the shuffles and stores around them hardly
// count. Forms that saved those measured no gain: the 24- and 32-bit rows
// spread by one 64-byte shuffle and written by one 64-byte store a block
// (0.98-1.08 of the AVX2 time; with the split inserts 1.0-1.25), the samples
// read by a load each instead of four to a 64-bit load (alike), and
// pseudo-colour 32-bit rows with every other group of four words stored two
// to a 64-bit store from a general register (0.9 in a loop within L1,
// 0.95-1.10 on whole frames), and pseudo-colour 24-bit rows whose sixteen
// colour words one VBMI byte permute packs into the block's 48 bytes, in
// place of six byte shuffles and three ors (1.00-1.10; the row walk must
// then be compiled in a VBMI region too, else each block is a call).
// Joined in general registers, table bytes cost more than inserts: the
// shifts and the byte merges share three ports.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "render/fast_row_steps.h"
#include "render/render_forms.h"
#include "simd/avx512.h"
#include "simd/target.h"

NOLCNV_TARGET_BEGIN(avx512)
#include "render/insert_rows.h"

namespace nolcnv {

void init_render_avx512(RenderForms& forms) {
  using simd::avx512::V256;
  using insert_rows::grey8_row;
  forms.of(RowKind::kGrey8) =
      FastRows{grey8_row<V256, false, false, true>, grey8_row<V256, true, false, true>,
               grey8_row<V256, false, true, true>, grey8_row<V256, true, true, true>};
}

}  // namespace nolcnv
NOLCNV_TARGET_END()
