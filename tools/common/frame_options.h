// The options both tools take for how a frame becomes an image (tone, mode,
// orientation, demosaic, palette, white balance, threads), their help, and
// the settling of one frame's tone from them and its samples.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "render.h"
#include "sample_levels.h"
#include "tool_error.h"

namespace nolcnv_tools {

ToolError usage_error(const std::string& message);
long long parse_int(const std::string& option, const char* text, long long lo, long long hi);
double parse_double(const std::string& option, const char* text);

inline constexpr int kMostThreads = 4096;

struct FrameOptions {
  RenderOptions render;
  int bits = 0;  // 0: from the input
  bool auto_bits = false;
  bool msb = false;
  std::optional<int> black, white;
  bool automatic = false;
  std::optional<std::array<int, 2>> wb_band;
  bool apply_wb = false;
  bool phase_given = false;
  bool demosaic_given = false;
  std::string palette;
  std::optional<int> palette_format;
  int png_level = kDefaultPngLevel;
  int threads = 0;                 // 0: every CPU
  std::optional<std::string> isa;  // none: the CPU's best
  bool verbose = false;
};

// Takes argv[i] when it is one of these options, with its values (i then
// points at its last value); false when it is none of them. --phase is one
// only with_phase. Throws ToolError (status 2) for a bad value.
bool parse_frame_option(FrameOptions& o, int argc, char** argv, int& i, bool with_phase);
// Usage errors of the options together (status 2).
void check_frame_options(const FrameOptions& o);

// Help text of the options: files, the defaults of files' bits;
// with_phase, --phase among them; each, what --verbose speaks of.
std::string tone_help(bool files);
std::string image_help(bool with_phase);
std::string white_balance_help();
std::string run_help(const char* each);

// The version of the libnolcnv the tool runs with, from its file name.
std::string library_version();

// What --isa, --threads and --palette set up before the first frame; say
// prints a --verbose line.
using Say = std::function<void(const std::string&)>;
void apply_isa(const FrameOptions& o);
void load_palette_option(FrameOptions& o, const Say& say);
std::string isa_text(const FrameOptions& o);

// A frame's samples: 16-bit words (shifted and clamped in place as the
// options ask), or a frame in its pixel format, read where it lies.
struct FrameSamples {
  Frame* words = nullptr;
  const FrameView* sent = nullptr;
  int default_bits = 12;  // --bits when not given
};

struct Settled {
  RenderOptions render;  // tone as used, white points of the white balance
  std::string chosen;    // what --verbose says was chosen
};

// Settles a frame's tone: bits, black and white points (--auto from the
// samples), the warnings about clamped or dim samples (through say), and,
// with --white-balance, the estimate, printed to standard output as
// "NAME: white balance: red R green G blue B". note follows the points in
// chosen. Throws ToolError for points that meet and a failed estimate.
Settled settle_frame(const FrameOptions& o, const FrameSamples& samples, const std::string& name,
                     const Say& say, const std::string& note = "");
Image render_samples(const FrameSamples& samples, const RenderOptions& render,
                     const std::string& name);

}  // namespace nolcnv_tools
