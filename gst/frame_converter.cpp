#include "frame_converter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace nolcnv_gst {

namespace {

// The library wants creation, deletion, settings and palette loading
// serialised, and its sRGB switch is one flag for the whole process: every
// element of the process takes this lock around them.
std::mutex& library_lock() {
  static std::mutex m;
  return m;
}

struct SrgbSwitch {
  uint8_t saved;
  explicit SrgbSwitch(bool on) : saved(bDosRGBGamma) { bDosRGBGamma = on ? 1 : 0; }
  ~SrgbSwitch() { bDosRGBGamma = saved; }
  SrgbSwitch(const SrgbSwitch&) = delete;
  SrgbSwitch& operator=(const SrgbSwitch&) = delete;
};

// The library's row layouts: 8-bit and 24-bit rows of grey and pseudo-colour
// images padded to 4 bytes, everything else tight.
constexpr std::size_t round_up_4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

std::size_t library_stride(Mode mode, OutFormat f, int width) {
  const std::size_t row = bytes_per_pixel(f) * static_cast<std::size_t>(width);
  if (mode == Mode::colour || mode == Mode::colour_block || f == OutFormat::bgrx) return row;
  return round_up_4(row);
}

int orientation(const Settings& s) {
  return (s.flip ? CNV_FLIP : CNV_NORMAL) | (s.mirror ? CNV_MIRROR : 0);
}

std::string status_text(int status) {
  switch (status) {
    case CNV_ERR_ARG:
      return "the library refused the arguments";
    case CNV_ERR_NOMEM:
      return "out of memory";
    case CNV_ERR_RUNNER:
      return "the thread pool could not run the conversion";
    default:
      break;
  }
  return "library status " + std::to_string(status);
}

// Copies `rows` rows of `row_bytes` from a tight image into `out`, flipped
// and mirrored as asked (the colour conversions have no orientation of
// their own).
void copy_oriented(const uint8_t* src, std::size_t src_stride, std::size_t bpp, int width,
                   int height, bool flip, bool mirror, const Image& out) {
  const std::size_t row_bytes = bpp * static_cast<std::size_t>(width);
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<std::size_t>(flip ? height - 1 - y : y) * src_stride;
    uint8_t* d = out.data + static_cast<std::size_t>(y) * out.stride;
    if (!mirror) {
      std::memcpy(d, s, row_bytes);
      continue;
    }
    for (int x = 0; x < width; ++x)
      std::memcpy(d + static_cast<std::size_t>(width - 1 - x) * bpp,
                  s + static_cast<std::size_t>(x) * bpp, bpp);
  }
}

}  // namespace

std::size_t bytes_per_pixel(OutFormat f) {
  switch (f) {
    case OutFormat::gray8:
      return 1;
    case OutFormat::bgr:
      return 3;
    case OutFormat::bgrx:
      break;
  }
  return 4;
}

bool plane_fits(uint64_t offset, int64_t stride, int64_t rows, int64_t row_bytes, uint64_t size) {
  if (stride < row_bytes || row_bytes < 0 || rows < 0 || offset > size) return false;
  if (rows == 0) return true;
  // A stride is a gint and a height an int: the product stays below 2^62.
  if (rows > INT32_MAX || stride > INT32_MAX) return false;
  return static_cast<uint64_t>((rows - 1) * stride + row_bytes) <= size - offset;
}

namespace {

const char* palette_format_name(int format) {
  switch (format) {
    case CNV_PALETTE_BINARY_RGB:
      return "binary-rgb";
    case CNV_PALETTE_BINARY_PLANES:
      return "binary-planes";
    case CNV_PALETTE_TEXT_RGB:
      return "text-rgb";
    case CNV_PALETTE_TEXT_PLANES:
      return "text-planes";
    default:
      break;
  }
  return "unknown";
}

// Why the loader could not read a file, from what stat says of it.
std::string unreadable_file(const std::string& path, int format) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::string("cannot be read: ") + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "cannot be read: it is not a regular file";
  const auto size = static_cast<unsigned long long>(st.st_size);
  const std::string bytes = std::to_string(size) + " bytes";
  if (size > CNV_PALETTE_MAX_FILE_SIZE)
    return "cannot be read: " + bytes + " is more than a palette file may hold";
  const bool binary = format == CNV_PALETTE_BINARY_RGB || format == CNV_PALETTE_BINARY_PLANES;
  if (binary && size < CNV_PALETTE_VALUES)
    return "is shorter than a palette (" + bytes + " of " + std::to_string(CNV_PALETTE_VALUES) +
           ")";
  return "cannot be read (" + bytes + ")";
}

}  // namespace

std::shared_ptr<const Palette> load_palette(const std::string& path, int format,
                                            std::string& error) {
  auto palette = std::make_shared<Palette>();
  int status = CNV_ERR_NOMEM;
  {
    std::lock_guard<std::mutex> lock(library_lock());
    // A record for the loader to fill; its one-bit table costs nothing.
    if (cnv_pseudolut* record = create_pseudolut(1, 0, kGreyIndex, 0)) {
      status = nolcnv_load_pseudo_lut_(record, format, path.c_str());
      if (status == CNV_OK) {
        std::memcpy(palette->red.data(), record->red, 256);
        std::memcpy(palette->green.data(), record->green, 256);
        std::memcpy(palette->blue.data(), record->blue, 256);
      }
      del_pseudolut(record);
    }
  }
  if (status == CNV_OK) return palette;
  const std::string why = status == CNV_ERR_FILE  ? unreadable_file(path, format)
                          : status == CNV_ERR_ARG ? "is not a palette of that format"
                                                  : "could not be loaded (out of memory)";
  error = "palette file '" + path + "' " + why + " (palette-format " +
          palette_format_name(format) + ")";
  return nullptr;
}

bool mode_writes(Mode mode, OutFormat format) {
  switch (mode) {
    case Mode::grey:
      return true;
    case Mode::pseudo:
      return format != OutFormat::gray8;
    case Mode::colour:
      return format == OutFormat::bgr;
    case Mode::colour_block:
      break;
  }
  return format == OutFormat::bgrx;
}

const char* mode_name(Mode mode) {
  switch (mode) {
    case Mode::grey:
      return "grey";
    case Mode::pseudo:
      return "pseudo";
    case Mode::colour:
      return "colour";
    case Mode::colour_block:
      break;
  }
  return "colour-block";
}

// The colour call puts red of phase 0 top-left, 1 top-right, 2 bottom-right
// and 3 bottom-left; the white balance counts 2 and 3 the other way round.
int colour_phase(Pattern p) {
  switch (p) {
    case Pattern::rggb:
      return 0;
    case Pattern::grbg:
      return 1;
    case Pattern::bggr:
      return 2;
    case Pattern::gbrg:
      return 3;
    case Pattern::none:
      break;
  }
  return -1;
}

int white_balance_phase(Pattern p) {
  switch (p) {
    case Pattern::rggb:
      return 0;
    case Pattern::grbg:
      return 1;
    case Pattern::gbrg:
      return 2;
    case Pattern::bggr:
      return 3;
    case Pattern::none:
      break;
  }
  return -1;
}

int hq_pattern(Pattern p) {
  switch (p) {
    case Pattern::rggb:
      return CNV_BAYER_RGGB;
    case Pattern::grbg:
      return CNV_BAYER_GRBG;
    case Pattern::gbrg:
      return CNV_BAYER_GBRG;
    case Pattern::bggr:
      return CNV_BAYER_BGGR;
    case Pattern::none:
      break;
  }
  return -1;
}

FrameConverter::FrameConverter() {
  std::lock_guard<std::mutex> lock(library_lock());
  grey_ = create_bwlut(kFullBits, 0, kGreyIndex, 0);
  pseudo_ = create_pseudolut(kFullBits, 0, kGreyIndex, 0);
  colour_ = create_colorlut(kFullBits, 0, kGreyIndex, 0);
}

FrameConverter::~FrameConverter() {
  nolcnv_threads_destroy(pool_);
  std::lock_guard<std::mutex> lock(library_lock());
  del_bwlut(grey_);
  del_pseudolut(pseudo_);
  del_colorlut(colour_);
  del_colorlut(estimate_);
}

void FrameConverter::reset() {
  levels_.reset();
  gains_ = Gains{};
  wb_any_ = false;
}

bool FrameConverter::prepare_palette(const Settings& s, std::string& error) {
  if (!s.palette_error.empty()) {
    error = s.palette_error;
    return false;
  }
  if (s.palette == palette_) return true;
  // Only this thread converts through pseudo_: its tables are ours to write.
  if (s.palette) {
    std::memcpy(pseudo_->red, s.palette->red.data(), 256);
    std::memcpy(pseudo_->green, s.palette->green.data(), 256);
    std::memcpy(pseudo_->blue, s.palette->blue.data(), 256);
  } else {
    // The built-in palette, as a record created now would copy it.
    std::lock_guard<std::mutex> lock(library_lock());
    std::memcpy(pseudo_->red, prlut, 256);
    std::memcpy(pseudo_->green, pglut, 256);
    std::memcpy(pseudo_->blue, pblut, 256);
  }
  palette_ = s.palette;
  return true;
}

void FrameConverter::prepare_pool(unsigned threads) {
  if (pool_ && threads == pool_threads_) return;
  if (!pool_ && threads == pool_threads_) return;
  nolcnv_threads_destroy(pool_);
  pool_ = nullptr;
  pool_threads_ = threads;
  if (threads == 1) return;
  // A pool that cannot be had converts on the streaming thread.
  pool_ = nolcnv_threads_create(threads);
}

void FrameConverter::set_tone(Mode mode, const Tone& t) {
  Tone* applied = mode == Mode::grey ? &grey_tone_ : mode == Mode::pseudo ? &pseudo_tone_
                                                                          : &colour_tone_;
  if (*applied == t) return;
  const int tone_mode = t.invert ? CNV_MODE_INVERT : 0;
  std::lock_guard<std::mutex> lock(library_lock());
  SrgbSwitch srgb(t.srgb);
  if (mode == Mode::grey) {
    nolcnv_convert_set_ex(grey_, t.black, t.white, tone_mode, t.gamma);
  } else if (mode == Mode::pseudo) {
    nolcnv_convert_set_ex(&pseudo_->lut, t.black, t.white, tone_mode, t.gamma);
  } else {
    nolcnv_convert_set_col_ex(colour_, t.black, t.black, t.black, t.channel_white[0],
                              t.channel_white[1], t.channel_white[2], tone_mode, t.gamma, 100.0);
  }
  *applied = t;
}

// The estimate sees the samples less the black point in use, as the
// converter's does: a lifted black would otherwise pull every ratio toward 1.
void FrameConverter::estimate_white_balance(const Settings& s, int bits, int black,
                                            const Frame& in, std::string& warning) {
  const bool due = s.white_balance == WhiteBalance::continuous ||
                   (s.white_balance == WhiteBalance::once && (!wb_any_ || wb_done_ != s.wb_request));
  if (!due) return;
  wb_any_ = true;
  wb_done_ = s.wb_request;
  if (!estimate_ || estimate_bits_ != bits) {
    std::lock_guard<std::mutex> lock(library_lock());
    del_colorlut(estimate_);
    estimate_ = create_colorlut(bits, 0, kGreyIndex, 0);
    estimate_bits_ = bits;
  }
  if (!estimate_) {
    warning = "white balance skipped: out of memory";
    return;
  }
  int16_t r = 0, g = 0, b = 0;
  const uint32_t mode = CNV_COLOR_MODE(0, white_balance_phase(s.pattern));
  const int status = library_calls::white_balance(mode, in.width, in.height,
                                                  reinterpret_cast<const uint16_t*>(in.data),
                                                  estimate_, s.wb_low, s.wb_high, black, &r,
                                                  &g, &b, runner());
  if (status != CNV_OK || r <= 0 || g <= 0 || b <= 0) {
    warning = status == CNV_ERR_WB
                  ? "white balance kept its previous gains: too few usable cells (it needs 32 "
                    "rows and 100 cells between white-balance-low and white-balance-high)"
                  : "white balance kept its previous gains: " + status_text(status);
    return;
  }
  gains_ = Gains{r, g, b};
}

const uint16_t* FrameConverter::tight_samples(const Frame& in) {
  const std::size_t row = 2 * static_cast<std::size_t>(in.width);
  if (in.stride == row && reinterpret_cast<uintptr_t>(in.data) % alignof(uint16_t) == 0)
    return reinterpret_cast<const uint16_t*>(in.data);
  // Padded rows (odd widths in GStreamer's layout) or a misaligned buffer.
  tight_.resize(static_cast<std::size_t>(in.width) * static_cast<std::size_t>(in.height));
  for (int y = 0; y < in.height; ++y)
    std::memcpy(tight_.data() + static_cast<std::size_t>(y) * in.width,
                in.data + static_cast<std::size_t>(y) * in.stride, row);
  return tight_.data();
}

library_calls::Runner FrameConverter::runner() const {
  return library_calls::Runner{pool_ ? nolcnv_threads_run : nullptr, pool_};
}

bool FrameConverter::convert_colour(const Settings& s, const uint16_t* samples, int width,
                                    int height, const Image& out, std::string& error) {
  const bool block = s.mode == Mode::colour_block;
  const std::size_t bpp = block ? 4 : 3;
  const std::size_t tight = bpp * static_cast<std::size_t>(width);
  const bool direct = out.stride == tight && !s.flip && !s.mirror;
  uint8_t* dest = out.data;
  if (!direct) {
    scratch_.resize(tight * static_cast<std::size_t>(height));
    dest = scratch_.data();
  }
  const uint32_t format = block ? CNV_COLOR_32 : CNV_COLOR_24;
  const int status =
      s.method == Method::hq
          ? library_calls::colour_hq(CNV_COLOR_MODE(format, hq_pattern(s.pattern)), width, height,
                                     samples, dest, colour_, runner())
          : library_calls::colour(CNV_COLOR_MODE(format, colour_phase(s.pattern)), width, height,
                                  samples, dest, colour_, runner());
  if (status != CNV_OK) {
    error = std::string("colour conversion failed: ") + status_text(status);
    return false;
  }
  if (!direct) copy_oriented(dest, tight, bpp, width, height, s.flip, s.mirror, out);
  return true;
}

bool FrameConverter::convert(const Settings& s, int caps_bits, const Frame& in, const Image& out,
                             std::string& error, std::string& warning) {
  const int width = in.width, height = in.height;
  if (!mode_writes(s.mode, out.format)) {
    error = std::string("mode ") + mode_name(s.mode) + " does not write the negotiated format";
    return false;
  }
  const bool colour = s.mode == Mode::colour || s.mode == Mode::colour_block;
  if (colour) {
    if (s.pattern == Pattern::none) {
      error = std::string("mode ") + mode_name(s.mode) +
              " needs a Bayer pattern: set pattern to rggb, bggr, grbg or gbrg";
      return false;
    }
    // The bilinear interpolation needs two pairs of rows and columns.
    const int least = s.mode == Mode::colour && s.method == Method::bilinear ? 4 : 2;
    if (width % 2 || height % 2 || width < least || height < least) {
      error = std::string("mode ") + mode_name(s.mode) +
              " needs a Bayer frame of even width and height, at least " +
              std::to_string(least) + " x " + std::to_string(least) + "; got " +
              std::to_string(width) + " x " + std::to_string(height);
      return false;
    }
  }
  if (!prepare_palette(s, error)) return false;
  if (!grey_ || !pseudo_ || !colour_) {
    error = "out of memory for the lookup tables";
    return false;
  }
  prepare_pool(s.threads);

  const int bits = std::clamp(s.bits ? s.bits : caps_bits ? caps_bits : kFullBits, 1, kFullBits);
  const int top = (1 << bits) - 1;
  const uint16_t* samples = tight_samples(in);
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);

  Tone t;
  t.gamma = s.gamma;
  t.srgb = s.srgb;
  t.invert = s.invert;
  if (s.auto_levels) {
    levels_.update(samples, count, bits, s.auto_low, s.auto_high, s.auto_smoothing, t.black,
                   t.white);
  } else {
    // Points beyond the record's range are clamped to it; the error names
    // them as given and as used.
    t.white = s.white < 0 ? top : std::min(s.white, top);
    t.black = std::min(s.black, top);
    if (t.black >= t.white) {
      auto point = [&](const char* name, int given, int used) {
        std::string text = std::string(name) + " " + std::to_string(given);
        if (given != used)
          text += " (" + std::to_string(used) + " at " + std::to_string(bits) + " bits)";
        return text;
      };
      error = point("black point", s.black, t.black) + " is not below " +
              point("white point", s.white, t.white) + ": set black below white";
      return false;
    }
  }
  points_ = Points{t.black, t.white, bits};

  if (colour) {
    if (s.white_balance == WhiteBalance::off) {
      gains_ = Gains{};
      wb_any_ = false;
    } else {
      Frame tight{reinterpret_cast<const uint8_t*>(samples), 2 * static_cast<std::size_t>(width),
                  width, height};
      estimate_white_balance(s, bits, t.black, tight, warning);
    }
    // The weakest channel keeps the white point; the others reach full
    // scale sooner, by their gain.
    const int factor[3] = {gains_.red, gains_.green, gains_.blue};
    const int least = std::min({factor[0], factor[1], factor[2]});
    for (int c = 0; c < 3; ++c) {
      const long long span = static_cast<long long>(t.white - t.black) * least / factor[c];
      t.channel_white[c] = t.black + static_cast<int>(std::max(span, 1LL));
    }
    set_tone(s.mode, t);
    return convert_colour(s, samples, width, height, out, error);
  }

  set_tone(s.mode, t);
  const std::size_t natural = library_stride(s.mode, out.format, width);
  const bool direct = out.stride == natural;
  uint8_t* dest = out.data;
  if (!direct) {
    scratch_.resize(natural * static_cast<std::size_t>(height));
    dest = scratch_.data();
  }
  const int orient = orientation(s);
  int status = CNV_OK;
  if (s.mode == Mode::pseudo) {
    const int depth = out.format == OutFormat::bgrx ? CNV_PSEUDO_32 : CNV_PSEUDO_24;
    status = library_calls::pseudo(depth | orient, width, height, samples, dest, pseudo_, runner());
  } else {
    status = library_calls::grey(out.format, orient, width, height, samples, dest, grey_, runner());
  }
  if (status != CNV_OK) {
    error = std::string("conversion failed: ") + status_text(status);
    return false;
  }
  if (!direct) copy_oriented(dest, natural, bytes_per_pixel(out.format), width, height, false,
                             false, out);
  return true;
}

}  // namespace nolcnv_gst
