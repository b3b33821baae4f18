/* An application using the installed pool with a parallel conversion: the
 * same bytes as the whole-frame call. Exits 0 when both libraries behave. */
#include <nolcnv.h>
#include <nolcnv_threads.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kWidth = 1024, kHeight = 512 };

int main(void) {
  uint16_t *frame = malloc(sizeof(uint16_t) * kWidth * kHeight);
  uint8_t *whole = malloc(kWidth * kHeight);
  uint8_t *banded = malloc(kWidth * kHeight);
  nolcnv_threads *pool = nolcnv_threads_create(0);
  cnv_bwlut *lut;
  int failures = 0;
  size_t i;

  if (!frame || !whole || !banded || !pool || nolcnv_initlib() != 0) {
    fprintf(stderr, "set-up failed\n");
    return 1;
  }
  /* Samples below 2^12, as a 12-bit record requires. */
  for (i = 0; i < (size_t)kWidth * kHeight; ++i)
    frame[i] = (uint16_t)(((uint32_t)i * 2654435761u) >> 20);
  lut = nolcnv_create_bwlut(12, 0, 255);
  if (!lut) return 1;
  nolcnv_convert_set_ex(lut, 100, 3000, 0, 2.2);
  if (nolcnv_conv_buf_12to8(CNV_FLIP, kWidth, kHeight, frame, whole, lut) != CNV_OK) failures++;
  if (nolcnv_conv_buf_12to8_par(CNV_FLIP, kWidth, kHeight, frame, banded, lut, nolcnv_threads_run,
                                pool) != CNV_OK)
    failures++;
  if (memcmp(whole, banded, (size_t)kWidth * kHeight) != 0) failures++;
  if (nolcnv_threads_count(pool) < 1) failures++;
  nolcnv_delete_bwlut(lut);
  nolcnv_exitlib();
  nolcnv_threads_destroy(pool);
  free(frame);
  free(whole);
  free(banded);
  if (failures)
    fprintf(stderr, "%d checks failed\n", failures);
  else
    printf("C pool consumer: ok\n");
  return failures != 0;
}
