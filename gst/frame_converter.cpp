/*
 * Turns one grey or Bayer camera frame into a grey, palette or colour image by way of lookup
 * tables. convert() drives the work: it checks the request, settles the mosaic and bit depth,
 * brings the palette and thread pool up to date, chooses the black and white points, retunes the
 * table for the mode and then runs the library conversion. Colour modes add a white-balance step
 * before the tuning and, when flipped or mirrored, a copy after the conversion. Tables, pool,
 * levels and gains persist between frames, so steady settings cost comparisons rather than
 * rebuilding. Creating, tuning and deleting tables happens under one process-wide lock, while the
 * conversions run outside it.
 */
#include "frame_converter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace nolcnv_gst {

namespace {

// The library wants creation, deletion, settings and palette loading
// serialised, and its sRGB switch is one flag for the whole process: every
// element of the process takes this lock around them.
std::mutex& library_lock() {
  // A function-local static is built on first use, and the language makes that thread-safe, so
  // elements may reach it from different threads without any set-up order.
  static std::mutex m;
  return m;
}

// Sets the process-wide sRGB flag for one scope and puts the old value back on every way out. It
// must live entirely inside the library lock: declare it after the lock_guard, so that reverse
// destruction restores the flag before the lock is released.
struct SrgbSwitch {
  uint8_t saved;
  explicit SrgbSwitch(bool on) : saved(bDosRGBGamma) { bDosRGBGamma = on ? 1 : 0; }
  ~SrgbSwitch() { bDosRGBGamma = saved; }
  SrgbSwitch(const SrgbSwitch&) = delete;
  SrgbSwitch& operator=(const SrgbSwitch&) = delete;
};

// Flip chooses between two base values, while mirror is a separate bit added to either. The result
// is ORed into the grey and pseudo conversion codes; the colour path orients through copy_oriented
// instead.
int orientation(const Settings& s) {
  return (s.flip ? CNV_FLIP : CNV_NORMAL) | (s.mirror ? CNV_MIRROR : 0);
}

std::string status_text(int status) {
  switch (status) {
    case CNV_ERR_ARG: return "the library refused the arguments";
    case CNV_ERR_NOMEM: return "out of memory";
    case CNV_ERR_RUNNER: return "the thread pool could not run the conversion";
    default: break;
  }
  return "library status " + std::to_string(status);
}

// Calls rows(first, end) over [0, height) in bands on the pool (the calling
// thread alone for none): the element's own copies of a frame or an image
// would otherwise hold every frame to one thread's memory rate.
template <class Rows>
bool in_bands(nolcnv_threads* pool, int height, const Rows& rows) {
  // No rows counts as success. Going on would make tasks 0 and divide by it below.
  if (height <= 0) return true;
  struct Job {
    const Rows* rows;
    int per_task;
    int height;
    // Static, so that it can be passed as a plain function pointer. The job it reads lives on the
    // caller's stack, so the run must not return before its last task has ended. Bands may run at
    // the same time, so rows() may write nothing outside its own band.
    static void task(void* opaque, uint32_t i) {
      const Job& j = *static_cast<const Job*>(opaque);
      const int first = static_cast<int>(i) * j.per_task;
      (*j.rows)(first, std::min(j.height, first + j.per_task));
    }
  };
  // Up to four bands per thread, so a thread that finishes early can take another; a band holds at
  // least one row.
  const int tasks = std::min(height, 4 * static_cast<int>(nolcnv_threads_count(pool)));
  Job job{&rows, (height + tasks - 1) / tasks, height};
  // The count is worked out again because rounding the band size up can leave fewer bands than
  // planned. With 10 rows and 2 threads, tasks is 8, per_task is 17 / 8 = 2 and the count is 11 /
  // 2 = 5. Running 8 tasks would start the sixth at row 10, already past the end.
  const auto count = static_cast<uint32_t>((height + job.per_task - 1) / job.per_task);
  return nolcnv_threads_run(pool, count, Job::task, &job) == 0;
}

// Copies `height` rows of `width` pixels from a tight image into `out`,
// flipped and mirrored as asked (the colour conversions have no orientation
// of their own).
bool copy_oriented(nolcnv_threads* pool, const uint8_t* src, std::size_t src_stride,
                   std::size_t bpp, int width, int height, bool flip, bool mirror,
                   const Image& out) {
  const std::size_t row_bytes = bpp * static_cast<std::size_t>(width);
  return in_bands(pool, height, [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      // The output is walked top to bottom and flip changes the source row instead, so each band
      // writes its own output rows. For 4 rows flipped, output row 0 reads source row 3.
      const uint8_t* s = src + static_cast<std::size_t>(flip ? height - 1 - y : y) * src_stride;
      uint8_t* d = out.data + static_cast<std::size_t>(y) * out.stride;
      if (!mirror) {
        // Copies the pixels alone, leaving any padding at the end of the output row untouched.
        // Source and output must not overlap.
        std::memcpy(d, s, row_bytes);
        continue;
      }
      for (int x = 0; x < width; ++x)
        std::memcpy(d + static_cast<std::size_t>(width - 1 - x) * bpp,
                    s + static_cast<std::size_t>(x) * bpp, bpp);
    }
  });
}

}  // namespace

std::size_t bytes_per_pixel(OutFormat f) {
  // There is no default label, so a compiler that checks enum switches can point out a new format
  // here instead of letting it count as four bytes.
  switch (f) {
    case OutFormat::gray8: return 1;
    case OutFormat::bgr: return 3;
    case OutFormat::bgrx: break;
  }
  return 4;
}

bool plane_fits(uint64_t offset, int64_t stride, int64_t rows, int64_t row_bytes, uint64_t size) {
  // A negative stride fails here too, since it is below any row_bytes that is not negative.
  // Refusing offset > size keeps the unsigned subtraction in the last line from wrapping round to
  // a huge value.
  if (stride < row_bytes || row_bytes < 0 || rows < 0 || offset > size) return false;
  if (rows == 0) return true;
  // A stride is a gint and a height an int: the product stays below 2^62.
  if (rows > INT32_MAX || stride > INT32_MAX) return false;
  // The last row needs its pixels but not its padding: 3 rows of 10 bytes at stride 16 need 2 * 16
  // + 10 = 42 bytes, not 48. Zero rows has to return earlier, as rows - 1 would be negative here.
  return static_cast<uint64_t>((rows - 1) * stride + row_bytes) <= size - offset;
}

namespace {

const char* palette_format_name(int format) {
  switch (format) {
    case CNV_PALETTE_BINARY_RGB: return "binary-rgb";
    case CNV_PALETTE_BINARY_PLANES: return "binary-planes";
    case CNV_PALETTE_TEXT_RGB: return "text-rgb";
    case CNV_PALETTE_TEXT_PLANES: return "text-planes";
    default: break;
  }
  return "unknown";
}

// Why the loader could not read a file, from what stat says of it.
std::string unreadable_file(const std::string& path, int format) {
  // This looks at the file again after the loader has failed, so the message describes the file as
  // it is now, which may differ from what the loader met.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::string("cannot be read: ") + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "cannot be read: it is not a regular file";
  const auto size = static_cast<unsigned long long>(st.st_size);
  const std::string bytes = std::to_string(size) + " bytes";
  if (size > CNV_PALETTE_MAX_FILE_SIZE)
    return "cannot be read: " + bytes + " is more than a palette file may hold";
  const bool binary = format == CNV_PALETTE_BINARY_RGB || format == CNV_PALETTE_BINARY_PLANES;
  // Only the binary formats get a minimum size check; the length of a text palette depends on how
  // its numbers are written.
  if (binary && size < CNV_PALETTE_VALUES)
    return "is shorter than a palette (" + bytes + " of " + std::to_string(CNV_PALETTE_VALUES) +
           ")";
  // Reached when type and size give no reason, for example when the file may not be read: stat
  // needs no read permission on the file itself.
  return "cannot be read (" + bytes + ")";
}

}  // namespace

std::shared_ptr<const Palette> load_palette(const std::string& path, int format,
                                            std::string& error) {
  auto palette = std::make_shared<Palette>();
  // Stands if no record can be created, so that case reports out of memory without a branch of its
  // own.
  int status = CNV_ERR_NOMEM;
  {
    // The braces end the lock before the failure is explained, so the stat call and the string
    // building do not hold up other elements.
    std::lock_guard<std::mutex> lock(library_lock());
    // A record for the loader to fill; its one-bit table costs nothing.
    if (cnv_pseudolut* record = create_pseudolut(1, 0, kGreyIndex, 0)) {
      status = nolcnv_load_pseudo_lut_(record, format, path.c_str());
      if (status == CNV_OK) {
        // The tables are copied out because the record is deleted just below, whether or not the
        // load succeeded. The palette therefore owes nothing to the library once this returns.
        std::memcpy(palette->red.data(), record->red, 256);
        std::memcpy(palette->green.data(), record->green, 256);
        std::memcpy(palette->blue.data(), record->blue, 256);
      }
      del_pseudolut(record);
    }
  }
  if (status == CNV_OK) return palette;
  // Any status other than the file and argument errors is reported as out of memory.
  const std::string why = status == CNV_ERR_FILE  ? unreadable_file(path, format)
                          : status == CNV_ERR_ARG ? "is not a palette of that format"
                                                  : "could not be loaded (out of memory)";
  error = "palette file '" + path + "' " + why + " (palette-format " + palette_format_name(format) +
          ")";
  return nullptr;
}

// convert() asks this first, and grey_conversion relies on it: the latter has no branch for a
// pseudo image in gray8.
bool mode_writes(Mode mode, OutFormat format) {
  switch (mode) {
    case Mode::grey: return true;
    case Mode::pseudo: return format != OutFormat::gray8;
    case Mode::colour: return format == OutFormat::bgr;
    case Mode::colour_block: break;
  }
  return format == OutFormat::bgrx;
}

const char* mode_name(Mode mode) {
  switch (mode) {
    case Mode::grey: return "grey";
    case Mode::pseudo: return "pseudo";
    case Mode::colour: return "colour";
    case Mode::colour_block: break;
  }
  return "colour-block";
}

// The white balance puts red of phase 0 top-left, 1 top-right, 2
// bottom-left and 3 bottom-right.
int white_balance_phase(Pattern p) {
  // This numbering differs from that of Pattern, so the enum value cannot be used in its place:
  // grbg is 3 there and 1 here.
  switch (p) {
    case Pattern::rggb: return 0;
    case Pattern::grbg: return 1;
    case Pattern::gbrg: return 2;
    case Pattern::bggr: return 3;
    case Pattern::none: break;
  }
  // No mosaic has no phase. convert() turns such frames away in the colour modes before white
  // balance is estimated.
  return -1;
}

// Besides serving messages, these names are matched against the first four letters of the caps
// formats in bayer_caps_format, so changing one breaks that lookup.
const char* pattern_name(Pattern p) {
  switch (p) {
    case Pattern::rggb: return "rggb";
    case Pattern::grbg: return "grbg";
    case Pattern::gbrg: return "gbrg";
    case Pattern::bggr: return "bggr";
    case Pattern::none: break;
  }
  return "none";
}

// Each name is a four-letter mosaic, followed for two-byte samples by a two-digit depth and "le".
// bayer_caps_format reads depth and sample size by position, so an added name must keep this
// shape.
const char* const kBayerCapsFormats[20] = {
    "bggr",     "gbrg",     "grbg",     "rggb",     "bggr10le", "gbrg10le", "grbg10le",
    "rggb10le", "bggr12le", "gbrg12le", "grbg12le", "rggb12le", "bggr14le", "gbrg14le",
    "grbg14le", "rggb14le", "bggr16le", "gbrg16le", "grbg16le", "rggb16le"};

// Fills format and returns true for a name in the table. A null or unknown name returns false and
// leaves format as it was.
bool bayer_caps_format(const char* name, InputFormat& format) {
  if (!name) return false;
  for (const char* known : kBayerCapsFormats) {
    if (std::strcmp(name, known) != 0) continue;
    const std::string n = known;
    const Pattern patterns[] = {Pattern::rggb, Pattern::bggr, Pattern::grbg, Pattern::gbrg};
    for (Pattern p : patterns)
      if (n.compare(0, 4, pattern_name(p)) == 0) format.pattern = p;
    // Takes the table's own string, which lasts as long as the program, rather than the caller's
    // pointer.
    format.name = known;
    format.sample_bytes = n.size() == 4 ? 1 : 2;
    // For "rggb12le", characters 4 and 5 give a depth of 12, held in 2 bytes. stoi cannot fail
    // here because the text comes from the table and not from the caller.
    format.depth = n.size() == 4 ? 8 : std::stoi(n.substr(4, 2));
    return true;
  }
  return false;
}

uint32_t pixel_format_of(const InputFormat& f, Pattern p) {
  // Rows of the table: mono, then rggb, bggr, grbg, gbrg.
  static constexpr uint32_t kBytes[5] = {CNV_PF_MONO8, CNV_PF_BAYERRG8, CNV_PF_BAYERBG8,
                                         CNV_PF_BAYERGR8, CNV_PF_BAYERGB8};
  static constexpr uint32_t kWords[5] = {CNV_PF_MONO16, CNV_PF_BAYERRG16, CNV_PF_BAYERBG16,
                                         CNV_PF_BAYERGR16, CNV_PF_BAYERGB16};
  static constexpr uint32_t k10[5] = {CNV_PF_MONO10, CNV_PF_BAYERRG10, CNV_PF_BAYERBG10,
                                      CNV_PF_BAYERGR10, CNV_PF_BAYERGB10};
  static constexpr uint32_t k12[5] = {CNV_PF_MONO12, CNV_PF_BAYERRG12, CNV_PF_BAYERBG12,
                                      CNV_PF_BAYERGR12, CNV_PF_BAYERGB12};
  // The pattern's value is the row number in the four tables above, so reordering the enum would
  // quietly select the wrong mosaic; this stops the build instead.
  static_assert(static_cast<int>(Pattern::rggb) == 1 && static_cast<int>(Pattern::bggr) == 2 &&
                static_cast<int>(Pattern::grbg) == 3 && static_cast<int>(Pattern::gbrg) == 4);
  const int row = static_cast<int>(p);
  if (f.sample_bytes == 1) return kBytes[row];
  // The 10 and 12-bit formats are used just when the caps themselves name the mosaic. Other
  // two-byte samples take the 16-bit formats: rggb14le becomes CNV_PF_BAYERRG16, and its narrower
  // range is expressed by a white point of at most 16383.
  if (f.pattern != Pattern::none && f.depth == 10) return k10[row];
  if (f.pattern != Pattern::none && f.depth == 12) return k12[row];
  return kWords[row];
}

// The converting tables are made at full width whatever the stream's depth. Black and white points
// narrow the range later, so a change of depth needs no new record.
FrameConverter::FrameConverter() {
  std::lock_guard<std::mutex> lock(library_lock());
  grey_ = create_bwlut(kFullBits, 0, kGreyIndex, 0);
  pseudo_ = create_pseudolut(kFullBits, 0, kGreyIndex, 0);
  colour_ = create_colorlut(kFullBits, 0, kGreyIndex, 0);
}

FrameConverter::~FrameConverter() {
  // The lock covers the library records and not the pool, so the pool is ended before taking it
  // and holds up no other element.
  nolcnv_threads_destroy(pool_);
  std::lock_guard<std::mutex> lock(library_lock());
  del_bwlut(grey_);
  del_pseudolut(pseudo_);
  del_colorlut(colour_);
  del_colorlut(estimate_);
}

// Forgets what was learned from earlier frames, so automatic levels start afresh and a single
// white balance is estimated again. Tables, palette and applied tones stay, because they are
// compared with the settings on each frame anyway.
void FrameConverter::reset() {
  levels_.reset();
  gains_ = Gains{};
  wb_any_ = false;
}

bool FrameConverter::prepare_palette(const Settings& s, std::string& error) {
  // A palette that failed to load travels with the settings, so frames keep failing with its
  // message until the settings change.
  if (!s.palette_error.empty()) {
    error = s.palette_error;
    return false;
  }
  // Comparing pointers is enough: palette_ shares ownership of the applied palette, so its address
  // cannot be reused for a new one. Two nulls mean the built-in palette is already in place.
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
  // No pool with an unchanged count means either one thread or a creation that failed. Returning
  // here avoids trying a failed creation again on each frame.
  if (!pool_ && threads == pool_threads_) return;
  nolcnv_threads_destroy(pool_);
  pool_ = nullptr;
  // Recorded before the pool is created, so a failure is remembered for this count until the
  // setting changes.
  pool_threads_ = threads;
  if (threads == 1) return;
  // A pool that cannot be had converts on the streaming thread.
  pool_ = nolcnv_threads_create(threads);
}

// Each kind of table remembers the tone last applied to it, and both colour modes share one table
// and one remembered tone. The table must be tuned before the conversion that reads it.
void FrameConverter::set_tone(Mode mode, const Tone& t) {
  Tone* applied = mode == Mode::grey     ? &grey_tone_
                  : mode == Mode::pseudo ? &pseudo_tone_
                                         : &colour_tone_;
  // Steady settings stop here without taking the lock. Automatic levels or continuous white
  // balance get past this whenever their points move.
  if (*applied == t) return;
  const int tone_mode = t.invert ? CNV_MODE_INVERT : 0;
  std::lock_guard<std::mutex> lock(library_lock());
  // Declared after the lock so that the flag is restored while the lock is still held; otherwise
  // another element could tune its table with this one's sRGB choice.
  SrgbSwitch srgb(t.srgb);
  if (mode == Mode::grey) {
    nolcnv_convert_set_ex(grey_, t.black, t.white, tone_mode, t.gamma);
  } else if (mode == Mode::pseudo) {
    nolcnv_convert_set_ex(&pseudo_->lut, t.black, t.white, tone_mode, t.gamma);
  } else {
    // The channels share one black point and differ in their white points, which carry the
    // white-balance gains.
    nolcnv_convert_set_col_ex(colour_, t.black, t.black, t.black, t.channel_white[0],
                              t.channel_white[1], t.channel_white[2], tone_mode, t.gamma, 100.0);
  }
  *applied = t;
}

// The estimate sees the samples less the black point in use, as the
// converter's does: a lifted black would otherwise pull every ratio toward 1.
void FrameConverter::estimate_white_balance(const Settings& s, int bits, int black, Pattern pattern,
                                            const cnv_frame& frame, int sample_bytes,
                                            std::string& warning) {
  // Continuous is due on each frame. Once is due on the first frame after a reset or after white
  // balance was off, and again when wb_request changes.
  const bool due =
      s.white_balance == WhiteBalance::continuous ||
      (s.white_balance == WhiteBalance::once && (!wb_any_ || wb_done_ != s.wb_request));
  if (!due) return;
  // Marked as done before the attempt, so a single estimate that fails is not repeated on each
  // following frame; a new wb_request asks again.
  wb_any_ = true;
  wb_done_ = s.wb_request;
  // Unlike the converting tables, this record is made at the stream's own depth, so a change of
  // bits replaces it. A failed creation leaves it null and is tried again at the next estimate.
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
  int32_t depth = kFullBits;
  nolcnv_pixel_format_info(frame.pixel_format, &depth, nullptr);
  // Stands if tight_words cannot supply the samples.
  int status = CNV_ERR_NOMEM;
  // The settings can claim fewer bits than the format holds: bits 12 on 16-bit samples, or 6 on
  // bytes, goes to the word branch.
  if (bits >= depth) {
    status = library_calls::white_balance_frame(frame, estimate_, s.wb_low, s.wb_high, black, &r,
                                                &g, &b, runner());
  } else if (const uint16_t* words = tight_words(frame, sample_bytes)) {
    // The frame entry takes no record narrower than the format, and a
    // narrower format would drop the high bits that keep an out-of-range
    // sample out of the estimate: the 16-bit call on the words.
    status = library_calls::white_balance(CNV_COLOR_MODE(0, white_balance_phase(pattern)),
                                          frame.width, frame.height, words, estimate_, s.wb_low,
                                          s.wb_high, black, &r, &g, &b, runner());
  }
  // Gains of zero or less are refused even with a good status, because convert() divides by them.
  // The frame is still converted, with the gains already held.
  if (status != CNV_OK || r <= 0 || g <= 0 || b <= 0) {
    warning = status == CNV_ERR_WB
                  ? "white balance kept its previous gains: too few usable cells (it needs 32 "
                    "rows and 100 cells between white-balance-low and white-balance-high)"
                  : "white balance kept its previous gains: " + status_text(status);
    return;
  }
  gains_ = Gains{r, g, b};
}

// Returns the samples as 16-bit words without row padding: the frame's own buffer when it already
// has that form, otherwise a copy in tight_ that the next copy overwrites. Returns null if memory
// or the pool fails.
const uint16_t* FrameConverter::tight_words(const cnv_frame& f, int sample_bytes) {
  const auto* data = static_cast<const uint8_t*>(f.data);
  const std::size_t width = static_cast<std::size_t>(f.width);
  const std::size_t row = static_cast<std::size_t>(sample_bytes) * width;
  const std::size_t stride = static_cast<std::size_t>(f.stride);
  if (sample_bytes == 2 && stride == row &&
      reinterpret_cast<uintptr_t>(data) % alignof(uint16_t) == 0)
    return reinterpret_cast<const uint16_t*>(data);
  // Padded rows, a misaligned buffer, or bytes.
  try {
    tight_.resize(width * static_cast<std::size_t>(f.height));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  uint16_t* const out = tight_.data();
  const bool copied = in_bands(pool_, f.height, [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      uint16_t* o = out + static_cast<std::size_t>(y) * width;
      const uint8_t* in = data + static_cast<std::size_t>(y) * stride;
      if (sample_bytes == 2)
        std::memcpy(o, in, row);
      else
        for (std::size_t x = 0; x < width; ++x) o[x] = in[x];
    }
  });
  if (!copied) return nullptr;
  return tight_.data();
}

library_calls::Runner FrameConverter::runner() const {
  // Without a pool, both the function and its argument are null, and the conversion stays on the
  // calling thread.
  return library_calls::Runner{pool_ ? nolcnv_threads_run : nullptr, pool_};
}

// The colour conversions take no orientation: a flipped or mirrored image
// is converted into a scratch image and copied over oriented.
bool FrameConverter::convert_colour(const Settings& s, const cnv_frame& frame, const Image& out,
                                    std::string& error) {
  const bool block = s.mode == Mode::colour_block;
  const std::size_t bpp = block ? 4 : 3;
  // Without flip or mirror the library writes straight into the output, saving the scratch image
  // and the second pass.
  const bool direct = !s.flip && !s.mirror;
  cnv_image image{out.data, static_cast<int64_t>(out.stride)};
  if (!direct) {
    try {
      scratch_.resize(bpp * static_cast<std::size_t>(frame.width) *
                      static_cast<std::size_t>(frame.height));
    } catch (const std::bad_alloc&) {
      error = "colour conversion failed: out of memory for the oriented image";
      return false;
    }
    // Stride 0 asks for rows packed without padding; copy_oriented below reads the scratch image
    // with a stride of exactly bpp * width, so the two must agree.
    image = cnv_image{scratch_.data(), 0};
  }
  const uint32_t conversion = s.method == Method::hq ? (block ? CNV_TO_HQ32 : CNV_TO_HQ24)
                                                     : (block ? CNV_TO_COLOUR32 : CNV_TO_COLOUR24);
  const int status = library_calls::convert_frame(conversion, frame, colour_, image, runner());
  if (status != CNV_OK) {
    error = std::string("colour conversion failed: ") + status_text(status);
    return false;
  }
  if (!direct && !copy_oriented(pool_, scratch_.data(), bpp * static_cast<std::size_t>(frame.width),
                                bpp, frame.width, frame.height, s.flip, s.mirror, out)) {
    error = "colour conversion failed: the thread pool could not orient the image";
    return false;
  }
  return true;
}

namespace {

// The tone's bits and the frame's pattern: the caps' for video/x-bayer,
// with which the properties, where set, must agree; else the properties.
bool resolve_input(const Settings& s, const InputFormat& f, Pattern& pattern, int& bits,
                   std::string& error) {
  if (f.pattern == Pattern::none) {
    pattern = s.pattern;
    // The bits setting wins, then the caps' depth, then the sample size: two-byte samples with
    // neither given get 16. The clamp bounds the shift by which convert() finds full scale.
    bits = std::clamp(s.bits ? s.bits : f.depth ? f.depth : 8 * f.sample_bytes, 1, kFullBits);
    return true;
  }
  if (s.pattern != Pattern::none && s.pattern != f.pattern) {
    error = std::string("pattern ") + pattern_name(s.pattern) + " disagrees with the caps' " +
            f.name + ": video/x-bayer caps name the mosaic, set pattern to none (or " +
            pattern_name(f.pattern) + ")";
    return false;
  }
  // The caps fix the depth, so a different setting is refused rather than ignored. A narrower
  // range is asked for through the white point.
  if (s.bits != 0 && s.bits != f.depth) {
    error = "bits " + std::to_string(s.bits) + " disagrees with the caps' " + f.name + " (" +
            std::to_string(f.depth) + " bits): set bits to 0 (or " + std::to_string(f.depth) +
            "), and white for a narrower range";
    return false;
  }
  pattern = f.pattern;
  bits = f.depth;
  return true;
}

uint32_t grey_conversion(Mode mode, OutFormat f) {
  // The gray8 case cannot arrive here, since mode_writes has refused it; anything other than bgrx
  // is taken as bgr.
  if (mode == Mode::pseudo) return f == OutFormat::bgrx ? CNV_TO_PSEUDO32 : CNV_TO_PSEUDO24;
  return f == OutFormat::gray8 ? CNV_TO_GREY8 : f == OutFormat::bgr ? CNV_TO_GREY24 : CNV_TO_GREY32;
}

}  // namespace

bool FrameConverter::convert(const Settings& s, const InputFormat& format, const Frame& in,
                             const Image& out, std::string& error, std::string& warning) {
  const int width = in.width, height = in.height;
  if (!mode_writes(s.mode, out.format)) {
    error = std::string("mode ") + mode_name(s.mode) + " does not write the negotiated format";
    return false;
  }
  Pattern pattern = Pattern::none;
  int bits = kFullBits;
  if (!resolve_input(s, format, pattern, bits, error)) return false;
  const bool colour = s.mode == Mode::colour || s.mode == Mode::colour_block;
  if (colour) {
    if (pattern == Pattern::none) {
      error = std::string("mode ") + mode_name(s.mode) +
              " needs a Bayer pattern: set pattern to rggb, bggr, grbg or gbrg (or send "
              "video/x-bayer caps)";
      return false;
    }
    // The bilinear interpolation needs two pairs of rows and columns.
    const int least = s.mode == Mode::colour && s.method == Method::bilinear ? 4 : 2;
    if (width % 2 || height % 2 || width < least || height < least) {
      error = std::string("mode ") + mode_name(s.mode) +
              " needs a Bayer frame of even width and height, at least " + std::to_string(least) +
              " x " + std::to_string(least) + "; got " + std::to_string(width) + " x " +
              std::to_string(height);
      return false;
    }
  }
  if (!prepare_palette(s, error)) return false;
  if (!grey_ || !pseudo_ || !colour_) {
    error = "out of memory for the lookup tables";
    return false;
  }
  prepare_pool(s.threads);

  // The largest sample value at this depth, such as 4095 for 12 bits.
  const int top = (1 << bits) - 1;
  // Rows where the buffer has them, in the caps' own format: nothing is
  // copied on the way in.
  const cnv_frame frame{
      in.data, width, height, static_cast<int64_t>(in.stride), pixel_format_of(format, pattern), 0};

  Tone t;
  t.gamma = s.gamma;
  t.srgb = s.srgb;
  t.invert = s.invert;
  if (s.auto_levels) {
    int32_t depth = kFullBits;
    nolcnv_pixel_format_info(frame.pixel_format, &depth, nullptr);
    // The limit passed last follows the pixel format's depth and not bits: 1023 for a 10-bit
    // format, and 65535 for 16 bits, which just fits a uint16_t.
    const SampleRows rows{in.data, in.stride,           width,
                          height,  format.sample_bytes, static_cast<uint16_t>((1u << depth) - 1)};
    levels_.update(rows, bits, s.auto_low, s.auto_high, s.auto_smoothing, t.black, t.white);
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
  // Stored after the points have been accepted, so a frame refused above leaves the previous
  // points in place.
  points_ = Points{t.black, t.white, bits};

  if (colour) {
    if (s.white_balance == WhiteBalance::off) {
      // Dropping the gains and the mark means that turning white balance back on starts with a new
      // estimate.
      gains_ = Gains{};
      wb_any_ = false;
    } else {
      estimate_white_balance(s, bits, t.black, pattern, frame, format.sample_bytes, warning);
    }
    // The weakest channel keeps the white point; the others reach full
    // scale sooner, by their gain.
    const int factor[3] = {gains_.red, gains_.green, gains_.blue};
    // With black 100, white 1100 and gains 150, 100, 200, the least is 100. The spans are 1000 *
    // 100 / 150 = 666, 1000 and 500, giving white points 766, 1100 and 600. The minimum span of 1
    // keeps a channel's white above black even when division rounds to 0.
    const int least = std::min({factor[0], factor[1], factor[2]});
    for (int c = 0; c < 3; ++c) {
      const long long span = static_cast<long long>(t.white - t.black) * least / factor[c];
      t.channel_white[c] = t.black + static_cast<int>(std::max(span, 1LL));
    }
    set_tone(s.mode, t);
    return convert_colour(s, frame, out, error);
  }

  set_tone(s.mode, t);
  // At the buffer's stride, each row's pixels only: a buffer that ends
  // after the last row's pixels is never written past.
  const cnv_image image{out.data, static_cast<int64_t>(out.stride)};
  const void* lut =
      s.mode == Mode::pseudo ? static_cast<const void*>(pseudo_) : static_cast<const void*>(grey_);
  // Orientation travels in the conversion code, so grey and pseudo images are flipped and mirrored
  // in the same pass, with no scratch image.
  const int status = library_calls::convert_frame(
      grey_conversion(s.mode, out.format) | static_cast<uint32_t>(orientation(s)), frame, lut,
      image, runner());
  if (status != CNV_OK) {
    error = std::string("conversion failed: ") + status_text(status);
    return false;
  }
  return true;
}

}  // namespace nolcnv_gst
