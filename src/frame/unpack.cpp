/*
 * Maps a run-time packing to its plain template instance, which fills the scalar forms and serves
 * the fast steps' heads and tails.
 */
#include "frame/unpack.h"

namespace nolcnv::frame {

UnpackRun plain_unpack(Packing p) {
  switch (p) {
    case Packing::kU8: return unpack_plain<Packing::kU8>;
    case Packing::kU16: return unpack_plain<Packing::kU16>;
    case Packing::kLsb10: return unpack_plain<Packing::kLsb10>;
    case Packing::kLsb12: return unpack_plain<Packing::kLsb12>;
    case Packing::kGev10: return unpack_plain<Packing::kGev10>;
    case Packing::kGev12: return unpack_plain<Packing::kGev12>;
    case Packing::kCsi10: return unpack_plain<Packing::kCsi10>;
    case Packing::kCsi12: break;
  }
  // Takes kCsi12, and a new packing given no case above.
  return unpack_plain<Packing::kCsi12>;
}

void init_unpack_scalar(UnpackForms& f) {
  for (int p = 0; p < kPackingCount; ++p) f.run[p] = plain_unpack(static_cast<Packing>(p));
}

const KernelTable<UnpackForms>& unpack_table() {
  // Built once, on the first call. The order matters: the AVX-512 init sets no kU8 or kU16 entry,
  // and none without VBMI, so it counts on earlier ones.
  static const KernelTable<UnpackForms> table(
      {init_unpack_scalar, init_unpack_sse2, init_unpack_avx2, init_unpack_avx512});
  return table;
}

}  // namespace nolcnv::frame
