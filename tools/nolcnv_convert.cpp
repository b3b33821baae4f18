// nolcnv-convert: raw camera frames to BMP or PNG images through libnolcnv.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/frame_io.h"
#include "common/image.h"
#include "common/render.h"
#include "common/tool_error.h"
#include "nolcnv.h"

using namespace nolcnv_tools;

namespace {

void usage(FILE* out) {
  std::fprintf(out,
      "usage: nolcnv-convert [options] INPUT OUTPUT.{bmp,png}\n"
      "       nolcnv-convert [options] -o DIR INPUT...\n"
      "       nolcnv-convert [options] --white-balance LOW HIGH INPUT\n"
      "\n"
      "Input (by extension: .pgm/.pnm PGM, .tif/.tiff TIFF, anything else raw):\n"
      "  --width N --height N   geometry of a raw file (checked against PGM/TIFF headers)\n"
      "  --offset N             bytes to skip before the samples of a raw file\n"
      "  --packed12             raw samples are 12-bit packed (Mono12p: 3 bytes, 2 samples)\n"
      "                         otherwise raw samples are 16-bit little-endian\n"
      "  PGM: binary P5, 16-bit big-endian samples (maxval > 255) or 8-bit\n"
      "  TIFF: 16-bit unsigned greyscale, %s\n"
      "\n"
      "Tone:\n"
      "  --bits N      significant bits, 1-16 (default: 12; PGM: from maxval; TIFF: 16)\n"
      "                samples above 2^N-1 are clamped to it\n"
      "  --black N     black point (default 0)\n"
      "  --white N     white point (default 2^bits-1)\n"
      "  --auto        black and white points at the 0.1 and 99.9 percentiles;\n"
      "                --black/--white given as well take precedence\n"
      "  --gamma G     gamma (default 1.0)\n"
      "  --srgb        the sRGB curve in place of the gamma\n"
      "  --invert      negative image\n"
      "\n"
      "Output:\n"
      "  --mode M      grey8 grey24 grey32 pseudo24 pseudo32 colour24 colour32\n"
      "                (default grey8)\n"
      "  --flip        frame row 0 at the bottom      --mirror  frame column 0 at the right\n"
      "  --phase P     Bayer phase of colour modes: 0 RG/GB, 1 GR/BG, 2 BG/GR, 3 GB/RG\n"
      "  --palette F   pseudo-colour palette file     --palette-format K  0-3:\n"
      "                0 binary RGB, 1 binary planes, 2 text RGB, 3 text planes\n"
      "  -o DIR        several inputs: write DIR/<input name>.<format>\n"
      "  --format F    bmp or png, the format for -o (default %s)\n"
      "  Output files: .bmp (8-bit with a grey colour table, 24- or 32-bit), %s\n"
      "\n"
      "White balance (Bayer frames):\n"
      "  --white-balance LOW HIGH   estimate red, green, blue factors in percent from\n"
      "                             samples between LOW%% and HIGH%% of full scale, with\n"
      "                             the black point subtracted; print them\n"
      "  --apply-white-balance      colour modes: per-channel white points from them\n"
      "                             (the smallest factor keeps --white, the others scale\n"
      "                             down: white_c = black + (white-black) * min / f_c)\n"
      "\n"
      "Exit status: 0 success, 1 failure, 2 usage or input error (nothing written).\n",
      tiff_supported() ? "through libtiff" : "not available in this build (no libtiff)",
      png_supported() ? "png" : "bmp",
      png_supported() ? ".png through libpng" : "no .png in this build (no libpng)");
}

ToolError usage_error(const std::string& message) {
  return ToolError(kExitUsage, message + " (see --help)");
}

long long parse_int(const std::string& option, const char* text, long long lo, long long hi) {
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (errno || end == text || *end || v < lo || v > hi)
    throw usage_error(option + ": expected an integer from " + std::to_string(lo) + " to " +
                      std::to_string(hi) + ", got '" + text + "'");
  return v;
}

double parse_double(const std::string& option, const char* text) {
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (errno || end == text || *end || !std::isfinite(v) || v < 0)
    throw usage_error(option + ": expected a non-negative number, got '" + text + "'");
  return v;
}

struct Options {
  RawGeometry geometry;
  RenderOptions render;
  int bits = 0;  // 0: from the input
  std::optional<int> black, white;
  bool automatic = false;
  std::optional<std::array<int, 2>> wb_band;
  bool apply_wb = false;
  std::string out_dir;
  std::optional<OutputFormat> dir_format;
  bool palette_format_given = false;
  std::vector<std::string> positional;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) throw usage_error(a + ": missing value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      usage(stdout);
      std::exit(0);
    } else if (a == "--width") {
      o.geometry.width = static_cast<int>(parse_int(a, value(), 1, 1 << 20));
    } else if (a == "--height") {
      o.geometry.height = static_cast<int>(parse_int(a, value(), 1, 1 << 20));
    } else if (a == "--offset") {
      o.geometry.offset = parse_int(a, value(), 0, 1LL << 40);
    } else if (a == "--packed12") {
      o.geometry.packed12 = true;
    } else if (a == "--bits") {
      o.bits = static_cast<int>(parse_int(a, value(), 1, CNV_MAX_BITS));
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
    } else if (a == "--phase") {
      o.render.phase = static_cast<int>(parse_int(a, value(), 0, 3));
    } else if (a == "--palette") {
      o.render.palette = value();
    } else if (a == "--palette-format") {
      o.render.palette_format = static_cast<int>(parse_int(a, value(), 0, 3));
      o.palette_format_given = true;
    } else if (a == "--white-balance") {
      int lo = static_cast<int>(parse_int(a, value(), 0, 100));
      int hi = static_cast<int>(parse_int(a, value(), 0, 100));
      o.wb_band = std::array<int, 2>{lo, hi};
    } else if (a == "--apply-white-balance") {
      o.apply_wb = true;
    } else if (a == "-o") {
      o.out_dir = value();
    } else if (a == "--format") {
      std::string f = value();
      if (f == "bmp") {
        o.dir_format = OutputFormat::bmp;
      } else if (f == "png") {
        if (!png_supported()) throw usage_error("--format png: this build has no PNG support");
        o.dir_format = OutputFormat::png;
      } else {
        throw usage_error("--format: expected bmp or png, got '" + f + "'");
      }
    } else if (a.size() > 1 && a[0] == '-') {
      throw usage_error("unknown option '" + a + "'");
    } else {
      o.positional.push_back(a);
    }
  }
  if (o.apply_wb && !o.wb_band) throw usage_error("--apply-white-balance needs --white-balance LOW HIGH");
  if (o.apply_wb && !is_colour(o.render.mode))
    throw usage_error("--apply-white-balance needs a colour mode");
  if (!o.render.palette.empty() && o.render.mode != Mode::pseudo24 && o.render.mode != Mode::pseudo32)
    throw usage_error("--palette needs a pseudo-colour mode");
  if (o.palette_format_given && o.render.palette.empty())
    throw usage_error("--palette-format needs --palette");
  if (o.dir_format && o.out_dir.empty()) throw usage_error("--format needs -o DIR");
  return o;
}

std::string base_name(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
  auto dot = b.find_last_of('.');
  if (dot != std::string::npos && dot > 0) b.resize(dot);
  return b;
}

// Reads, converts and writes one file; the output is created only once the
// image is complete.
void convert_one(const Options& o, const std::string& in, const std::string& out) {
  Frame frame = read_frame(in, o.geometry);
  RenderOptions r = o.render;
  Tone& t = r.tone;
  t.bits = o.bits ? o.bits : frame.bits ? frame.bits
                   : input_kind(in, o.geometry) == InputKind::tiff ? 16 : 12;
  clamp_samples(frame, t.bits);
  const int top = (1 << t.bits) - 1;
  t.black = 0;
  t.white = top;
  if (o.automatic) auto_points(frame, t.bits, t.black, t.white);
  if (o.black) t.black = *o.black;
  if (o.white) t.white = *o.white;
  if (o.wb_band) {
    WhiteBalance wb = estimate_white_balance(frame, t.bits, r.phase, (*o.wb_band)[0],
                                             (*o.wb_band)[1], t.black, in);
    // In this mode the line is the whole result: not writing it is a failure.
    if (std::printf("%s: white balance: red %d green %d blue %d\n", in.c_str(), wb.red, wb.green,
                    wb.blue) < 0 ||
        std::fflush(stdout) != 0)
      throw ToolError(kExitFailure,
                      std::string("standard output: write error: ") + std::strerror(errno));
    if (o.apply_wb) r.channel_white = white_points_for(wb, t.black, std::min(t.white, top));
  }
  if (out.empty()) return;
  if (output_format(out) == OutputFormat::bmp)
    check_bmp_size(out, frame.width, frame.height, mode_depth(r.mode));
  Image image = render(frame, r, in);
  write_image(out, image);
}

int run(int argc, char** argv) {
  Options o = parse(argc, argv);
  std::vector<std::pair<std::string, std::string>> jobs;
  if (!o.out_dir.empty()) {
    if (o.positional.empty()) throw usage_error("-o DIR needs at least one input");
    struct stat st;
    if (stat(o.out_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      throw ToolError(kExitUsage, o.out_dir + ": not a directory");
    OutputFormat f = o.dir_format.value_or(png_supported() ? OutputFormat::png : OutputFormat::bmp);
    // Inputs of one base name would overwrite each other's output.
    std::map<std::string, std::string> first_for;
    for (const auto& in : o.positional) {
      std::string out = o.out_dir + "/" + base_name(in) + extension(f);
      auto [it, fresh] = first_for.emplace(out, in);
      if (!fresh)
        throw ToolError(kExitUsage, "'" + it->second + "' and '" + in +
                                        "' would both be written to '" + out + "'");
      jobs.emplace_back(in, out);
    }
  } else if (o.wb_band && o.positional.size() == 1 && !o.apply_wb) {
    jobs.emplace_back(o.positional[0], "");
  } else {
    if (o.positional.size() != 2) throw usage_error("expected INPUT OUTPUT, or -o DIR INPUT...");
    output_format(o.positional[1]);  // refuse a bad name before any work
    jobs.emplace_back(o.positional[0], o.positional[1]);
  }

  nolcnv_initlib();
  const bool progress = jobs.size() > 1 && isatty(STDERR_FILENO);
  int status = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (progress)
      std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", i + 1, jobs.size(), jobs[i].first.c_str());
    try {
      for_input(jobs[i].first, [&] { convert_one(o, jobs[i].first, jobs[i].second); });
    } catch (const ToolError& e) {
      if (progress) std::fputc('\n', stderr);
      std::fprintf(stderr, "nolcnv-convert: %s\n", e.what());
      status = std::max(status, e.status);
    }
  }
  if (progress) std::fputc('\n', stderr);
  nolcnv_exitlib();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const ToolError& e) {
    std::fprintf(stderr, "nolcnv-convert: %s\n", e.what());
    return e.status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nolcnv-convert: %s\n", e.what());
    return kExitFailure;
  }
}
