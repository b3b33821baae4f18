#include "render.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "nolcnv.h"
#include "tool_error.h"

namespace nolcnv_tools {
namespace {

struct ModeInfo {
  Mode mode;
  const char* name;
  int depth;
};
constexpr ModeInfo kModes[] = {
    {Mode::grey8, "grey8", 8},         {Mode::grey24, "grey24", 24},
    {Mode::grey32, "grey32", 32},      {Mode::pseudo24, "pseudo24", 24},
    {Mode::pseudo32, "pseudo32", 32},  {Mode::colour24, "colour24", 24},
    {Mode::colour32, "colour32", 32},
};

// Each layout's numbers in the two colour calls, which count them
// differently.
struct BayerLayout {
  const char* name;
  int phase;         // nolcnv_conv_buf_12tocol
  uint32_t pattern;  // nolcnv_conv_buf_12tocol_hq
};
constexpr BayerLayout kLayouts[] = {
    {"RGGB", 0, CNV_BAYER_RGGB},
    {"GRBG", 1, CNV_BAYER_GRBG},
    {"BGGR", 2, CNV_BAYER_BGGR},
    {"GBRG", 3, CNV_BAYER_GBRG},
};

uint32_t hq_pattern(int phase) {
  for (const auto& l : kLayouts)
    if (l.phase == phase) return l.pattern;
  return kLayouts[0].pattern;
}

const ModeInfo& info(Mode mode) {
  for (const auto& m : kModes)
    if (m.mode == mode) return m;
  return kModes[0];
}

// Every mode's rows as the library writes them: whole 32-bit words, or 8-
// and 24-bit pixels padded to a multiple of 4 bytes.
size_t image_stride(Mode mode, int width) {
  return padded_row(static_cast<size_t>(width) * static_cast<size_t>(info(mode).depth / 8));
}

// bDosRGBGamma is process-wide; set it only while our tables are computed.
struct SrgbSwitch {
  uint8_t saved;
  explicit SrgbSwitch(bool on) : saved(bDosRGBGamma) { bDosRGBGamma = on ? 1 : 0; }
  ~SrgbSwitch() { bDosRGBGamma = saved; }
};

template <typename T, int (*Delete)(T*)>
struct Record {
  T* p;
  explicit Record(T* r) : p(r) {
    if (!p) throw ToolError(kExitFailure, "the library could not create a lookup table");
  }
  ~Record() { Delete(p); }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
};

void library_status(int status, const std::string& name, const char* what) {
  if (status != CNV_OK)
    throw ToolError(kExitFailure, name + ": the library refused the " + std::string(what) +
                                      " (status 0x" + [&] {
                                        char b[16];
                                        std::snprintf(b, sizeof b, "%08X",
                                                      static_cast<unsigned>(status));
                                        return std::string(b);
                                      }() + ")");
}

int tone_mode(const Tone& t) { return t.invert ? CNV_MODE_INVERT : 0; }

// Grey and pseudo-colour images are converted with the flip bit toggled
// and stored bottom-up: the library's flipped layout is exactly a bottom-up
// DIB, so the picture needs no copy for BMP and displays as asked.
int32_t stored_orientation(const RenderOptions& o) {
  return (o.flip ? CNV_NORMAL : CNV_FLIP) | (o.mirror ? CNV_MIRROR : 0);
}

Image grey(const Frame& f, const RenderOptions& o, const std::string& name) {
  const Tone& t = o.tone;
  Record<cnv_bwlut, nolcnv_delete_bwlut> lut(nolcnv_create_bwlut(t.bits, 0, 255));
  {
    SrgbSwitch srgb(t.srgb);
    nolcnv_convert_set_ex(lut.p, t.black, t.white, tone_mode(t), t.gamma);
  }
  Image im;
  im.width = f.width;
  im.height = f.height;
  im.depth = info(o.mode).depth;
  im.bottom_up = true;
  im.stride = image_stride(o.mode, f.width);
  im.data.assign(im.stride * static_cast<size_t>(f.height), 0);
  int32_t orient = stored_orientation(o);
  // 32-bit rows are whole words: the library writes them straight into the
  // image, whose buffer is aligned for any word.
  int status = CNV_OK;
  const uint16_t* frame = f.samples.data();
  if (o.pool) {
    if (im.depth == 8) {
      status = nolcnv_conv_buf_12to8_par(orient, f.width, f.height, frame, im.data.data(), lut.p,
                                         nolcnv_threads_run, o.pool);
    } else if (im.depth == 24) {
      status = nolcnv_conv_buf_12to24_par(orient, f.width, f.height, frame, im.data.data(), lut.p,
                                          nolcnv_threads_run, o.pool);
    } else {
      status = nolcnv_conv_buf_12to32_par(orient, f.width, f.height, frame,
                                          reinterpret_cast<uint32_t*>(im.data.data()), lut.p,
                                          nolcnv_threads_run, o.pool);
    }
    library_status(status, name, "grey conversion");
    return im;
  }
  if (im.depth == 8) {
    status = nolcnv_conv_buf_12to8(orient, f.width, f.height, frame, im.data.data(), lut.p);
  } else if (im.depth == 24) {
    status = nolcnv_conv_buf_12to24(orient, f.width, f.height, frame, im.data.data(), lut.p);
  } else {
    status = nolcnv_conv_buf_12to32(orient, f.width, f.height, frame,
                                    reinterpret_cast<uint32_t*>(im.data.data()), lut.p);
  }
  library_status(status, name, "grey conversion");
  return im;
}

Image pseudo(const Frame& f, const RenderOptions& o, const std::string& name) {
  const Tone& t = o.tone;
  Record<cnv_pseudolut, nolcnv_delete_pseudolut_> lut(nolcnv_create_pseudolut(t.bits, 0, 255));
  {
    SrgbSwitch srgb(t.srgb);
    nolcnv_convert_set_ex(&lut.p->lut, t.black, t.white, tone_mode(t), t.gamma);
  }
  if (o.palette) {
    std::memcpy(lut.p->red, o.palette->red.data(), o.palette->red.size());
    std::memcpy(lut.p->green, o.palette->green.data(), o.palette->green.size());
    std::memcpy(lut.p->blue, o.palette->blue.data(), o.palette->blue.size());
  }
  Image im;
  im.width = f.width;
  im.height = f.height;
  im.depth = info(o.mode).depth;
  im.bottom_up = true;
  im.stride = image_stride(o.mode, f.width);
  im.data.assign(im.stride * static_cast<size_t>(f.height), 0);
  int32_t mode = (im.depth == 32 ? CNV_PSEUDO_32 : CNV_PSEUDO_24) | stored_orientation(o);
  if (o.pool) {
    library_status(nolcnv_conv_buf_12topseudo_par(mode, f.width, f.height, f.samples.data(),
                                                  im.data.data(), lut.p, nolcnv_threads_run, o.pool),
                   name, "pseudo-colour conversion");
    return im;
  }
  library_status(nolcnv_conv_buf_12topseudo(mode, f.width, f.height, f.samples.data(),
                                            im.data.data(), lut.p),
                 name, "pseudo-colour conversion");
  return im;
}

// The colour image keeps the frame's orientation, top row first. A flip is
// a bottom-up DIB of the same rows; a mirror is done here, while the 24-bit
// rows are copied to their 4-byte padded stride.
Image colour(const Frame& f, const RenderOptions& o, const std::string& name) {
  const bool c24 = o.mode == Mode::colour24;
  const bool hq = o.demosaic == Demosaic::hq;
  // The bilinear 24-bit kernel needs two pairs of rows and columns; the
  // others, one.
  const int least = c24 && !hq ? 4 : 2;
  if (f.width % 2 || f.height % 2 || f.width < least || f.height < least) {
    throw input_error(name, std::string("mode ") + info(o.mode).name +
                                (hq ? " with --demosaic hq" : "") +
                                " needs an even width and height of at least " +
                                std::to_string(least) + ", got " + std::to_string(f.width) + " x " +
                                std::to_string(f.height));
  }
  const Tone& t = o.tone;
  Record<cnv_colorlut, nolcnv_delete_colorlut> lut(nolcnv_create_colorlut(t.bits, 0, 255));
  std::array<int, 3> white = o.channel_white.value_or(std::array<int, 3>{t.white, t.white, t.white});
  {
    SrgbSwitch srgb(t.srgb);
    nolcnv_convert_set_col_ex(lut.p, t.black, t.black, t.black, white[0], white[1], white[2],
                              tone_mode(t), t.gamma, 100.0);
  }
  const size_t w = static_cast<size_t>(f.width), h = static_cast<size_t>(f.height);
  const size_t bpp = c24 ? 3 : 4, row = bpp * w;
  Image im;
  im.width = f.width;
  im.height = f.height;
  im.depth = c24 ? 24 : 32;
  im.bottom_up = o.flip;
  im.stride = image_stride(o.mode, f.width);
  // One buffer: the library writes unpadded rows into its start, which are
  // then moved out to their padded places, last row first (a row's place
  // never lies before its source).
  im.data.assign(im.stride * h, 0);
  const uint32_t format = c24 ? CNV_COLOR_24 : CNV_COLOR_32;
  const uint16_t* frame = f.samples.data();
  int status;
  if (hq) {
    const uint32_t mode = CNV_COLOR_MODE(format, hq_pattern(o.phase));
    status = o.pool ? nolcnv_conv_buf_12tocol_hq_par(mode, f.width, f.height, frame, im.data.data(),
                                                     lut.p, nolcnv_threads_run, o.pool)
                    : nolcnv_conv_buf_12tocol_hq(mode, f.width, f.height, frame, im.data.data(), lut.p);
  } else {
    const uint32_t mode = CNV_COLOR_MODE(format, o.phase);
    status = o.pool ? nolcnv_conv_buf_12tocol_par(mode, f.width, f.height, frame, im.data.data(),
                                                  lut.p, nolcnv_threads_run, o.pool)
                    : nolcnv_conv_buf_12tocol(mode, f.width, f.height, frame, im.data.data(), lut.p);
  }
  library_status(status, name, "colour conversion");
  for (size_t y = h; y-- > 0;) {
    uint8_t* dst = im.data.data() + y * im.stride;
    if (im.stride != row) {
      std::memmove(dst, im.data.data() + y * row, row);
      std::memset(dst + row, 0, im.stride - row);
    }
    if (!o.mirror) continue;
    for (size_t l = 0, r = w - 1; l < r; ++l, --r) {
      uint8_t px[4];
      std::memcpy(px, dst + l * bpp, bpp);
      std::memcpy(dst + l * bpp, dst + r * bpp, bpp);
      std::memcpy(dst + r * bpp, px, bpp);
    }
  }
  return im;
}

}  // namespace

const char* mode_name(Mode mode) { return info(mode).name; }

std::optional<Mode> parse_mode(const std::string& name) {
  for (const auto& m : kModes)
    if (name == m.name) return m.mode;
  return std::nullopt;
}

bool is_colour(Mode mode) { return mode == Mode::colour24 || mode == Mode::colour32; }

int mode_depth(Mode mode) { return info(mode).depth; }

uint64_t image_bytes(Mode mode, int width, int height) {
  return static_cast<uint64_t>(image_stride(mode, width)) * static_cast<uint64_t>(height);
}

const char* demosaic_name(Demosaic demosaic) {
  return demosaic == Demosaic::hq ? "hq" : "bilinear";
}

std::optional<Demosaic> parse_demosaic(const std::string& name) {
  for (Demosaic d : {Demosaic::bilinear, Demosaic::hq})
    if (name == demosaic_name(d)) return d;
  return std::nullopt;
}

std::optional<int> parse_phase(const std::string& text) {
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '3') return text[0] - '0';
  for (const auto& l : kLayouts)
    if (strcasecmp(text.c_str(), l.name) == 0) return l.phase;
  return std::nullopt;
}

void auto_points(const Frame& frame, int bits, int& black, int& white) {
  std::vector<size_t> histogram(size_t{1} << bits, 0);
  for (uint16_t s : frame.samples) ++histogram[s];
  const size_t n = frame.samples.size();
  if (n == 0) return;
  const size_t low_rank = (n - 1) / 1000;  // 0.1 %
  const size_t high_rank = n - 1 - low_rank;  // 99.9 %
  size_t seen = 0;
  bool have_black = false;
  for (size_t v = 0; v < histogram.size(); ++v) {
    seen += histogram[v];
    if (!have_black && seen > low_rank) {
      black = static_cast<int>(v);
      have_black = true;
    }
    if (seen > high_rank) {
      white = static_cast<int>(v);
      break;
    }
  }
  // A flat frame has one level; the library wants white above black.
  if (white <= black) {
    if (black > 0) {
      black -= 1;
    } else {
      white = black + 1;
    }
  }
}

Image render(const Frame& frame, const RenderOptions& options, const std::string& name) {
  switch (options.mode) {
    case Mode::grey8:
    case Mode::grey24:
    case Mode::grey32:
      return grey(frame, options, name);
    case Mode::pseudo24:
    case Mode::pseudo32:
      return pseudo(frame, options, name);
    case Mode::colour24:
    case Mode::colour32:
      break;
  }
  return colour(frame, options, name);
}

WhiteBalance estimate_white_balance(const Frame& f, int bits, int phase, int low_percent,
                                    int high_percent, int offset, const std::string& name,
                                    [[maybe_unused]] nolcnv_threads* pool) {
  Record<cnv_colorlut, nolcnv_delete_colorlut> lut(nolcnv_create_colorlut(bits, 0, 255));
  // The estimate numbers the two lower-row red sites the other way round.
  static constexpr int kEstimatePhase[] = {0, 1, 3, 2};
  WhiteBalance wb;
  const uint32_t mode = CNV_COLOR_MODE(0, kEstimatePhase[phase & 3]);
  int status;
  if (pool) {
    status = nolcnv_whitebalance_par(mode, f.width, f.height, f.samples.data(), lut.p, low_percent,
                                     high_percent, offset, &wb.red, &wb.green, &wb.blue,
                                     nolcnv_threads_run, pool);
  } else
  {
    status = nolcnv_whitebalance(mode, f.width, f.height, f.samples.data(), lut.p, low_percent,
                                 high_percent, offset, &wb.red, &wb.green, &wb.blue);
  }
  if (status == CNV_ERR_WB)
    throw ToolError(kExitFailure, name + ": white balance: too few usable samples (the estimate "
                                         "needs at least 32 rows and 100 cells inside the "
                                         "LOW..HIGH band)");
  library_status(status, name, "white balance");
  if (wb.red <= 0 || wb.green <= 0 || wb.blue <= 0)
    throw ToolError(kExitFailure, name + ": white balance: the estimate gave no usable factors");
  return wb;
}

std::array<int, 3> white_points_for(const WhiteBalance& wb, int black, int white) {
  const int factor[3] = {wb.red, wb.green, wb.blue};
  const int least = std::min({factor[0], factor[1], factor[2]});
  std::array<int, 3> out{};
  for (int c = 0; c < 3; ++c) {
    long long span = static_cast<long long>(white - black) * least / factor[c];
    out[c] = black + static_cast<int>(std::max(span, 1LL));
  }
  return out;
}

}  // namespace nolcnv_tools
