/*
 * Turns a raw frame into a grey, pseudo-colour or demosaiced colour image: a library lookup table
 * is built from the tone options, a padded image is allocated, and the library fills it. Unpacked
 * 16-bit samples go through one library call per kind of output, while views in a camera pixel
 * format go through the single frame entry; both paths share the table builders and the image
 * layout. Failures are thrown with the input's name, and tables are freed on the way out. The tone
 * itself can be derived here too: black and white points from a histogram, and white balance
 * factors that become the per-channel white points the colour table accepts.
 */
#include "render.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "nolcnv.h"
#include "tool_error.h"

namespace nolcnv_tools {
namespace {

// One row per mode; names, parsing and depth are all read from this table, so a new mode needs a
// row here as well as a case in render().
struct ModeInfo {
  Mode mode;
  const char* name;
  int depth;
};
constexpr ModeInfo kModes[] = {
    {Mode::grey8, "grey8", 8},        {Mode::grey24, "grey24", 24},
    {Mode::grey32, "grey32", 32},     {Mode::pseudo24, "pseudo24", 24},
    {Mode::pseudo32, "pseudo32", 32}, {Mode::colour24, "colour24", 24},
    {Mode::colour32, "colour32", 32},
};

// Each layout's numbers in the two colour calls, which count them
// differently.
struct BayerLayout {
  const char* name;
  int phase;         // nolcnv_conv_buf_12tocol
  uint32_t pattern;  // nolcnv_conv_buf_12tocol_hq
};
// Phases 0 to 3 are also the digits parse_phase accepts. The first row is the fallback for a phase
// that matches none.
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

const BayerLayout& layout(int phase) {
  for (const auto& l : kLayouts)
    if (l.phase == phase) return l;
  return kLayouts[0];
}

const ModeInfo& info(Mode mode) {
  for (const auto& m : kModes)
    if (m.mode == mode) return m;
  // A mode without a row is treated as grey8, so a forgotten row shows up as a wrong name and
  // depth, not as an error.
  return kModes[0];
}

// Every mode's rows as the library writes them: whole 32-bit words, or 8-
// and 24-bit pixels padded to a multiple of 4 bytes.
size_t image_stride(Mode mode, int width) {
  // For a width of 5, grey8 takes 5 bytes padded to 8, grey24 takes 15 padded to 16, and grey32
  // takes 20, which needs no padding.
  return padded_row(static_cast<size_t>(width) * static_cast<size_t>(info(mode).depth / 8));
}

// A zeroed image of the mode's depth and rows.
Image blank_image(int width, int height, Mode mode, bool bottom_up) {
  Image im;
  im.width = width;
  im.height = height;
  im.depth = info(mode).depth;
  im.bottom_up = bottom_up;
  im.stride = image_stride(mode, width);
  im.data.assign(im.stride * static_cast<size_t>(height), 0);
  return im;
}

// bDosRGBGamma is process-wide; set it only while our tables are computed.
struct SrgbSwitch {
  // The value found on entry is put back by the destructor, on an exception too. As the variable
  // is shared by the whole process, tables must be built by one thread at a time.
  uint8_t saved;
  explicit SrgbSwitch(bool on) : saved(bDosRGBGamma) { bDosRGBGamma = on ? 1 : 0; }
  ~SrgbSwitch() { bDosRGBGamma = saved; }
};

// Owns one library table and frees it with the matching delete function. The constructor turns a
// null from a table builder into an exception, so p is never null afterwards and Delete is not
// called on null. Copying is barred because two owners would free the same table.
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
    throw ToolError(
        kExitFailure, name + ": the library refused the " + std::string(what) + " (status 0x" +
                          [&] {
                            char b[16];
                            std::snprintf(b, sizeof b, "%08X", static_cast<unsigned>(status));
                            return std::string(b);
                          }() +
                          ")");
}

// Only the inversion travels in the mode word; the sRGB choice goes through the process-wide
// switch instead.
int tone_mode(const Tone& t) { return t.invert ? CNV_MODE_INVERT : 0; }

// Grey and pseudo-colour images are converted with the flip bit toggled
// and stored bottom-up: the library's flipped layout is exactly a bottom-up
// DIB, so the picture needs no copy for BMP and displays as asked.
int32_t stored_orientation(const RenderOptions& o) {
  // The flip bit is set when no flip was asked for and left out when one was; the mirror bit is
  // passed on as asked.
  return (o.flip ? CNV_NORMAL : CNV_FLIP) | (o.mirror ? CNV_MIRROR : 0);
}

// Returns null when the table cannot be created, leaving the throw to the Record that takes the
// result. The switch is declared before the tables are computed and lasts until the return, so the
// computation sees the requested curve.
cnv_bwlut* grey_lut(const Tone& t, int bits) {
  cnv_bwlut* lut = nolcnv_create_bwlut(bits, 0, 255);
  if (!lut) return nullptr;
  SrgbSwitch srgb(t.srgb);
  nolcnv_convert_set_ex(lut, t.black, t.white, tone_mode(t), t.gamma);
  return lut;
}

Image grey(const Frame& f, const RenderOptions& o, const std::string& name) {
  Record<cnv_bwlut, nolcnv_delete_bwlut> lut(grey_lut(o.tone, o.tone.bits));
  Image im = blank_image(f.width, f.height, o.mode, true);
  int32_t orient = stored_orientation(o);
  // 32-bit rows are whole words: the library writes them straight into the
  // image, whose buffer is aligned for any word.
  int status = CNV_OK;
  const uint16_t* frame = f.samples.data();
  // With a pool, the parallel variants get nolcnv_threads_run as the function that spreads the
  // work and the pool as its argument; without one, the plain calls do the same job on the calling
  // thread.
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

// Combines the tone curve, held in the nested table, with the 256 palette colours. Returns null on
// failure, as grey_lut does.
cnv_pseudolut* pseudo_lut(const RenderOptions& o, int bits) {
  const Tone& t = o.tone;
  cnv_pseudolut* lut = nolcnv_create_pseudolut(bits, 0, 255);
  if (!lut) return nullptr;
  {
    // The inner block restores the sRGB switch as soon as the curve is computed, before the
    // palette is copied.
    SrgbSwitch srgb(t.srgb);
    nolcnv_convert_set_ex(&lut->lut, t.black, t.white, tone_mode(t), t.gamma);
  }
  // Without a palette, the colours stay as the library created them.
  if (o.palette) {
    std::memcpy(lut->red, o.palette->red.data(), o.palette->red.size());
    std::memcpy(lut->green, o.palette->green.data(), o.palette->green.size());
    std::memcpy(lut->blue, o.palette->blue.data(), o.palette->blue.size());
  }
  return lut;
}

Image pseudo(const Frame& f, const RenderOptions& o, const std::string& name) {
  Record<cnv_pseudolut, nolcnv_delete_pseudolut_> lut(pseudo_lut(o, o.tone.bits));
  Image im = blank_image(f.width, f.height, o.mode, true);
  // One word carries both the output depth and the orientation, so the same call serves pseudo24
  // and pseudo32.
  int32_t mode = (im.depth == 32 ? CNV_PSEUDO_32 : CNV_PSEUDO_24) | stored_orientation(o);
  if (o.pool) {
    library_status(
        nolcnv_conv_buf_12topseudo_par(mode, f.width, f.height, f.samples.data(), im.data.data(),
                                       lut.p, nolcnv_threads_run, o.pool),
        name, "pseudo-colour conversion");
    return im;
  }
  library_status(
      nolcnv_conv_buf_12topseudo(mode, f.width, f.height, f.samples.data(), im.data.data(), lut.p),
      name, "pseudo-colour conversion");
  return im;
}

// The bilinear 24-bit kernel needs two pairs of rows and columns; the
// others, one.
void check_colour_size(int width, int height, const RenderOptions& o, const std::string& name) {
  const bool hq = o.demosaic == Demosaic::hq;
  // A 6 x 2 frame passes for colour32 and for either depth with hq, but not for bilinear colour24,
  // which needs 4 each way. Odd sizes fail in every case, because the Bayer pattern repeats every
  // two pixels.
  const int least = o.mode == Mode::colour24 && !hq ? 4 : 2;
  if (width % 2 || height % 2 || width < least || height < least) {
    throw input_error(name,
                      std::string("mode ") + info(o.mode).name + (hq ? " with --demosaic hq" : "") +
                          " needs an even width and height of at least " + std::to_string(least) +
                          ", got " + std::to_string(width) + " x " + std::to_string(height));
  }
}

// All three channels share one black point. Each has its own white point when channel_white is
// set, as white balance requires; otherwise all three use the tone's white.
cnv_colorlut* colour_lut(const RenderOptions& o, int bits) {
  const Tone& t = o.tone;
  cnv_colorlut* lut = nolcnv_create_colorlut(bits, 0, 255);
  if (!lut) return nullptr;
  std::array<int, 3> white =
      o.channel_white.value_or(std::array<int, 3>{t.white, t.white, t.white});
  SrgbSwitch srgb(t.srgb);
  nolcnv_convert_set_col_ex(lut, t.black, t.black, t.black, white[0], white[1], white[2],
                            tone_mode(t), t.gamma, 100.0);
  return lut;
}

// Rows of `row` bytes written from the start of the image's buffer move out
// to their padded places, last row first (a row's place never lies before
// its source); a mirror reverses each row's pixels.
void spread_rows(Image& im, size_t row, bool mirror) {
  const size_t w = static_cast<size_t>(im.width), bpp = static_cast<size_t>(im.depth / 8);
  const size_t pixels = bpp * w;
  // A 24-bit image 5 pixels wide has 15-byte rows and a stride of 16: row 2 moves from byte 30 to
  // 32, then row 1 from 15 to 16. Going upwards, row 1 would fill bytes 16 to 30 and overwrite the
  // start of row 2 before it had moved.
  for (size_t y = static_cast<size_t>(im.height); y-- > 0;) {
    uint8_t* dst = im.data.data() + y * im.stride;
    if (im.stride != row) {
      // The source and destination of a row can overlap, as with 15 and 16 above, so memcpy would
      // not do.
      std::memmove(dst, im.data.data() + y * row, pixels);
      // The padding may still hold pixels of the rows that were packed there, so it is cleared
      // again although the image started zeroed.
      std::memset(dst + pixels, 0, im.stride - pixels);
    }
    if (!mirror) continue;
    // w - 1 would wrap for an empty row; check_colour_size has already refused widths below 2. px
    // has room for the largest pixel, 4 bytes.
    for (size_t l = 0, r = w - 1; l < r; ++l, --r) {
      uint8_t px[4];
      std::memcpy(px, dst + l * bpp, bpp);
      std::memcpy(dst + l * bpp, dst + r * bpp, bpp);
      std::memcpy(dst + r * bpp, px, bpp);
    }
  }
}

// The colour image keeps the frame's orientation, top row first. A flip is
// a bottom-up DIB of the same rows; a mirror is done here, while the 24-bit
// rows are copied to their 4-byte padded stride.
Image colour(const Frame& f, const RenderOptions& o, const std::string& name) {
  const bool c24 = o.mode == Mode::colour24;
  const bool hq = o.demosaic == Demosaic::hq;
  check_colour_size(f.width, f.height, o, name);
  Record<cnv_colorlut, nolcnv_delete_colorlut> lut(colour_lut(o, o.tone.bits));
  // One buffer: the library writes unpadded rows into its start.
  Image im = blank_image(f.width, f.height, o.mode, o.flip);
  const uint32_t format = c24 ? CNV_COLOR_24 : CNV_COLOR_32;
  const uint16_t* frame = f.samples.data();
  int status;
  if (hq) {
    // The hq call takes the layout as a CNV_BAYER pattern and the bilinear call as a phase, so the
    // two mode words are not interchangeable.
    const uint32_t mode = CNV_COLOR_MODE(format, hq_pattern(o.phase));
    status =
        o.pool ? nolcnv_conv_buf_12tocol_hq_par(mode, f.width, f.height, frame, im.data.data(),
                                                lut.p, nolcnv_threads_run, o.pool)
               : nolcnv_conv_buf_12tocol_hq(mode, f.width, f.height, frame, im.data.data(), lut.p);
  } else {
    const uint32_t mode = CNV_COLOR_MODE(format, o.phase);
    status = o.pool
                 ? nolcnv_conv_buf_12tocol_par(mode, f.width, f.height, frame, im.data.data(),
                                               lut.p, nolcnv_threads_run, o.pool)
                 : nolcnv_conv_buf_12tocol(mode, f.width, f.height, frame, im.data.data(), lut.p);
  }
  library_status(status, name, "colour conversion");
  // The library's packed rows are 3 or 4 bytes per pixel. At 32 bits that already equals the
  // stride, so only a mirror leaves any work to do.
  spread_rows(im, (c24 ? 3 : 4) * static_cast<size_t>(f.width), o.mirror);
  return im;
}

// The library's record of a view as the frame entry takes it, after
// checking that the frame lies in the bytes the view holds.
cnv_frame entry_frame(const FrameView& v, const std::string& name) {
  // The record borrows the view's data without copying it, so the view must outlive the
  // conversion.
  const cnv_frame frame{v.data, v.width, v.height, v.stride, v.pixel_format, 0};
  uint64_t bytes = 0;
  // The library works out the size from the description first, so a description it rejects is
  // reported before sizes are compared. A view holding more bytes than the frame takes is
  // accepted.
  library_status(nolcnv_frame_bytes(&frame, &bytes), name, "frame");
  if (bytes > v.size)
    throw input_error(name, "holds " + std::to_string(v.size) + " bytes, a " +
                                std::to_string(v.width) + " x " + std::to_string(v.height) + " " +
                                pixel_format_text(v.pixel_format) + " frame takes " +
                                std::to_string(bytes));
  return frame;
}

// The one route into the frame entry for every kind of output. The lut is untyped, so the caller
// must pass the table kind that suits the conversion: grey, pseudo-colour or colour. Without a
// pool the runner is null too.
void convert_entry(uint32_t conversion, const FrameView& v, const void* lut, Image& im,
                   int64_t stride, const RenderOptions& o, const std::string& name,
                   const char* what) {
  const cnv_frame frame = entry_frame(v, name);
  const cnv_image image{im.data.data(), stride};
  library_status(nolcnv_convert_frame(conversion, &frame, lut, &image,
                                      o.pool ? nolcnv_threads_run : nullptr, o.pool),
                 name, what);
}

int depth_of(const FrameView& v) {
  // A format the library does not know counts as 16 bits deep.
  return pixel_format_facts(v.pixel_format).value_or(FormatFacts{16, -1}).depth;
}

// Grey and pseudo-colour images as render() lays them out, the flip bit
// toggled (see stored_orientation); colour ones with their rows written at
// the image's stride.
Image sent_image(const FrameView& f, const RenderOptions& o, const std::string& name) {
  const Tone& t = o.tone;
  // The table must cover the format's depth: a tone of 10 bits on a 12-bit format gets a 12-bit
  // table, while a tone of 14 bits keeps 14.
  const int bits = std::max(t.bits, depth_of(f));
  const uint32_t orient = static_cast<uint32_t>(stored_orientation(o));
  if (is_colour(o.mode)) {
    // The Bayer layout comes with the pixel format here, so the phase in the options is not read
    // on this path; a negative pattern means there is no layout to demosaic.
    if (pixel_format_facts(f.pixel_format).value_or(FormatFacts{}).pattern < 0)
      throw input_error(name, pixel_format_text(f.pixel_format) + " is a monochrome format: mode " +
                                  info(o.mode).name + " needs a Bayer format");
    const bool c24 = o.mode == Mode::colour24, hq = o.demosaic == Demosaic::hq;
    check_colour_size(f.width, f.height, o, name);
    Record<cnv_colorlut, nolcnv_delete_colorlut> lut(colour_lut(o, bits));
    Image im = blank_image(f.width, f.height, o.mode, o.flip);
    const uint32_t conversion =
        hq ? (c24 ? CNV_TO_HQ24 : CNV_TO_HQ32) : (c24 ? CNV_TO_COLOUR24 : CNV_TO_COLOUR32);
    convert_entry(conversion, f, lut.p, im, static_cast<int64_t>(im.stride), o, name,
                  "colour conversion");
    // The rows are already at their padded places, so passing the stride as the row length moves
    // nothing and leaves only the mirror.
    spread_rows(im, im.stride, o.mirror);
    return im;
  }
  Image im = blank_image(f.width, f.height, o.mode, true);
  if (o.mode == Mode::pseudo24 || o.mode == Mode::pseudo32) {
    Record<cnv_pseudolut, nolcnv_delete_pseudolut_> lut(pseudo_lut(o, bits));
    convert_entry((im.depth == 32 ? CNV_TO_PSEUDO32 : CNV_TO_PSEUDO24) | orient, f, lut.p, im, 0, o,
                  name, "pseudo-colour conversion");
    return im;
  }
  Record<cnv_bwlut, nolcnv_delete_bwlut> lut(grey_lut(t, bits));
  const uint32_t to = im.depth == 8 ? CNV_TO_GREY8 : im.depth == 24 ? CNV_TO_GREY24 : CNV_TO_GREY32;
  convert_entry(to | orient, f, lut.p, im, 0, o, name, "grey conversion");
  return im;
}

}  // namespace

const char* mode_name(Mode mode) { return info(mode).name; }

// The match is exact, case included; an unknown name gives an empty result for the caller to
// report.
std::optional<Mode> parse_mode(const std::string& name) {
  for (const auto& m : kModes)
    if (name == m.name) return m.mode;
  return std::nullopt;
}

bool is_colour(Mode mode) { return mode == Mode::colour24 || mode == Mode::colour32; }

int mode_depth(Mode mode) { return info(mode).depth; }

// The size blank_image allocates for the same arguments, multiplied in 64 bits so that a large
// image does not wrap where size_t is narrower.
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

// Accepts a digit or a layout name in any case: "1" and "grbg" both give 1, while "4" gives an
// empty result.
std::optional<int> parse_phase(const std::string& text) {
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '3') return text[0] - '0';
  for (const auto& l : kLayouts)
    if (strcasecmp(text.c_str(), l.name) == 0) return l.phase;
  return std::nullopt;
}

const char* phase_name(int phase) { return layout(phase).name; }

// Leads from the hq pattern number back to the phase the 16-bit calls use. A pattern outside the
// table gives 0.
int phase_of_pattern(int pattern) {
  for (const auto& l : kLayouts)
    if (static_cast<int>(l.pattern) == pattern) return l.phase;
  return 0;
}

// The phase seen by a crop that starts at (x, y); only whether each offset is odd matters. From
// RGGB, an odd x swaps the sites within each row and gives GRBG (1), an odd y swaps the rows and
// gives GBRG (3), and both together give BGGR (2).
int phase_at(int phase, int x, int y) {
  std::string name = layout(phase).name;  // row 0's two sites, then row 1's
  if (x % 2) {
    std::swap(name[0], name[1]);
    std::swap(name[2], name[3]);
  }
  if (y % 2) name = name.substr(2) + name.substr(0, 2);
  return parse_phase(name).value_or(0);
}

std::string pixel_format_text(uint32_t pixel_format) {
  // A format without a name in the library is shown as its code in eight hex digits, so messages
  // have something to print either way.
  if (const char* name = nolcnv_pixel_format_name(pixel_format)) return name;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(pixel_format));
  return code;
}

std::optional<FormatFacts> pixel_format_facts(uint32_t pixel_format) {
  FormatFacts f;
  // Callers read a negative pattern as a format without Bayer layout, so that is the starting
  // value. An empty result means the library does not know the format.
  int32_t depth = 0, pattern = -1;
  if (nolcnv_pixel_format_info(pixel_format, &depth, &pattern) != CNV_OK) return std::nullopt;
  f.depth = depth;
  f.pattern = pattern;
  return f;
}

namespace {

// Walks the histogram once, taking black and white from the samples at two ranks, so that a few
// extreme pixels do not set the tone. The counts must add up to n. With no samples, black and
// white keep the values the caller gave them.
void points_of(const uint64_t* histogram, size_t levels, uint64_t n, int& black, int& white) {
  if (n == 0) return;
  // Ranks count from 0. For 10000 samples they are 9 and 9990, so nine samples may lie beyond each
  // point; up to 1000 samples they are the first and the last, which gives the plain minimum and
  // maximum.
  const uint64_t low_rank = (n - 1) / 1000;     // 0.1 %
  const uint64_t high_rank = n - 1 - low_rank;  // 99.9 %
  uint64_t seen = 0;
  bool have_black = false;
  for (size_t v = 0; v < levels; ++v) {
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
    // A frame flat at level 100 gives 99 and 100. One flat at 0 has no level below it, so white
    // moves up instead and the result is 0 and 1.
    if (black > 0) {
      black -= 1;
    } else {
      white = black + 1;
    }
  }
}

}  // namespace

void auto_points(const Frame& frame, int bits, int& black, int& white) {
  // One counter per level. Each sample is used directly as an index, so all of them must be below
  // 1 << bits.
  std::vector<uint64_t> histogram(size_t{1} << bits, 0);
  for (uint16_t s : frame.samples) ++histogram[s];
  points_of(histogram.data(), histogram.size(), frame.samples.size(), black, white);
}

void auto_points(const Histogram& h, int bits, int& black, int& white) {
  const size_t levels = size_t{1} << bits;
  if (h.count.size() <= levels) {
    points_of(h.count.data(), h.count.size(), h.total, black, white);
    return;
  }
  std::vector<uint64_t> clamped(h.count.begin(),
                                h.count.begin() + static_cast<std::ptrdiff_t>(levels));
  // What lies above the top level is added to it, as if those samples had been clamped, so the
  // counts still match h.total. With 12 bits and a 16-bit histogram, levels 4096 and up count as
  // 4095.
  clamped.back() += h.above(static_cast<int>(levels - 1));
  points_of(clamped.data(), levels, h.total, black, white);
}

// The switch has no default, so a compiler that warns about unhandled enum values points here when
// a mode is added. Colour modes leave the switch, which gives the function a return on every path.
Image render(const Frame& frame, const RenderOptions& options, const std::string& name) {
  switch (options.mode) {
    case Mode::grey8:
    case Mode::grey24:
    case Mode::grey32: return grey(frame, options, name);
    case Mode::pseudo24:
    case Mode::pseudo32: return pseudo(frame, options, name);
    case Mode::colour24:
    case Mode::colour32: break;
  }
  return colour(frame, options, name);
}

Image render(const FrameView& frame, const RenderOptions& options, const std::string& name) {
  return sent_image(frame, options, name);
}

namespace {

WhiteBalance checked_balance(int status, const WhiteBalance& wb, const std::string& name) {
  // Too few usable samples depends on the picture and the chosen band, so it gets its own
  // explanation instead of a bare status code.
  if (status == CNV_ERR_WB)
    throw ToolError(kExitFailure, name +
                                      ": white balance: too few usable samples (the estimate "
                                      "needs at least 32 rows and 100 cells inside the "
                                      "LOW..HIGH band)");
  library_status(status, name, "white balance");
  // The factors later serve as divisors in white_points_for, so zero and negative ones must stop
  // here.
  if (wb.red <= 0 || wb.green <= 0 || wb.blue <= 0)
    throw ToolError(kExitFailure, name + ": white balance: the estimate gave no usable factors");
  return wb;
}

}  // namespace

// Estimates from unpacked samples, with the phase given by the caller. The table is used as
// created, without the tone options, so black, white and gamma settings do not affect the factors.
WhiteBalance estimate_white_balance(const Frame& f, int bits, int phase, int low_percent,
                                    int high_percent, int offset, const std::string& name,
                                    [[maybe_unused]] nolcnv_threads* pool) {
  Record<cnv_colorlut, nolcnv_delete_colorlut> lut(nolcnv_create_colorlut(bits, 0, 255));
  // The estimate numbers the two lower-row red sites the other way round.
  static constexpr int kEstimatePhase[] = {0, 1, 3, 2};
  WhiteBalance wb;
  // BGGR, phase 2, is passed as 3 and GBRG, phase 3, as 2. The mask keeps the index inside the
  // four entries.
  const uint32_t mode = CNV_COLOR_MODE(0, kEstimatePhase[phase & 3]);
  int status;
  if (pool) {
    status = nolcnv_whitebalance_par(mode, f.width, f.height, f.samples.data(), lut.p, low_percent,
                                     high_percent, offset, &wb.red, &wb.green, &wb.blue,
                                     nolcnv_threads_run, pool);
  } else {
    status = nolcnv_whitebalance(mode, f.width, f.height, f.samples.data(), lut.p, low_percent,
                                 high_percent, offset, &wb.red, &wb.green, &wb.blue);
  }
  return checked_balance(status, wb, name);
}

// Takes the Bayer layout from the view's pixel format, so no phase is passed. When fewer bits are
// asked for than the format holds, the whole frame is unpacked and handed to the overload above;
// otherwise the view is read in place.
WhiteBalance estimate_white_balance(const FrameView& f, int bits, int low_percent, int high_percent,
                                    int offset, const std::string& name, nolcnv_threads* pool) {
  const std::optional<FormatFacts> facts = pixel_format_facts(f.pixel_format);
  if (!facts || facts->pattern < 0)
    throw input_error(
        name, "white balance needs a Bayer format, not " + pixel_format_text(f.pixel_format));
  // The frame entry takes tables that cover the format's depth; fewer bits
  // mean other thresholds, which only the 16-bit call takes.
  if (bits < facts->depth)
    return estimate_white_balance(unpack_frame(f, 0, 0, f.width, f.height), bits,
                                  phase_of_pattern(facts->pattern), low_percent, high_percent,
                                  offset, name, pool);
  Record<cnv_colorlut, nolcnv_delete_colorlut> lut(nolcnv_create_colorlut(bits, 0, 255));
  const cnv_frame frame = entry_frame(f, name);
  WhiteBalance wb;
  const int status =
      nolcnv_whitebalance_frame(&frame, lut.p, low_percent, high_percent, offset, &wb.red,
                                &wb.green, &wb.blue, pool ? nolcnv_threads_run : nullptr, pool);
  return checked_balance(status, wb, name);
}

// Applies the balance by lowering white points instead of scaling samples: the channel with the
// smallest factor keeps the full span and the others reach white sooner. With black 64, white 1064
// and factors 200, 100 and 150, the spans are 500, 1000 and 666, so the white points are 564, 1064
// and 730. The factors must be above zero.
std::array<int, 3> white_points_for(const WhiteBalance& wb, int black, int white) {
  const int factor[3] = {wb.red, wb.green, wb.blue};
  const int least = std::min({factor[0], factor[1], factor[2]});
  std::array<int, 3> out{};
  for (int c = 0; c < 3; ++c) {
    // Multiplied as long long before dividing, so the product does not overflow an int and the
    // division loses only the fraction.
    long long span = static_cast<long long>(white - black) * least / factor[c];
    // A span that rounds down to 0 becomes 1, which keeps every channel's white above black.
    out[c] = black + static_cast<int>(std::max(span, 1LL));
  }
  return out;
}

}  // namespace nolcnv_tools
