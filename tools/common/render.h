// Raw frame -> image through the library, for every mode the tools offer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "frame_io.h"
#include "image.h"
#include "nolcnv_threads.h"
#include "palette_file.h"
#include "sample_levels.h"

namespace nolcnv_tools {

enum class Mode { grey8, grey24, grey32, pseudo24, pseudo32, colour24, colour32 };
inline constexpr Mode kAllModes[] = {Mode::grey8,    Mode::grey24,   Mode::grey32,  Mode::pseudo24,
                                     Mode::pseudo32, Mode::colour24, Mode::colour32};

const char* mode_name(Mode mode);
std::optional<Mode> parse_mode(const std::string& name);
bool is_colour(Mode mode);
int mode_depth(Mode mode);  // bits per pixel of the image: 8, 24 or 32

// How the colour modes fill in each site's missing colours: hq, the
// gradient-corrected one, is the default (sharper, each pixel on its own
// site); bilinear is the library's first colour call.
enum class Demosaic { bilinear, hq };
const char* demosaic_name(Demosaic demosaic);
std::optional<Demosaic> parse_demosaic(const std::string& name);

// A Bayer layout as the tools take it: the phase number of the bilinear
// call (0-3) or the GenICam name (RGGB, GRBG, BGGR, GBRG, either case).
// Returns the phase.
std::optional<int> parse_phase(const std::string& text);
// The layout's GenICam name.
const char* phase_name(int phase);
// The phase of a CNV_BAYER_* pattern.
int phase_of_pattern(int pattern);
// The phase of the frame that starts at column x, row y of a frame of this
// phase (a crop's).
int phase_at(int phase, int x, int y);

// What the library says of a pixel format: its name (or its code in hex
// for one it does not know), its depth and Bayer pattern (-1: mono).
std::string pixel_format_text(uint32_t pixel_format);
struct FormatFacts {
  int depth = 0;
  int pattern = -1;
};
std::optional<FormatFacts> pixel_format_facts(uint32_t pixel_format);

struct Tone {
  int bits = 12;
  int black = 0;
  int white = 4095;
  double gamma = 1.0;
  bool srgb = false;
  bool invert = false;
};

struct RenderOptions {
  Mode mode = Mode::grey8;
  Tone tone;
  bool flip = false;    // the picture upside down: frame row 0 at the bottom
  bool mirror = false;  // frame column 0 on the right
  int phase = 0;        // Bayer phase, numbered as the bilinear colour call does
  Demosaic demosaic = Demosaic::hq;
  std::optional<Palette> palette;  // pseudo-colour palette, none: built-in
  // Colour modes: per-channel white points (red, green, blue) in place of
  // tone.white.
  std::optional<std::array<int, 3>> channel_white;
  // Runs the parallel conversions; null: the whole-frame calls.
  nolcnv_threads* pool = nullptr;
};

// Black and white points at the 0.1 and 99.9 percentiles (nearest rank) of
// the frame's samples, which must already be clamped to bits.
void auto_points(const Frame& frame, int bits, int& black, int& white);
// The same of a histogram, its samples above 2^bits - 1 counted at that top.
void auto_points(const Histogram& histogram, int bits, int& black, int& white);

// Bytes of the image render() makes of a frame of this size: rows of
// mode_depth / 8 bytes a pixel, padded to a multiple of 4.
uint64_t image_bytes(Mode mode, int width, int height);

// Converts a frame whose samples are below 2^bits. Throws ToolError: status
// 2 for a size the mode cannot take, 1 when the library refuses.
Image render(const Frame& frame, const RenderOptions& options, const std::string& name);
// The same of a frame in its pixel format, converted where it lies by the
// library's frame entry: options.phase is not read (the format names the
// layout), and tone.bits may be below the format's depth only where no
// sample exceeds 2^bits - 1 (the tables then cover the depth, with the
// points the bits allow).
Image render(const FrameView& frame, const RenderOptions& options, const std::string& name);

struct WhiteBalance {
  int16_t red = 0, green = 0, blue = 0;
};
// Factors in percent from the library's estimate; phase numbered as for
// render. Throws ToolError (status 1) when the estimate fails.
WhiteBalance estimate_white_balance(const Frame& frame, int bits, int phase, int low_percent,
                                    int high_percent, int offset, const std::string& name,
                                    nolcnv_threads* pool = nullptr);
// The same of a Bayer frame in its pixel format, under the same condition
// on bits as render's.
WhiteBalance estimate_white_balance(const FrameView& frame, int bits, int low_percent,
                                    int high_percent, int offset, const std::string& name,
                                    nolcnv_threads* pool = nullptr);
// White points that apply the factors: the channel with the smallest factor
// keeps the white point, the others get theirs lowered in proportion, so no
// channel loses range: white_c = black + (white - black) * min / factor_c.
std::array<int, 3> white_points_for(const WhiteBalance& wb, int black, int white);

}  // namespace nolcnv_tools
