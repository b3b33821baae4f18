/*
 * Turns the command-line options shared by the tools into the settings that convert one frame.
 * parse_frame_option gathers them one at a time into a FrameOptions, check_frame_options judges
 * them together once all are in, and apply_isa and load_palette_option do the set-up that is not
 * repeated per frame. settle_frame then combines the options with a frame's samples to fix its bit
 * depth, black and white points and white balance, and render_samples converts with the result.
 * Settling shifts and clamps 16-bit words in place, so the rendering has to follow it, on the same
 * samples.
 */
#include "frame_options.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "nolcnv.h"
#include "output_file.h"

namespace nolcnv_tools {

ToolError usage_error(const std::string& message) {
  return ToolError(kExitUsage, message + " (see --help)");
}

// Accepts the text only when strtoll consumes all of it: end == text means there were no digits,
// and a non-zero *end means something follows them, so "", "12x" and "0x10" (which stops at the x
// in base 10) are refused. errno is cleared first because strtoll sets it on overflow but does not
// reset it on success. Both bounds are inclusive.
long long parse_int(const std::string& option, const char* text, long long lo, long long hi) {
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (errno || end == text || *end || v < lo || v > hi)
    throw usage_error(option + ": expected an integer from " + std::to_string(lo) + " to " +
                      std::to_string(hi) + ", got '" + text + "'");
  return v;
}

// Works as parse_int does. strtod also reads "inf" and "nan" as numbers, which is why isfinite is
// tested as well as the sign.
double parse_double(const std::string& option, const char* text) {
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (errno || end == text || *end || !std::isfinite(v) || v < 0)
    throw usage_error(option + ": expected a non-negative number, got '" + text + "'");
  return v;
}

// Each value() call steps i onto the argument it returns, so i ends on the last value used and the
// caller's own increment moves on to the next option. The name is copied into a before i moves,
// which keeps the messages naming the option. An option given twice keeps its last value.
bool parse_frame_option(FrameOptions& o, int argc, char** argv, int& i, bool with_phase) {
  const std::string a = argv[i];
  auto value = [&]() -> const char* {
    if (i + 1 >= argc) throw usage_error(a + ": missing value");
    return argv[++i];
  };
  if (a == "--bits") {
    const char* v = value();
    // The two forms cancel each other, so the later of "--bits 10" and "--bits auto" wins. A bits
    // of 0 with auto_bits false means that --bits was not given; parse_int's lower bound of 1
    // keeps that value free.
    if (std::strcmp(v, "auto") == 0) {
      o.auto_bits = true;
      o.bits = 0;
    } else {
      o.bits = static_cast<int>(parse_int(a, v, 1, CNV_MAX_BITS));
      o.auto_bits = false;
    }
  } else if (a == "--msb") {
    o.msb = true;
  } else if (a == "--black") {
    o.black = static_cast<int>(parse_int(a, value(), 0, 65535));
  } else if (a == "--white") {
    o.white = static_cast<int>(parse_int(a, value(), 1, 65535));
  } else if (a == "--auto") {
    o.automatic = true;
  } else if (a == "--gamma") {
    o.render.tone.gamma = parse_double(a, value());
  } else if (a == "--srgb") {
    o.render.tone.srgb = true;
  } else if (a == "--invert") {
    o.render.tone.invert = true;
  } else if (a == "--mode") {
    const char* m = value();
    auto mode = parse_mode(m);
    if (!mode)
      throw usage_error(std::string("--mode: unknown mode '") + m +
                        "', expected grey8, grey24, grey32, pseudo24, pseudo32, colour24 or "
                        "colour32");
    o.render.mode = *mode;
  } else if (a == "--flip") {
    o.render.flip = true;
  } else if (a == "--mirror") {
    o.render.mirror = true;
  } else if (a == "--phase" && with_phase) {
    const char* v = value();
    auto phase = parse_phase(v);
    if (!phase)
      throw usage_error(std::string("--phase: expected 0-3 or RGGB, GRBG, BGGR, GBRG, got '") + v +
                        "'");
    o.render.phase = *phase;
    o.phase_given = true;
  } else if (a == "--demosaic") {
    const char* v = value();
    auto demosaic = parse_demosaic(v);
    if (!demosaic)
      throw usage_error(std::string("--demosaic: expected bilinear or hq, got '") + v + "'");
    o.render.demosaic = *demosaic;
    o.demosaic_given = true;
  } else if (a == "--palette") {
    o.palette = value();
  } else if (a == "--palette-format") {
    o.palette_format = static_cast<int>(parse_int(a, value(), 0, 3));
  } else if (a == "--white-balance") {
    // Two separate statements, so that LOW is taken from the command line before HIGH. Equal
    // values are refused too: 20 20 would leave no band between them.
    int lo = static_cast<int>(parse_int(a, value(), 0, 100));
    int hi = static_cast<int>(parse_int(a, value(), 0, 100));
    if (lo >= hi)
      throw usage_error("--white-balance LOW HIGH: LOW must be below HIGH, got " +
                        std::to_string(lo) + " and " + std::to_string(hi));
    o.wb_band = std::array<int, 2>{lo, hi};
  } else if (a == "--apply-white-balance") {
    o.apply_wb = true;
  } else if (a == "--png-level") {
    o.png_level = static_cast<int>(parse_int(a, value(), 0, kMaxPngLevel));
  } else if (a == "--threads") {
    o.threads = static_cast<int>(parse_int(a, value(), 1, kMostThreads));
  } else if (a == "--isa") {
    o.isa = value();
  } else if (a == "--verbose") {
    o.verbose = true;
  } else {
    // Nothing has called value() on this path, so i is unchanged and the caller can try the
    // argument as one of its own options.
    return false;
  }
  return true;
}

// Checks combinations rather than single values, so it must run after the last option is parsed:
// "--apply-white-balance" may come before "--white-balance" or "--mode". The points are compared
// here only if both were given. A lone one depends on the frame's bits and is checked in
// settle_frame.
void check_frame_options(const FrameOptions& o) {
  if (o.black && o.white && *o.black >= *o.white)
    throw usage_error("--black " + std::to_string(*o.black) + " is not below --white " +
                      std::to_string(*o.white) + ": the black point must be below the white point");
  if (o.apply_wb && !o.wb_band)
    throw usage_error("--apply-white-balance needs --white-balance LOW HIGH");
  if (o.apply_wb && !is_colour(o.render.mode))
    throw usage_error("--apply-white-balance needs a colour mode");
  if (o.demosaic_given && !is_colour(o.render.mode))
    throw usage_error("--demosaic needs a colour mode");
  if (!o.palette.empty() && o.render.mode != Mode::pseudo24 && o.render.mode != Mode::pseudo32)
    throw usage_error("--palette needs a pseudo-colour mode");
  // Format 0 is a valid choice, so the optional, not the number, tells whether the option was
  // given.
  if (o.palette_format && o.palette.empty()) throw usage_error("--palette-format needs --palette");
}

// Both variants of the --bits entry break off at the same words, "auto: the", because the shared
// text continues the sentence. The range and the defaults are written out as text: a change to the
// limits in parse_frame_option or to the fallbacks in settle_frame has to be repeated here.
std::string tone_help(bool files) {
  return std::string("Tone:\n") +
         (files
              ? "  --bits N|auto significant bits, 1-16 (default: 12; PGM: from maxval; TIFF: 16;\n"
                "                PNG: sBIT or its depth; a pixel format: its depth); auto: the\n"
              : "  --bits N|auto significant bits, 1-16 (default: the pixel format's depth); auto: "
                "the\n") +
         "                fewest from 8 to 16 that hold the frame's largest sample.\n"
         "                Samples above 2^N-1 are clamped to it, with a warning saying\n"
         "                how many\n"
         "  --msb         samples are stored in the top bits of 16-bit words: shift them\n"
         "                down by 16-N (with --bits auto: by their common zero low bits)\n"
         "  --black N     black point (default 0)\n"
         "  --white N     white point (default 2^bits-1). Points above 2^bits-1 count as\n"
         "                2^bits-1; a black point not below the white point then is an\n"
         "                error (exit status 2), not a threshold\n"
         "  --auto        black and white points at the 0.1 and 99.9 percentiles;\n"
         "                --black/--white given as well take precedence\n"
         "  --gamma G     gamma (default 1.0)\n"
         "  --srgb        the sRGB curve in place of the gamma\n"
         "  --invert      negative image\n";
}

// with_phase should be the value passed to parse_frame_option, so that --phase is listed exactly
// where it is accepted.
std::string image_help(bool with_phase) {
  std::string h =
      "Image:\n"
      "  --mode M      grey8 grey24 grey32 pseudo24 pseudo32 colour24 colour32\n"
      "                (default grey8); the colour modes need a Bayer frame\n"
      "  --flip        frame row 0 at the bottom      --mirror  frame column 0 at the right\n";
  if (with_phase)
    h += "  --phase P     Bayer layout of 16-bit words (and --packed12) in colour modes and\n"
         "                white balance: 0 or RGGB, 1 or GRBG, 2 or BGGR, 3 or GBRG\n"
         "                (GenICam names: row 0's first two sites, then row 1's); a\n"
         "                Bayer --pixel-format names its own, which --phase may only repeat\n";
  h += "  --demosaic D  colour modes: hq (default) or bilinear.\n"
       "                hq: gradient-corrected, each missing colour from the 5 x 5 samples\n"
       "                around the site: every pixel on its own site, sharper, with fewer\n"
       "                colour fringes; frames from 2 x 2.\n"
       "                bilinear: colour24 averages neighbours (its pixels half a site off\n"
       "                the sample grid; frames from 4 x 4), colour32 gives each 2 x 2\n"
       "                cell one colour\n"
       "  --palette F   pseudo-colour palette file, read once before the first frame\n"
       "  --palette-format K  0 binary RGB, 1 binary planes, 2 text RGB, 3 text planes\n"
       "                (default by name: .txt, .csv, .map 2, anything else 0)\n";
  return h;
}

// A worked case of the formula printed last: with black 100, white 1100, a smallest factor of 100
// and a channel factor of 200, that channel's white point is 100 + 1000 * 100 / 200 = 600.
std::string white_balance_help() {
  return "White balance (Bayer frames):\n"
         "  --white-balance LOW HIGH   estimate red, green, blue factors in percent from\n"
         "                             samples between LOW% and HIGH% of full scale\n"
         "                             (0 <= LOW < HIGH <= 100), with the black point\n"
         "                             subtracted; print them\n"
         "  --apply-white-balance      colour modes: per-channel white points from them\n"
         "                             (the smallest factor keeps --white, the others scale\n"
         "                             down: white_c = black + (white-black) * min / f_c)\n";
}

// The empty std::string in front makes the chain a string concatenation. each is put into the
// middle of the --verbose sentence, so it has to read well after "say per".
std::string run_help(const char* each) {
  return std::string() +
         "  --threads N   threads for the conversion and the PNG compression (default: every\n"
         "                CPU the process may use; 1: no threads started)\n"
         "  --isa NAME    use at most this instruction set: scalar, sse2, avx2 or avx512\n"
         "                (default: the CPU's best); every set writes the same bytes, so\n"
         "                a file that differs between two traces a fault to one form\n"
         "  --verbose     say per " +
         each +
         " what was chosen and how long it took, and which\n"
         "                instruction set ran\n"
         "  --version     the tool's and the library's versions\n";
}

// Asks the dynamic loader which file holds nolcnv_initlib, then follows symbolic links to the real
// file, whose name carries the full version: a name ending in ".so.1.2.3" gives "1.2.3", the 4
// skipped characters being ".so.". If realpath fails, the loader's own name is used. A name
// without ".so." gives "unknown".
std::string library_version() {
  Dl_info where{};
  if (!dladdr(reinterpret_cast<void*>(&nolcnv_initlib), &where) || !where.dli_fname)
    return "unknown";
  // realpath allocates its result with malloc, hence free as the deleter. dli_fname is not
  // allocated for the caller and must not be freed.
  std::unique_ptr<char, decltype(&std::free)> real{realpath(where.dli_fname, nullptr), &std::free};
  std::string file = real ? real.get() : where.dli_fname;
  auto so = file.rfind(".so.");
  return so == std::string::npos ? "unknown" : file.substr(so + 4);
}

void apply_isa(const FrameOptions& o) {
  if (o.isa && nolcnv_set_isa_limit(o.isa->c_str()) != CNV_OK)
    throw usage_error("--isa: expected scalar, sse2, avx2 or avx512, got '" + *o.isa + "'");
}

// Describes the set in use, so it belongs after apply_isa has set the limit. The last case is a
// limit above what runs: if avx2 is active under --isa avx512, the text says that avx512 is above
// the CPU's best.
std::string isa_text(const FrameOptions& o) {
  const std::string active = nolcnv_active_isa();
  return "instruction set " + active +
         (!o.isa             ? std::string(" (the CPU's best)")
          : *o.isa == active ? std::string(" (--isa)")
                             : " (the CPU's best; --isa " + *o.isa + " is above it)");
}

// Stores the palette in o.render, which settle_frame copies for each frame, so one call before the
// first frame serves them all. A given --palette-format overrides the format derived from the file
// name, and the verbose line says which of the two decided.
void load_palette_option(FrameOptions& o, const Say& say) {
  if (o.palette.empty()) return;
  const int format = o.palette_format.value_or(palette_format_for(o.palette));
  o.render.palette = load_palette(o.palette, format);
  if (o.verbose)
    say("palette " + o.palette + ": format " + std::to_string(format) + " (" +
        palette_format_name(format) + (o.palette_format ? ")" : ", from the name)"));
}

// One of s.words and s.sent must be set; words is used when both are. The order of the steps
// matters: shift, count, choose the bits, clamp, then place the points, each step working on what
// the one before left.
Settled settle_frame(const FrameOptions& o, const FrameSamples& s, const std::string& in,
                     const Say& say, const std::string& note) {
  Settled out;
  RenderOptions& r = out.render;
  // A copy for each frame: the tone and channel white points settled below must not carry over to
  // the next frame through o.
  r = o.render;
  Tone& t = r.tone;
  int shift = 0;
  // Without auto the shift is 16 minus the bits: --bits 10 shifts by 6, so 0xFFC0 becomes 1023,
  // and with no --bits 12 is assumed and the shift is 4. With auto it is the number of low bits
  // that are zero in all samples, but at most kAutoBitsLeast.
  if (s.words && o.msb) {
    shift = o.auto_bits ? std::min(zero_low_bits(*s.words), kAutoBitsLeast)
                        : 16 - (o.bits ? o.bits : 12);
    shift_down(*s.words, shift);
  }
  // Taken after the shift, so that it counts the levels that will be converted, and before
  // clamp_samples, which would hide the samples above top from the warning.
  const Histogram histogram = s.words ? histogram_of(*s.words) : histogram_of(*s.sent);
  const uint16_t brightest = histogram.brightest();
  if (o.auto_bits) {
    t.bits = bits_for(brightest);
  } else {
    // An explicit --bits comes first. With --msb on words the depth is what the shift left, 16 - 4
    // = 12 by default, and otherwise it is the input's own default.
    t.bits = o.bits ? o.bits : o.msb ? 16 - shift : s.default_bits;
  }
  const int top = (1 << t.bits) - 1;
  const uint64_t clamped = histogram.above(top);
  if (s.words) clamp_samples(*s.words, t.bits);
  t.black = 0;
  t.white = top;
  // The automatic points replace the defaults first and explicit ones are written over them, so
  // --auto with --black 64 keeps 64 and takes only the white point from the histogram.
  if (o.automatic) auto_points(histogram, t.bits, t.black, t.white);
  if (o.black) t.black = *o.black;
  if (o.white) t.white = *o.white;
  // The tables hold levels 0 to top: points beyond it mean top, as the
  // library would clamp them. A pair that meets there would make the image
  // a threshold the user never asked for.
  const int asked_black = t.black, asked_white = t.white;
  t.black = std::min(t.black, top);
  t.white = std::min(t.white, top);
  // Names a point by where it came from and shows the lowered value if it was changed: --white
  // 4000 on a 10-bit frame reads "--white 4000 (1023 at 10 bits)".
  auto point = [&](const char* name, const std::optional<int>& given, int asked, int used) {
    std::string d = given ? std::string("--") + name + " " + std::to_string(asked)
                          : std::string(o.automatic ? "the --auto " : "the default ") + name +
                                " point " + std::to_string(asked);
    if (used != asked)
      d += " (" + std::to_string(used) + " at " + std::to_string(t.bits) + " bits)";
    return d;
  };
  // check_frame_options cannot catch every such pair: --black 2000 --white 4000 is in order, but
  // at 10 bits both become 1023. A single given point can also meet the default or automatic value
  // of the other.
  if (t.black >= t.white)
    throw input_error(in, point("black", o.black, asked_black, t.black) + " is not below " +
                              point("white", o.white, asked_white, t.white) +
                              ": the black point must be below the white point");
  if (clamped) {
    const uint64_t n = histogram.total;
    // Rounds to the nearest percent by adding half of n: of 1000 samples, 5 clamped give 1 and 4
    // give 0, which is reported as "less than 1%". n cannot be 0 here, since some sample was
    // counted as clamped.
    const uint64_t percent = (clamped * 100 + n / 2) / n;
    say(in +
        ": warning: " + (percent ? std::to_string(percent) + "%" : std::string("less than 1%")) +
        " of samples exceed " + std::to_string(top) + ": is --bits right?");
  } else if (!o.automatic && !o.white && brightest < (top + 1) / kDimFraction) {
    // Reached only when nothing was clamped. With --auto or --white the white point does not rest
    // on the bit depth alone, so a dim frame is then no hint of a wrong --bits.
    say(in + ": warning: the brightest sample, " + std::to_string(brightest) + ", is below 1/" +
        std::to_string(kDimFraction) + " of " + std::to_string(top) + ": is --bits right?");
  }
  // The default points, 0 and top, are never lowered, so they appear as bare numbers. A lowered
  // --white 5000 at 12 bits appears as "white 4095 (--white 5000 clamped to 12 bits)".
  auto used = [&](const char* name, int asked, int value) {
    return std::string(", ") + name + " " + std::to_string(value) +
           (value != asked ? " (--" + std::string(name) + " " + std::to_string(asked) +
                                 " clamped to " + std::to_string(t.bits) + " bits)"
                           : "");
  };
  const int width = s.words ? s.words->width : s.sent->width;
  const int height = s.words ? s.words->height : s.sent->height;
  out.chosen = std::to_string(width) + " x " + std::to_string(height) + ", bits " +
               std::to_string(t.bits) +
               (shift ? " (shifted down by " + std::to_string(shift) + ")" : "") +
               used("black", asked_black, t.black) + used("white", asked_white, t.white) + note;
  if (is_colour(r.mode)) out.chosen += std::string(", demosaic ") + demosaic_name(r.demosaic);
  if (o.wb_band) {
    const int low = (*o.wb_band)[0], high = (*o.wb_band)[1];
    // Runs after the points are settled because the estimate takes the final black point. Words
    // carry no Bayer layout, so r.phase is passed with them; the call for a sent frame takes no
    // phase.
    WhiteBalance wb =
        s.words ? estimate_white_balance(*s.words, t.bits, r.phase, low, high, t.black, in, r.pool)
                : estimate_white_balance(*s.sent, t.bits, low, high, t.black, in, r.pool);
    // In this mode the line is the whole result: not writing it is a failure.
    if (std::printf("%s: white balance: red %d green %d blue %d\n", in.c_str(), wb.red, wb.green,
                    wb.blue) < 0)
      throw ToolError(kExitFailure,
                      std::string("standard output: write error: ") + std::strerror(errno));
    // printf may only fill the buffer and report success. Flushing here brings a full disk or
    // closed pipe to light as an error for this frame.
    finish_stdout();
    out.chosen += ", white balance red " + std::to_string(wb.red) + " green " +
                  std::to_string(wb.green) + " blue " + std::to_string(wb.blue);
    // Without --apply-white-balance the factors are only printed and noted in chosen; the
    // conversion keeps the white point common to the channels.
    if (o.apply_wb) r.channel_white = white_points_for(wb, t.black, t.white);
  }
  return out;
}

// The calls are qualified because the parameter render hides the function of that name. s.sent is
// dereferenced whenever words is null, so it must then be set.
Image render_samples(const FrameSamples& s, const RenderOptions& render, const std::string& name) {
  return s.words ? nolcnv_tools::render(*s.words, render, name)
                 : nolcnv_tools::render(*s.sent, render, name);
}

}  // namespace nolcnv_tools
