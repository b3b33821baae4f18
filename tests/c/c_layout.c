/* The records as a C caller sees them, and the header compiled as C99. */
#include <stddef.h>
#include <stdio.h>

#include "nolcnv.h"

/* C99 has no _Static_assert: a negative array size fails the build. */
#define LAYOUT(cond, name) typedef char layout_##name[(cond) ? 1 : -1]

/* sizeof does not evaluate its operand, so the null pointer is never dereferenced. */
#define FIELD_SIZE(type, field) sizeof(((type *)0)->field)

/* The second argument becomes part of a typedef name and must be unique in this file, hence size,
   colour_size and pseudo_size for the same field of three records. */
LAYOUT(sizeof(cnv_bwlut) == CNV_BWLUT_SIZE, cnv_bwlut_size);
LAYOUT(offsetof(cnv_bwlut, size) == 0 && FIELD_SIZE(cnv_bwlut, size) == 2, size);
LAYOUT(FIELD_SIZE(cnv_bwlut, min) == 4 && FIELD_SIZE(cnv_bwlut, levels) == 4, int_fields);
/* table is a pointer, so this line ties the layout to targets with 8-byte pointers; a 32-bit build
   stops here. */
LAYOUT(FIELD_SIZE(cnv_bwlut, table) == 8 && FIELD_SIZE(cnv_bwlut, gamma) == 8, wide_fields);
LAYOUT(FIELD_SIZE(cnv_bwlut, flags) == 8 && FIELD_SIZE(cnv_bwlut, wide_index) == 4, flag_fields);
/* size takes two bytes, and min starts at the next multiple of four. */
LAYOUT(offsetof(cnv_bwlut, min) == 4, min);
LAYOUT(offsetof(cnv_bwlut, max) == 8, max);
LAYOUT(offsetof(cnv_bwlut, mode) == 12, mode);
LAYOUT(offsetof(cnv_bwlut, mid) == 16, mid);
LAYOUT(offsetof(cnv_bwlut, out_min) == 20, out_min);
LAYOUT(offsetof(cnv_bwlut, out_max) == 24, out_max);
LAYOUT(offsetof(cnv_bwlut, levels) == 28, levels);
LAYOUT(offsetof(cnv_bwlut, table) == 32, table);
LAYOUT(offsetof(cnv_bwlut, bits) == 40, bits);
LAYOUT(offsetof(cnv_bwlut, wide_index) == 44, wide_index);
LAYOUT(offsetof(cnv_bwlut, gamma) == 48, gamma);
/* flags ends at 56 + 8 = 64, the same distance that separates the embedded tables of the colour
   record. */
LAYOUT(offsetof(cnv_bwlut, flags) == 56, flags);

LAYOUT(sizeof(cnv_colorlut) == CNV_COLORLUT_SIZE, cnv_colorlut_size);
LAYOUT(offsetof(cnv_colorlut, size) == 0 && FIELD_SIZE(cnv_colorlut, size) == 2, colour_size);
LAYOUT(offsetof(cnv_colorlut, red) == 8, red);
/* Three embedded cnv_bwlut records follow one another in 64-byte steps: 8, 72, 136, ending at 200. */
LAYOUT(offsetof(cnv_colorlut, green) == 72, green);
LAYOUT(offsetof(cnv_colorlut, blue) == 136, blue);
LAYOUT(offsetof(cnv_colorlut, color_factor) == 200, color_factor);
LAYOUT(offsetof(cnv_colorlut, spare_factors) == 208, spare_factors);
LAYOUT(offsetof(cnv_colorlut, spare_value) == 232, spare_value);
/* The tail has no gaps: 208 + 24 = 232, 232 + 2 = 234, 234 + 78 = 312. */
LAYOUT(offsetof(cnv_colorlut, reserved) == 234, reserved);
LAYOUT(offsetof(cnv_colorlut, flags) == 312, colour_flags);
LAYOUT(FIELD_SIZE(cnv_colorlut, spare_factors) == 24 && FIELD_SIZE(cnv_colorlut, spare_value) == 2,
       spares);
LAYOUT(FIELD_SIZE(cnv_colorlut, reserved) == 78 && FIELD_SIZE(cnv_colorlut, flags) == 8,
       colour_tail);

LAYOUT(sizeof(cnv_pseudolut) == CNV_PSEUDOLUT_SIZE, cnv_pseudolut_size);
LAYOUT(offsetof(cnv_pseudolut, size) == 0 && FIELD_SIZE(cnv_pseudolut, size) == 2, pseudo_size);
LAYOUT(offsetof(cnv_pseudolut, lut) == 8, lut);
LAYOUT(offsetof(cnv_pseudolut, entries) == 72, entries);
/* entries ends at 76, so four bytes are skipped to put the first palette pointer on an 8-byte
   boundary. */
LAYOUT(offsetof(cnv_pseudolut, red) == 80, palette_red);
LAYOUT(offsetof(cnv_pseudolut, green) == 88, palette_green);
LAYOUT(offsetof(cnv_pseudolut, blue) == 96, palette_blue);
LAYOUT(offsetof(cnv_pseudolut, reserved) == 104, pseudo_reserved);
LAYOUT(FIELD_SIZE(cnv_pseudolut, entries) == 4 && FIELD_SIZE(cnv_pseudolut, reserved) == 8,
       pseudo_fields);

static int failures = 0;
/* A failed check is printed and counted but does not stop the program, so one run reports them
   all. The do/while wrapper makes the macro a single statement that is safe under an unbraced if. */
#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                \
    }                                                            \
  } while (0)

int main(void) {
  int status = CNV_ERR_ARG;
  cnv_bwlut *bw;
  cnv_colorlut *col;
  cnv_pseudolut *ps;

  /* Status codes compare as plain ints. */
  CHECK(status == CNV_ERR_ARG);
  CHECK(CNV_ERR_NOMEM != CNV_ERR_FILE && CNV_ERR_WB != CNV_OK);

  bw = nolcnv_create_bwlut(12, 0, 255);
  CHECK(bw != NULL);
  /* CHECK carries on after a failure, so a null record has to be kept away from the dereferences
     below. */
  if (bw) {
    CHECK(bw->size == CNV_BWLUT_SIZE && bw->levels == 4096 && bw->max == 4095);
    /* A straight line from 0 to 255 would put entry 2048 at about 127.5; the expected value is
       128. */
    CHECK(bw->mid == 2055 && bw->table[4095] == 255 && bw->table[2048] == 128);
    CHECK(nolcnv_delete_bwlut(bw) == CNV_OK);
  }
  col = nolcnv_create_colorlut_ex(12, 0, 5000, CNV_FLAG_16BIT_ENTRIES);
  CHECK(col != NULL);
  if (col) {
    CHECK(col->size == CNV_COLORLUT_SIZE && col->flags == CNV_FLAG_16BIT_ENTRIES);
    /* The creator was asked for 5000, yet the record is expected to hold 4095, the top of a 12-bit
       range. */
    CHECK(col->green.out_max == 4095 && col->spare_value == 50);
    CHECK(col->color_factor == 1.0 && col->spare_factors[2] == 1.0);
    CHECK(nolcnv_delete_colorlut(col) == CNV_OK);
  }
  ps = nolcnv_create_pseudolut(8, 0, 255);
  CHECK(ps != NULL);
  if (ps) {
    CHECK(ps->size == CNV_PSEUDOLUT_SIZE && ps->entries == CNV_PALETTE_ENTRIES);
    /* Compares the record's palette with the exported one from C, at an entry on the falling side
       of the first band. */
    CHECK(ps->red[16] == prlut[16] && ps->blue[255] == 255);
    CHECK(nolcnv_delete_pseudolut_(ps) == CNV_OK);
  }
  if (failures == 0) printf("c_layout: ok\n");
  /* The exit status tells the test runner the result. */
  return failures == 0 ? 0 : 1;
}
