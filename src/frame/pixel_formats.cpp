/*
 * Holds the table of supported pixel formats and finds an entry by numeric code or by name. Both
 * lookups scan the table in order and return a pointer into it, which stays valid for the whole
 * run, so a layout can keep it without owning it. A format that is not listed gives null, which
 * the frame check turns into an argument error.
 */
#include "frame/pixel_formats.h"

#include <cstddef>

namespace nolcnv::frame {
namespace {

using P = Packing;
// Short names for the pattern column; kNone marks a format without a Bayer pattern.
constexpr int8_t kRggb = CNV_BAYER_RGGB, kGrbg = CNV_BAYER_GRBG, kGbrg = CNV_BAYER_GBRG,
                 kBggr = CNV_BAYER_BGGR, kNone = kMono;

// Each row gives code, name, packing, significant bits and pattern. The depth has to suit the
// packing: for kU16 it sets the mask put on each word, and for the GigE Vision and CSI-2 packings
// it sets how many rotated table entries are filled, so 12 bits is the most that 4096 entries
// allow. Codes and names, compared without case, must stay unique, since the first match wins.
constexpr PixelFormat kFormats[] = {
    {CNV_PF_MONO8, "Mono8", P::kU8, 8, kNone},
    {CNV_PF_MONO10, "Mono10", P::kU16, 10, kNone},
    {CNV_PF_MONO12, "Mono12", P::kU16, 12, kNone},
    {CNV_PF_MONO14, "Mono14", P::kU16, 14, kNone},
    {CNV_PF_MONO16, "Mono16", P::kU16, 16, kNone},
    {CNV_PF_BAYERGR8, "BayerGR8", P::kU8, 8, kGrbg},
    {CNV_PF_BAYERRG8, "BayerRG8", P::kU8, 8, kRggb},
    {CNV_PF_BAYERGB8, "BayerGB8", P::kU8, 8, kGbrg},
    {CNV_PF_BAYERBG8, "BayerBG8", P::kU8, 8, kBggr},
    {CNV_PF_BAYERGR10, "BayerGR10", P::kU16, 10, kGrbg},
    {CNV_PF_BAYERRG10, "BayerRG10", P::kU16, 10, kRggb},
    {CNV_PF_BAYERGB10, "BayerGB10", P::kU16, 10, kGbrg},
    {CNV_PF_BAYERBG10, "BayerBG10", P::kU16, 10, kBggr},
    {CNV_PF_BAYERGR12, "BayerGR12", P::kU16, 12, kGrbg},
    {CNV_PF_BAYERRG12, "BayerRG12", P::kU16, 12, kRggb},
    {CNV_PF_BAYERGB12, "BayerGB12", P::kU16, 12, kGbrg},
    {CNV_PF_BAYERBG12, "BayerBG12", P::kU16, 12, kBggr},
    {CNV_PF_BAYERGR16, "BayerGR16", P::kU16, 16, kGrbg},
    {CNV_PF_BAYERRG16, "BayerRG16", P::kU16, 16, kRggb},
    {CNV_PF_BAYERGB16, "BayerGB16", P::kU16, 16, kGbrg},
    {CNV_PF_BAYERBG16, "BayerBG16", P::kU16, 16, kBggr},
    {CNV_PF_MONO10P, "Mono10p", P::kLsb10, 10, kNone},
    {CNV_PF_MONO12P, "Mono12p", P::kLsb12, 12, kNone},
    {CNV_PF_BAYERBG10P, "BayerBG10p", P::kLsb10, 10, kBggr},
    {CNV_PF_BAYERGB10P, "BayerGB10p", P::kLsb10, 10, kGbrg},
    {CNV_PF_BAYERGR10P, "BayerGR10p", P::kLsb10, 10, kGrbg},
    {CNV_PF_BAYERRG10P, "BayerRG10p", P::kLsb10, 10, kRggb},
    {CNV_PF_BAYERBG12P, "BayerBG12p", P::kLsb12, 12, kBggr},
    {CNV_PF_BAYERGB12P, "BayerGB12p", P::kLsb12, 12, kGbrg},
    {CNV_PF_BAYERGR12P, "BayerGR12p", P::kLsb12, 12, kGrbg},
    {CNV_PF_BAYERRG12P, "BayerRG12p", P::kLsb12, 12, kRggb},
    {CNV_PF_MONO10PACKED, "Mono10Packed", P::kGev10, 10, kNone},
    {CNV_PF_MONO12PACKED, "Mono12Packed", P::kGev12, 12, kNone},
    {CNV_PF_BAYERGR10PACKED, "BayerGR10Packed", P::kGev10, 10, kGrbg},
    {CNV_PF_BAYERRG10PACKED, "BayerRG10Packed", P::kGev10, 10, kRggb},
    {CNV_PF_BAYERGB10PACKED, "BayerGB10Packed", P::kGev10, 10, kGbrg},
    {CNV_PF_BAYERBG10PACKED, "BayerBG10Packed", P::kGev10, 10, kBggr},
    {CNV_PF_BAYERGR12PACKED, "BayerGR12Packed", P::kGev12, 12, kGrbg},
    {CNV_PF_BAYERRG12PACKED, "BayerRG12Packed", P::kGev12, 12, kRggb},
    {CNV_PF_BAYERGB12PACKED, "BayerGB12Packed", P::kGev12, 12, kGbrg},
    {CNV_PF_BAYERBG12PACKED, "BayerBG12Packed", P::kGev12, 12, kBggr},
    {CNV_PF_Y10P, "Y10P", P::kCsi10, 10, kNone},
    {CNV_PF_SRGGB10P, "SRGGB10P", P::kCsi10, 10, kRggb},
    {CNV_PF_SGRBG10P, "SGRBG10P", P::kCsi10, 10, kGrbg},
    {CNV_PF_SGBRG10P, "SGBRG10P", P::kCsi10, 10, kGbrg},
    {CNV_PF_SBGGR10P, "SBGGR10P", P::kCsi10, 10, kBggr},
    {CNV_PF_Y12P, "Y12P", P::kCsi12, 12, kNone},
    {CNV_PF_SRGGB12P, "SRGGB12P", P::kCsi12, 12, kRggb},
    {CNV_PF_SGRBG12P, "SGRBG12P", P::kCsi12, 12, kGrbg},
    {CNV_PF_SGBRG12P, "SGBRG12P", P::kCsi12, 12, kGbrg},
    {CNV_PF_SBGGR12P, "SBGGR12P", P::kCsi12, 12, kBggr},
};

// Folds ASCII letters only, so the result does not depend on the locale.
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares names without regard to case, stopping at the first difference or at the end of the
// shorter one.
bool same_name(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  // Equal only if both ended together: "Mono10" against "Mono10p" leaves a 'p' and fails.
  return *a == *b;
}

}  // namespace

// The code must match exactly; null means the format is unknown.
const PixelFormat* find_pixel_format(uint32_t code) {
  for (const PixelFormat& f : kFormats)
    if (f.code == code) return &f;
  return nullptr;
}

// A null name gives null, as an unknown one does. "mono12P" finds Mono12p, as case is ignored.
const PixelFormat* find_pixel_format(const char* name) {
  if (!name) return nullptr;
  for (const PixelFormat& f : kFormats)
    if (same_name(f.name, name)) return &f;
  return nullptr;
}

}  // namespace nolcnv::frame
