/*
 * Turns a caller's frame description into a FrameLayout, refusing whatever would make later
 * address arithmetic overflow. The layout is written only once every check has passed.
 */
#include "frame/frame_layout.h"

#include <cstddef>

namespace nolcnv::frame {

int check_frame(const cnv_frame& frame, FrameLayout& layout) {
  const PixelFormat* format = find_pixel_format(frame.pixel_format);
  if (!format || frame.reserved != 0 || frame.width < 0 || frame.height < 0 || frame.stride < 0)
    return CNV_ERR_ARG;
  const Packing p = format->packing;
  if (whole_groups_only(p) && frame.width % static_cast<int32_t>(group_of(p).samples) != 0)
    return CNV_ERR_ARG;
  const uint64_t w = static_cast<uint64_t>(frame.width), h = static_cast<uint64_t>(frame.height);
  const uint64_t stride = static_cast<uint64_t>(frame.stride);
  const uint64_t row = run_bytes(p, w);
  if (stride != 0 && stride < row) return CNV_ERR_ARG;
  constexpr uint64_t kMaxBytes = PTRDIFF_MAX;
  uint64_t bytes = 0;
  if (w != 0 && h != 0) {
    if (stride == 0) {
      bytes = run_bytes(p, w * h);  // below 2^62 samples
    } else {
      // Dividing first keeps (h - 1) * stride + row from wrapping before it is compared with the
      // limit.
      if (h - 1 > (kMaxBytes - row) / stride) return CNV_ERR_ARG;
      bytes = (h - 1) * stride + row;
    }
  }
  if (bytes > kMaxBytes) return CNV_ERR_ARG;
  // Depth 12 gives 0x0FFF; the 32-bit shift lets depth 16 give 0xFFFF. Other packings keep all
  // bits.
  const uint16_t mask =
      p == Packing::kU16 ? static_cast<uint16_t>((uint32_t{1} << format->depth) - 1) : 0xFFFF;
  layout = {static_cast<const uint8_t*>(frame.data),
            frame.width,
            frame.height,
            stride,
            format,
            mask,
            bytes};
  return CNV_OK;
}

}  // namespace nolcnv::frame
