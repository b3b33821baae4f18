// The frame entry points: check the frame, the conversion code, the record
// and the image, ask the 16-bit call of the conversion whether it takes the
// sizes, then convert (frame/).
#include <cstddef>
#include <cstdint>

#include "frame/frame_convert.h"
#include "frame/frame_layout.h"
#include "frame/pixel_formats.h"
#include "nolcnv.h"

namespace {

using nolcnv::frame::FrameLayout;
using nolcnv::frame::Target;

// The orientation bits a grey or pseudo-colour target may carry in the low byte; colour targets
// must leave that byte zero.
constexpr uint32_t kOrientationBits = CNV_FLIP | CNV_MIRROR;
// A conversion code is the target number above an orientation byte. The shift keeps all higher
// bits, so a stray one ends up in the target number and meets the range check instead of being
// masked away.
constexpr uint32_t kTargetShift = 8;
constexpr uint32_t kLowByte = 0xFF;

// A narrow table of fewer bits than the frame's samples would be indexed
// past its entries.
bool covers(const cnv_bwlut& table, int32_t depth) {
  // A record with wide_index set passes at any depth. Otherwise a 10-bit table is refused for
  // 12-bit samples, while a 12-bit table serves 10-bit samples.
  return table.wide_index != 0 || table.bits >= depth;
}

// The target alone decides which record type lut is cast to, so the caller must pass the record
// that belongs to the conversion; a void pointer carries nothing to check it by.
bool record_covers(Target t, const void* lut, int32_t depth) {
  switch (t) {
    case Target::kGrey8:
    case Target::kGrey24:
    case Target::kGrey32: return covers(*static_cast<const cnv_bwlut*>(lut), depth);
    case Target::kPseudo24:
    case Target::kPseudo32: return covers(static_cast<const cnv_pseudolut*>(lut)->lut, depth);
    // The remaining targets are the colour ones. Their record holds three curves, and each has to
    // cover the depth.
    default: break;
  }
  const auto& c = *static_cast<const cnv_colorlut*>(lut);
  return covers(c.red, depth) && covers(c.green, depth) && covers(c.blue, depth);
}

// The depth's own row stride, as the 16-bit call pads it.
std::size_t own_stride(Target t, std::size_t width) {
  const std::size_t bytes = width * nolcnv::frame::pixel_bytes(t);
  // Rows of these three targets are rounded up to a multiple of four bytes: a kGrey8 row of 5
  // bytes takes (5 + 3) / 4 * 4 = 8. The 24-bit colour targets are not in the list, so their rows
  // stay tight.
  const bool padded = t == Target::kGrey8 || t == Target::kGrey24 || t == Target::kPseudo24;
  return padded ? (bytes + 3) / 4 * 4 : bytes;
}

// Whether an image of these rows fits what a pointer spans.
bool image_fits(Target t, const FrameLayout& f, int64_t stride) {
  const uint64_t w = static_cast<uint64_t>(f.width), h = static_cast<uint64_t>(f.height);
  constexpr uint64_t kMax = PTRDIFF_MAX;
  if (w == 0 || h == 0) return true;
  const uint64_t pixels = w * nolcnv::frame::pixel_bytes(t);
  // A stride of 0 stands for the target's own stride. Dividing kMax by h, which is nonzero here,
  // avoids a product that could overflow.
  if (stride == 0) return own_stride(t, w) <= kMax / h;
  const uint64_t s = static_cast<uint64_t>(stride);
  // The last row needs its pixels but not the gap after them, so the test is (h - 1) * s + pixels
  // <= kMax, rearranged to avoid the multiplication. With 3 rows, stride 100 and 90 bytes of
  // pixels the image spans 290 bytes, not 300.
  return h - 1 <= (kMax - pixels) / s;
}

// The 16-bit call's refusals, from its row-range form asked for no rows: it
// checks the mode word, the sizes and the record, and writes nothing.
int sixteen_bit_status(Target t, uint32_t orientation, const FrameLayout& f, const void* lut) {
  const int32_t w = f.width, h = f.height;
  const auto mode = static_cast<int32_t>(orientation);
  // Three views of one pointer; the switch uses just the one that fits the target.
  const auto* grey = static_cast<const cnv_bwlut*>(lut);
  const auto* pseudo = static_cast<const cnv_pseudolut*>(lut);
  const auto* colour = static_cast<const cnv_colorlut*>(lut);
  const int pattern = f.format->pattern;
  switch (t) {
    case Target::kGrey8:
      // Null frame and output do no harm here: with a row count of 0 the call returns after its
      // checks and before it reaches a worker.
      return nolcnv_conv_buf_12to8_rows(mode, w, h, nullptr, nullptr, grey, 0, 0);
    case Target::kGrey24:
      return nolcnv_conv_buf_12to24_rows(mode, w, h, nullptr, nullptr, grey, 0, 0);
    case Target::kGrey32:
      return nolcnv_conv_buf_12to32_rows(mode, w, h, nullptr, nullptr, grey, 0, 0);
    case Target::kPseudo24:
      // The flip and mirror bits are disjoint from the depth codes, so OR-ing them in gives the
      // pseudo mode itself, such as 0x10 with flip as 0x11.
      return nolcnv_conv_buf_12topseudo_rows(CNV_PSEUDO_24 | mode, w, h, nullptr, nullptr, pseudo,
                                             0, 0);
    case Target::kPseudo32:
      return nolcnv_conv_buf_12topseudo_rows(CNV_PSEUDO_32 | mode, w, h, nullptr, nullptr, pseudo,
                                             0, 0);
    case Target::kColour24:
    case Target::kColour32:
      // orientation is left out because convert_frame has already required it to be zero for
      // colour. The two demosaics number the Bayer pattern through separate mappings, colour_phase
      // here and hq_pattern below.
      return nolcnv_conv_buf_12tocol_rows(
          CNV_COLOR_MODE(t == Target::kColour24 ? CNV_COLOR_24 : CNV_COLOR_32,
                         nolcnv::frame::colour_phase(pattern)),
          w, h, nullptr, nullptr, colour, 0, 0);
    case Target::kHq24:
    case Target::kHq32: break;
  }
  return nolcnv_conv_buf_12tocol_hq_rows(
      CNV_COLOR_MODE(t == Target::kHq24 ? CNV_COLOR_24 : CNV_COLOR_32,
                     nolcnv::frame::hq_pattern(pattern)),
      w, h, nullptr, nullptr, colour, 0, 0);
}

// The checks run from cheap to dependent: the layout comes first because the later ones read
// f.format and the sizes, and the image is not written before all of them have passed.
int convert_frame(uint32_t conversion, const cnv_frame* frame, const void* lut,
                  const cnv_image* image, cnv_runner runner, void* runner_opaque) {
  FrameLayout f{};
  if (nolcnv::frame::check_frame(*frame, f) != CNV_OK) return CNV_ERR_ARG;
  const uint32_t kind = conversion >> kTargetShift;
  const uint32_t orientation = conversion & kLowByte;
  // The number is compared as an integer before the cast, so the switches over Target see no value
  // outside this range.
  if (kind < static_cast<uint32_t>(Target::kGrey8) || kind > static_cast<uint32_t>(Target::kHq32))
    return CNV_ERR_ARG;
  const auto target = static_cast<Target>(kind);
  // Colour targets need a Bayer frame and an empty orientation byte; the others take flip and
  // mirror in any combination and do not ask for a pattern.
  if (nolcnv::frame::is_colour(target) ? orientation != 0 || !f.bayer()
                                       : (orientation & ~kOrientationBits) != 0)
    return CNV_ERR_ARG;
  if (!record_covers(target, lut, f.format->depth)) return CNV_ERR_ARG;
  const uint64_t pixels = static_cast<uint64_t>(f.width) * nolcnv::frame::pixel_bytes(target);
  // The order matters: a negative stride is refused before the casts to unsigned would turn it
  // into a huge one. A positive stride must hold a full row of pixels, and 0 skips that test.
  if (image->stride < 0 || (image->stride > 0 && static_cast<uint64_t>(image->stride) < pixels) ||
      !image_fits(target, f, image->stride))
    return CNV_ERR_ARG;
  // The status is passed on as it comes, so a frame is refused for the same modes and sizes as a
  // 16-bit buffer.
  if (const int status = sixteen_bit_status(target, orientation, f, lut); status != CNV_OK)
    return status;
  // The stride is known to be non-negative here, so the cast keeps its value; 0 is handed on as 0.
  const nolcnv::frame::ImagePlace place{static_cast<uint8_t*>(image->data),
                                        static_cast<std::size_t>(image->stride)};
  return nolcnv::frame::convert(target, orientation, f, lut, place, runner, runner_opaque);
}

int whitebalance_frame(const cnv_frame* frame, const cnv_colorlut* colorlut, int32_t low_percent,
                       int32_t high_percent, int32_t offset, int16_t* red_gain, int16_t* green_gain,
                       int16_t* blue_gain, cnv_runner runner, void* runner_opaque) {
  FrameLayout f{};
  // The tests rely on short-circuiting: f.bayer() and f.format are read only once check_frame has
  // filled the layout.
  if (nolcnv::frame::check_frame(*frame, f) != CNV_OK || !f.bayer() ||
      !covers(colorlut->green, f.format->depth))
    return CNV_ERR_ARG;
  // The gains are collected locally, in the order red, green, blue, so a failed estimate leaves
  // the caller's three values untouched.
  int16_t gains[3];
  const int status = nolcnv::frame::white_balance(f, colorlut, low_percent, high_percent, offset,
                                                  gains, runner, runner_opaque);
  if (status != CNV_OK) return status;
  *red_gain = gains[0];
  *green_gain = gains[1];
  *blue_gain = gains[2];
  return CNV_OK;
}

}  // namespace

extern "C" {

NOLCNV_API int nolcnv_convert_frame(uint32_t conversion, const cnv_frame* frame, const void* lut,
                                    const cnv_image* image, cnv_runner runner,
                                    void* runner_opaque) {
  return convert_frame(conversion, frame, lut, image, runner, runner_opaque);
}

NOLCNV_API int nolcnv_whitebalance_frame(const cnv_frame* frame, const cnv_colorlut* colorlut,
                                         int32_t low_percent, int32_t high_percent, int32_t offset,
                                         int16_t* red_gain, int16_t* green_gain, int16_t* blue_gain,
                                         cnv_runner runner, void* runner_opaque) {
  return whitebalance_frame(frame, colorlut, low_percent, high_percent, offset, red_gain,
                            green_gain, blue_gain, runner, runner_opaque);
}

NOLCNV_API int nolcnv_frame_bytes(const cnv_frame* frame, uint64_t* bytes) {
  FrameLayout f{};
  // On refusal bytes is not written, so the caller must look at the status before using it.
  if (nolcnv::frame::check_frame(*frame, f) != CNV_OK) return CNV_ERR_ARG;
  *bytes = f.bytes;
  return CNV_OK;
}

NOLCNV_API uint32_t nolcnv_pixel_format_from_name(const char* name) {
  const nolcnv::frame::PixelFormat* f = nolcnv::frame::find_pixel_format(name);
  // An unknown name gives 0, which callers must treat as no format.
  return f ? f->code : 0;
}

NOLCNV_API const char* nolcnv_pixel_format_name(uint32_t pixel_format) {
  const nolcnv::frame::PixelFormat* f = nolcnv::frame::find_pixel_format(pixel_format);
  // The name belongs to the format entry, so the caller must not free it; an unknown code gives
  // null.
  return f ? f->name : nullptr;
}

NOLCNV_API int nolcnv_pixel_format_info(uint32_t pixel_format, int32_t* bits, int32_t* pattern) {
  const nolcnv::frame::PixelFormat* f = nolcnv::frame::find_pixel_format(pixel_format);
  if (!f) return CNV_ERR_ARG;
  // Either result pointer may be null when the caller does not want that value; with both null the
  // call just tells whether the code is known.
  if (bits) *bits = f->depth;
  if (pattern) *pattern = f->pattern;
  return CNV_OK;
}

}  // extern "C"
