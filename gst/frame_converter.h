// The element's conversion, free of GStreamer: settings in, one frame out.
// Owned and called by the streaming thread only; the element copies its
// settings under the object lock and hands the copy in with each frame.
#ifndef NOLCNV_GST_FRAME_CONVERTER_H
#define NOLCNV_GST_FRAME_CONVERTER_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "auto_levels.h"
#include "library_calls.h"
#include "nolcnv.h"
#include "nolcnv_threads.h"

namespace nolcnv_gst {

enum class Mode { grey, pseudo, colour, colour_block };
enum class Pattern { none, rggb, bggr, grbg, gbrg };
enum class Method { bilinear, hq };
enum class WhiteBalance { off, once, continuous };
enum class OutFormat { gray8, bgr, bgrx };

// Largest significant bits of a sample, and what the records are built
// with: a table of every 16-bit level saturates samples above the white
// point, so no sample can index past a table whatever the source sends.
constexpr int kFullBits = 16;
constexpr int kGreyIndex = 255;

// A palette as the loader left it in a record: entries 0-255 of each table.
struct Palette {
  std::array<uint8_t, 256> red;
  std::array<uint8_t, 256> green;
  std::array<uint8_t, 256> blue;
};

// Reads a palette file through the library's loader. It reads the file, so
// the element calls it where a property is set, never on the streaming
// thread. Null with `error` naming the file and the cause on failure.
std::shared_ptr<const Palette> load_palette(const std::string& path, int format,
                                            std::string& error);

struct Settings {
  int bits = 0;  // 0: the caps' depth field, else kFullBits
  int black = 0;
  int white = -1;  // -1: 2^bits - 1
  double gamma = 1.0;
  bool srgb = false;
  bool invert = false;
  bool auto_levels = false;
  double auto_low = 0.1;         // percent of the samples below black
  double auto_high = 99.9;       // percent of the samples below white
  double auto_smoothing = 0.25;  // weight of the newest frame's points
  Mode mode = Mode::grey;
  std::string palette_location;  // empty: the built-in palette
  int palette_format = CNV_PALETTE_BINARY_RGB;
  // What the location and format loaded when they were set: the palette
  // (null: the built-in one), or why it did not load.
  std::shared_ptr<const Palette> palette;
  std::string palette_error;
  bool flip = false;
  bool mirror = false;
  Pattern pattern = Pattern::none;
  Method method = Method::hq;  // demosaic of the colour modes
  WhiteBalance white_balance = WhiteBalance::off;
  int wb_low = 5;    // percent of full scale
  int wb_high = 95;  // percent of full scale
  // Bumped each time white-balance is set to once: a new estimate is due.
  unsigned wb_request = 0;
  unsigned threads = 0;  // 0: every CPU
};

// Which output formats a mode writes without converting twice.
bool mode_writes(Mode mode, OutFormat format);
const char* mode_name(Mode mode);

// The white balance's Bayer phase of a GenICam pattern name; -1 for none.
int white_balance_phase(Pattern pattern);
const char* pattern_name(Pattern pattern);

std::size_t bytes_per_pixel(OutFormat format);

// Whether a plane whose first row starts `offset` bytes into a mapping of
// `size` bytes, with `rows` rows of `row_bytes` each `stride` bytes apart
// (stride at least row_bytes), lies inside the mapping. In 64-bit signed
// arithmetic, so that no stride or offset a buffer's meta can hold wraps.
bool plane_fits(uint64_t offset, int64_t stride, int64_t rows, int64_t row_bytes, uint64_t size);

// What the negotiated caps say a buffer holds.
struct InputFormat {
  const char* name = "GRAY16_LE";  // the caps' format, for messages
  int sample_bytes = 2;            // 1, or 2 for a little-endian word
  int depth = 0;                   // significant bits the caps give; 0: none
  // The mosaic video/x-bayer caps name (and depth then is the format's);
  // none for video/x-raw, whose mosaic the pattern property names.
  Pattern pattern = Pattern::none;
};

// The Bayer formats of video/x-bayer caps the element takes, GStreamer's
// names: the four patterns in bytes, then in 10-, 12-, 14- and 16-bit
// little-endian words.
extern const char* const kBayerCapsFormats[20];
// The InputFormat of a video/x-bayer format name; false for one not taken.
bool bayer_caps_format(const char* name, InputFormat& format);

// The library's pixel format of the input as a frame of `pattern` (the
// caps' or the property's). Words of GRAY16_LE and of 14-bit Bayer caps go
// in as 16-bit words of 16 bits, so that a sample above the tone's bits
// saturates rather than losing its high bits; 10- and 12-bit Bayer caps as
// the library's 10- and 12-bit Bayer formats, which ignore the bits above.
uint32_t pixel_format_of(const InputFormat& format, Pattern pattern);

struct Frame {
  const uint8_t* data;
  std::size_t stride;  // bytes between rows
  int width;
  int height;
};

struct Image {
  uint8_t* data;
  std::size_t stride;
  OutFormat format;
};

// The tone points and bits the last frame was converted with, after the
// record's range clamped them (or auto-levels chose them).
struct Points {
  int black = 0;
  int white = 0;
  int bits = 0;
  bool operator==(const Points&) const = default;
};

// Gains of the last white balance, percent; 100 each until one succeeds.
struct Gains {
  int red = 100;
  int green = 100;
  int blue = 100;
};

class FrameConverter {
 public:
  FrameConverter();
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // Forgets the frame history (auto levels, white balance) at a new stream.
  void reset();

  // Converts one frame with `s` into `out`, its samples as `format` says.
  // On failure returns false with `error` naming the
  // cause (a black point at or above the white point, once clamped to the
  // range of `bits`, among them) and `out` untouched beyond what it may
  // hold. `warning` is set when the frame converted but something the user
  // asked for did not happen (a white balance with too few usable cells).
  bool convert(const Settings& s, const InputFormat& format, const Frame& in, const Image& out,
               std::string& error, std::string& warning);

  const Gains& gains() const { return gains_; }
  const Points& points() const { return points_; }

 private:
  struct Tone {
    int black = -1;
    int white = -1;
    std::array<int, 3> channel_white{-1, -1, -1};
    double gamma = -1.0;
    bool srgb = false;
    bool invert = false;
    bool operator==(const Tone&) const = default;
  };

  bool prepare_palette(const Settings& s, std::string& error);
  void prepare_pool(unsigned threads);
  void set_tone(Mode mode, const Tone& t);
  void estimate_white_balance(const Settings& s, int bits, int black, Pattern pattern,
                              const cnv_frame& frame, int sample_bytes, std::string& warning);
  const uint16_t* tight_words(const cnv_frame& frame, int sample_bytes);
  library_calls::Runner runner() const;
  bool convert_colour(const Settings& s, const cnv_frame& frame, const Image& out,
                      std::string& error);

  cnv_bwlut* grey_ = nullptr;
  cnv_pseudolut* pseudo_ = nullptr;
  cnv_colorlut* colour_ = nullptr;
  cnv_colorlut* estimate_ = nullptr;  // bits for the white balance only
  int estimate_bits_ = 0;
  Tone grey_tone_, pseudo_tone_, colour_tone_;

  std::shared_ptr<const Palette> palette_;  // in pseudo_; null: the built-in one

  nolcnv_threads* pool_ = nullptr;
  unsigned pool_threads_ = 1;

  AutoLevels levels_;
  Points points_;
  Gains gains_;
  unsigned wb_done_ = 0;
  bool wb_any_ = false;

  std::vector<uint16_t> tight_;
  std::vector<uint8_t> scratch_;
};

}  // namespace nolcnv_gst

#endif
