/* An application that defines functions under the library's worker names:
 * the library's own entry points must still reach its own workers. */
#include <stdio.h>
#include <string.h>

#include "nolcnv.h"

/* Links an application that has its own functions under worker names, then takes one grey and one
   pseudo-colour table through create, convert and delete by way of the nolcnv entry points. The
   local functions add to called, so main can tell at the end whether an entry point landed in one
   of them. The converted pixels are checked as well. */
static int called;

/* Each stand-in does nothing useful, so a call to one shows in the results
 * too, not only in the flag. */
cnv_bwlut *create_bwlut(int32_t bits, int32_t out_min, int32_t out_max, int32_t flags) {
  (void)bits, (void)out_min, (void)out_max, (void)flags;
  ++called;
  return NULL;
}
cnv_pseudolut *create_pseudolut(int32_t bits, int32_t out_min, int32_t out_max, int32_t flags) {
  (void)bits, (void)out_min, (void)out_max, (void)flags;
  ++called;
  return NULL;
}
void convert_set(cnv_bwlut *curve) {
  (void)curve;
  ++called;
}
int del_bwlut(cnv_bwlut *record) {
  (void)record;
  ++called;
  return 0;
}
int del_pseudolut(cnv_pseudolut *record) {
  (void)record;
  ++called;
  return 0;
}
void convert(int32_t width, int32_t height, const uint16_t *frame, uint8_t *output,
             const cnv_bwlut *curve) {
  (void)width, (void)height, (void)frame, (void)output, (void)curve;
  ++called;
}
void pseudo_bmp32(int32_t width, int32_t height, const uint16_t *frame, uint32_t *output,
                  const cnv_pseudolut *pseudolut) {
  (void)width, (void)height, (void)frame, (void)output, (void)pseudolut;
  ++called;
}

/* The return leaves the function that uses the macro, so the first failed condition ends main with
   status 1. */
#define CHECK(cond)                                         \
  do {                                                      \
    if (!(cond)) {                                          \
      fprintf(stderr, "%d: failed: %s\n", __LINE__, #cond); \
      return 1;                                             \
    }                                                       \
  } while (0)

int main(void) {
  const uint16_t frame[4] = {0, 4095, 0, 4095};
  uint8_t grey[4];
  uint32_t colour[4];
  cnv_bwlut *bw;
  cnv_pseudolut *pseudo;

  nolcnv_initlib();
  bw = nolcnv_create_bwlut(12, 0, 255);
  pseudo = nolcnv_create_pseudolut(12, 0, 255);
  CHECK(bw != NULL && pseudo != NULL);

  nolcnv_convert_set(bw, 0, 4095, 0);
  /* 0xEE is neither 0 nor 255, so a pixel left unwritten fails the check below. */
  memset(grey, 0xEE, sizeof grey);
  CHECK(nolcnv_conv_buf_12to8(CNV_NORMAL, 4, 1, frame, grey, bw) == CNV_OK);
  CHECK(grey[0] == 0 && grey[1] == 255 && grey[2] == 0 && grey[3] == 255);

  memset(colour, 0xEE, sizeof colour);
  CHECK(nolcnv_conv_buf_12topseudo(CNV_PSEUDO_32, 4, 1, frame, (uint8_t *)colour, pseudo) ==
        CNV_OK);
  /* Red sits in bits 16 to 23, green in 8 to 15, blue in 0 to 7, and the top byte is 0; sample
     4095 lands on palette entry 255. */
  CHECK(colour[0] == (uint32_t)(prlut[0] << 16 | pglut[0] << 8 | pblut[0]));
  CHECK(colour[1] == (uint32_t)(prlut[255] << 16 | pglut[255] << 8 | pblut[255]));

  CHECK(nolcnv_delete_bwlut(bw) == CNV_OK);
  CHECK(nolcnv_delete_pseudolut_(pseudo) == CNV_OK);
  nolcnv_exitlib();
  /* Tested after the deletes and the exit call, so that those are covered too. */
  CHECK(called == 0);
  puts("the library's entry points call its own workers");
  return 0;
}
