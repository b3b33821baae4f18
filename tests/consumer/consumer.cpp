// The C++ view of the installed header: it must compile as C++20 with the
// declarations given C linkage.
#include <nolcnv.h>

#include <cstdio>
#include <memory>

namespace {
struct DeleteColorlut {
  void operator()(cnv_colorlut* r) const { nolcnv_delete_colorlut(r); }
};
}  // namespace

int main() {
  nolcnv_initlib();
  int failures = 0;
  {
    std::unique_ptr<cnv_colorlut, DeleteColorlut> lut(nolcnv_create_colorlut(12, 0, 255));
    if (!lut) return 1;
    nolcnv_convert_set_col_ex(lut.get(), 0, 0, 0, 4095, 2047, 1023, 0, 1.0, 100.0);
    if (lut->red.table[4095] != 255 || lut->green.table[2047] != 255 ||
        lut->blue.table[1023] != 255 || lut->red.table[0] != 0)
      failures++;
  }
  nolcnv_exitlib();
  std::printf(failures ? "C++ consumer: %d checks failed\n" : "C++ consumer: ok\n", failures);
  return failures != 0;
}
