/* Built against an installed libnolcnv, as an application would: through
 * pkg-config or the CMake package. Exits 0 when the library behaves. */
#include <nolcnv.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  /* Width 3: the 8-bit rows are padded to 4 bytes. */
  static const uint16_t frame[6] = {0, 1000, 4095, 4095, 2000, 0};
  uint8_t image[8];
  cnv_bwlut *lut;
  int failures = 0;

  if (nolcnv_initlib() != 0) {
    fprintf(stderr, "library already started\n");
    return 1;
  }
  lut = nolcnv_create_bwlut(12, 0, 255);
  if (!lut) {
    fprintf(stderr, "no record\n");
    return 1;
  }
  nolcnv_convert_set_ex(lut, 0, 4095, 0, 1.0);
  if (lut->size != CNV_BWLUT_SIZE || lut->levels != 4096) failures++;
  if (lut->table[0] != 0 || lut->table[4095] != 255) failures++;
  if (nolcnv_conv_buf_12to8(CNV_FLIP, 3, 2, frame, image, lut) != CNV_OK) failures++;
  /* Flipped: the second frame row comes first. */
  if (image[0] != 255 || image[1] != lut->table[2000] || image[2] != 0 || image[3] != 0) failures++;
  if (image[4] != 0 || image[5] != lut->table[1000] || image[6] != 255 || image[7] != 0) failures++;
  /* The plain forms alone write the same bytes. */
  if (nolcnv_set_isa_limit("scalar") != CNV_OK || strcmp(nolcnv_active_isa(), "scalar") != 0)
    failures++;
  {
    uint8_t plain[8];
    if (nolcnv_conv_buf_12to8(CNV_FLIP, 3, 2, frame, plain, lut) != CNV_OK) failures++;
    if (memcmp(plain, image, sizeof plain) != 0) failures++;
  }
  if (nolcnv_set_isa_limit("fastest") != CNV_ERR_ARG || nolcnv_set_isa_limit("avx512") != CNV_OK)
    failures++;
  if (nolcnv_delete_bwlut(lut) != CNV_OK) failures++;
  nolcnv_exitlib();
  if (failures)
    fprintf(stderr, "%d checks failed\n", failures);
  else
    printf("C consumer: ok\n");
  return failures != 0;
}
