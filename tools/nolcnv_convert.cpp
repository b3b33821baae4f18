// nolcnv-convert: raw camera frames to BMP or PNG images through libnolcnv.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/frame_io.h"
#include "common/image.h"
#include "common/output_file.h"
#include "common/palette_file.h"
#include "common/render.h"
#include "common/sample_levels.h"
#include "common/tool_error.h"
#include "nolcnv.h"
#include "nolcnv_threads.h"

using namespace nolcnv_tools;

namespace {

// What a frame may hold before it is read: 2^28 pixels (16384 x 16384) is
// several times the largest sensors' frames, and 512 MiB of samples.
constexpr long long kDefaultMaxPixels = 1LL << 28;
// What one file may make the tool hold at once (--max-memory).
constexpr uint64_t kDefaultMaxMemory = uint64_t{2} << 30;
// What it holds whatever the file: lookup tables (a few curves of at most
// 2^16 entries), the --auto histogram, the decoders' and encoder's state.
constexpr uint64_t kFixedBytes = uint64_t{2} << 20;
constexpr uint64_t kMostMemory = uint64_t{1} << 62;
constexpr long long kMostPixels = 1LL << 40;
constexpr int kMostThreads = 4096;
constexpr int kMostPages = 1 << 30;

void usage(FILE* out) {
  std::fprintf(out,
      "usage: nolcnv-convert [options] INPUT OUTPUT.{bmp,png}\n"
      "       nolcnv-convert [options] -o DIR INPUT...\n"
      "       nolcnv-convert [options] --white-balance LOW HIGH INPUT\n"
      "\n"
      "Input (by extension: .pgm/.pnm PGM, .tif/.tiff TIFF, .png PNG, anything else raw;\n"
      "'-' reads standard input: PGM when it starts with P5, raw otherwise):\n"
      "  --width N --height N   geometry of a raw file (checked against PGM/TIFF/PNG headers)\n"
      "  --offset N             bytes to skip before the samples of a raw file\n"
      "  --stride BYTES         bytes from one raw row to the next (rows with padding)\n"
      "  --packed12             raw samples are 12-bit packed (Mono12p: 3 bytes, 2 samples)\n"
      "                         otherwise raw samples are 16-bit little-endian\n"
      "  --big-endian           16-bit raw samples with the most significant byte first\n"
      "  --crop X,Y,W,H         convert only this rectangle (also how an odd Bayer size\n"
      "                         becomes even)\n"
      "  --page N               the page of a multi-page TIFF to convert, from 1; without\n"
      "                         it such a file is refused, except with -o DIR, which\n"
      "                         writes every page, as NAME-p1, NAME-p2, ... (numbers\n"
      "                         zero-padded to the width of the page count)\n"
      "  --max-pixels N         refuse frames of more pixels, from the header (default %lld)\n"
      "  --max-memory BYTES     most the tool may hold at once for a file (frame, reader's\n"
      "                         buffers, image, PNG encoder's bands) and may read from a\n"
      "                         pipe, checked from the header before a sample is read\n"
      "                         (default 2G; K, M, G, T or KiB ... TiB: powers of 1024)\n"
      "  PGM: binary P5, 16-bit big-endian samples (maxval > 255) or 8-bit\n"
      "  TIFF: 16-bit unsigned greyscale, %s\n"
      "  PNG: greyscale of 1 to 16 bits, %s\n"
      "\n"
      "Tone:\n"
      "  --bits N|auto significant bits, 1-16 (default: 12; PGM: from maxval; TIFF: 16;\n"
      "                PNG: sBIT or its depth); auto: the fewest from 8 to 16 that hold\n"
      "                the frame's largest sample. Samples above 2^N-1 are clamped to\n"
      "                it, with a warning saying how many\n"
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
      "  --invert      negative image\n"
      "\n"
      "Output ('-' writes standard output, in the --format given):\n"
      "  --mode M      grey8 grey24 grey32 pseudo24 pseudo32 colour24 colour32\n"
      "                (default grey8)\n"
      "  --flip        frame row 0 at the bottom      --mirror  frame column 0 at the right\n"
      "  --phase P     Bayer layout of colour modes: 0 or RGGB, 1 or GRBG, 2 or BGGR,\n"
      "                3 or GBRG (GenICam names: row 0's first two sites, then row 1's)\n"
      "  --demosaic D  colour modes: hq (default) or bilinear.\n"
      "                hq: gradient-corrected, each missing colour from the 5 x 5 samples\n"
      "                around the site: every pixel on its own site, sharper, with fewer\n"
      "                colour fringes; frames from 2 x 2.\n"
      "                bilinear: colour24 averages neighbours (its pixels half a site off\n"
      "                the sample grid; frames from 4 x 4), colour32 gives each 2 x 2\n"
      "                cell one colour\n"
      "  --palette F   pseudo-colour palette file, read once before the first frame\n"
      "  --palette-format K  0 binary RGB, 1 binary planes, 2 text RGB, 3 text planes\n"
      "                (default by name: .txt, .csv, .map 2, anything else 0)\n"
      "  -o DIR        several inputs: write DIR/<input name>.<format>\n"
      "  --format F    bmp or png, the format for -o and for '-' (default %s)\n"
      "  --png-level L zlib level 0-9 (default %d: fastest; 0 stores, 9 smallest)\n"
      "  Output files: .bmp (8-bit with a grey colour table, 24- or 32-bit), %s\n"
      "  An output name is written through links to a regular file, or created new\n"
      "  in an existing folder; anything else, or the input itself, is refused\n"
      "\n"
      "White balance (Bayer frames):\n"
      "  --white-balance LOW HIGH   estimate red, green, blue factors in percent from\n"
      "                             samples between LOW%% and HIGH%% of full scale\n"
      "                             (0 <= LOW < HIGH <= 100), with the black point\n"
      "                             subtracted; print them\n"
      "  --apply-white-balance      colour modes: per-channel white points from them\n"
      "                             (the smallest factor keeps --white, the others scale\n"
      "                             down: white_c = black + (white-black) * min / f_c)\n"
      "\n"
      "  --threads N   threads for the conversion and the PNG compression (default: every\n"
      "                CPU the process may use; 1: no threads started)\n"
      "  --isa NAME    use at most this instruction set: scalar, sse2, avx2 or avx512\n"
      "                (default: the CPU's best); every set writes the same bytes, so\n"
      "                a file that differs between two traces a fault to one form\n"
      "  --verbose     say per file what was chosen and how long it took, and which\n"
      "                instruction set ran\n"
      "  --version     the tool's and the library's versions\n"
      "\n"
      "Exit status: 0 success, 1 failure, 2 usage or input error (nothing written).\n"
      "SIGINT, SIGTERM and SIGHUP remove a partly written output before ending the tool;\n"
      "a file size limit (ulimit -f) is a write error.\n",
      kDefaultMaxPixels,
      tiff_supported() ? "through libtiff" : "not available in this build (no libtiff)",
      png_supported() ? "through libpng" : "not available in this build (no libpng)",
      png_supported() ? "png" : "bmp", kDefaultPngLevel,
      png_supported() ? ".png" : "no .png in this build (no libpng)");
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

// A byte count: digits, then K, M, G or T (or KiB ... TiB; powers of 1024).
uint64_t parse_bytes(const std::string& option, const char* text) {
  auto bad = [&] {
    return usage_error(option + ": expected a byte count from 1 to 2^62 such as 2147483648, 512M or " +
                       "2GiB, got '" + text + "'");
  };
  errno = 0;
  char* end = nullptr;
  if (!std::isdigit(static_cast<unsigned char>(text[0]))) throw bad();
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno) throw bad();
  std::string unit = end;
  for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const char* const kUnits[] = {"", "k", "m", "g", "t"};
  for (int i = 0; i < 5; ++i) {
    if (unit != kUnits[i] && (i == 0 || unit != std::string(kUnits[i]) + "ib")) continue;
    const int shift = 10 * i;
    if (v < 1 || v > kMostMemory >> shift) throw bad();
    return static_cast<uint64_t>(v) << shift;
  }
  throw bad();
}

std::string bytes_text(uint64_t bytes) {
  static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  int unit = 0;
  while (unit < 6 && bytes >> (10 * (unit + 1))) ++unit;
  char b[48];
  if (unit == 0) {
    std::snprintf(b, sizeof b, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else if (bytes % (uint64_t{1} << (10 * unit)) == 0) {
    std::snprintf(b, sizeof b, "%llu %s", static_cast<unsigned long long>(bytes >> (10 * unit)), kUnits[unit]);
  } else {
    std::snprintf(b, sizeof b, "%.1f %s", static_cast<double>(bytes) / static_cast<double>(uint64_t{1} << (10 * unit)),
                  kUnits[unit]);
  }
  return b;
}

// What the tool holds at once for one file, each part known before a
// sample is read. Reading holds the frame and the reader's buffers; the
// conversion the frame and the image; writing the image and the encoder's
// bands (the frame is freed by then).
struct MemoryNeed {
  uint64_t frame = 0, reader = 0, image = 0, encoder = 0;
  uint64_t peak() const { return kFixedBytes + std::max({frame + reader, frame + image, image + encoder}); }
  std::string text() const {
    std::string t = bytes_text(peak()) + " at once (the frame " + bytes_text(frame);
    if (reader) t += ", reading " + bytes_text(reader);
    if (image) t += ", the image " + bytes_text(image);
    if (encoder) t += ", a PNG band " + bytes_text(encoder);
    return t + ", tables " + bytes_text(kFixedBytes) + ")";
  }
};

double parse_double(const std::string& option, const char* text) {
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (errno || end == text || *end || !std::isfinite(v) || v < 0)
    throw usage_error(option + ": expected a non-negative number, got '" + text + "'");
  return v;
}

struct Crop {
  int x = 0, y = 0, width = 0, height = 0;
};

struct Options {
  RawGeometry geometry;
  RenderOptions render;
  int bits = 0;  // 0: from the input
  bool auto_bits = false;
  bool msb = false;
  std::optional<int> black, white;
  bool automatic = false;
  std::optional<std::array<int, 2>> wb_band;
  bool apply_wb = false;
  std::string out_dir;
  std::optional<OutputFormat> format;
  bool demosaic_given = false;
  std::string palette;
  std::optional<int> palette_format;
  std::optional<Crop> crop;
  int page = 0;  // --page, 0: not given
  long long max_pixels = kDefaultMaxPixels;
  uint64_t max_memory = kDefaultMaxMemory;
  int png_level = kDefaultPngLevel;
  int threads = 0;  // 0: every CPU
  std::optional<std::string> isa;  // none: the CPU's best
  bool verbose = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> positional;
};

Crop parse_crop(const char* text) {
  Crop c;
  char tail = 0;
  if (std::sscanf(text, "%d,%d,%d,%d%c", &c.x, &c.y, &c.width, &c.height, &tail) != 4 || c.x < 0 ||
      c.y < 0 || c.width < 1 || c.height < 1)
    throw usage_error(std::string("--crop: expected X,Y,W,H (X, Y from 0; W, H from 1), got '") + text + "'");
  return c;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) throw usage_error(a + ": missing value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--width") {
      o.geometry.width = static_cast<int>(parse_int(a, value(), 1, 1 << 20));
    } else if (a == "--height") {
      o.geometry.height = static_cast<int>(parse_int(a, value(), 1, 1 << 20));
    } else if (a == "--offset") {
      o.geometry.offset = parse_int(a, value(), 0, 1LL << 40);
    } else if (a == "--stride") {
      o.geometry.stride = parse_int(a, value(), 1, 1LL << 32);
    } else if (a == "--packed12") {
      o.geometry.packed12 = true;
    } else if (a == "--big-endian") {
      o.geometry.big_endian = true;
    } else if (a == "--page") {
      o.page = static_cast<int>(parse_int(a, value(), 1, kMostPages));
    } else if (a == "--crop") {
      o.crop = parse_crop(value());
    } else if (a == "--max-pixels") {
      o.max_pixels = parse_int(a, value(), 1, kMostPixels);
    } else if (a == "--max-memory") {
      o.max_memory = parse_bytes(a, value());
    } else if (a == "--bits") {
      const char* v = value();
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
    } else if (a == "--phase") {
      const char* v = value();
      auto phase = parse_phase(v);
      if (!phase)
        throw usage_error(std::string("--phase: expected 0-3 or RGGB, GRBG, BGGR, GBRG, got '") + v + "'");
      o.render.phase = *phase;
    } else if (a == "--demosaic") {
      const char* v = value();
      auto demosaic = parse_demosaic(v);
      if (!demosaic) throw usage_error(std::string("--demosaic: expected bilinear or hq, got '") + v + "'");
      o.render.demosaic = *demosaic;
      o.demosaic_given = true;
    } else if (a == "--palette") {
      o.palette = value();
    } else if (a == "--palette-format") {
      o.palette_format = static_cast<int>(parse_int(a, value(), 0, 3));
    } else if (a == "--white-balance") {
      int lo = static_cast<int>(parse_int(a, value(), 0, 100));
      int hi = static_cast<int>(parse_int(a, value(), 0, 100));
      if (lo >= hi)
        throw usage_error("--white-balance LOW HIGH: LOW must be below HIGH, got " + std::to_string(lo) +
                          " and " + std::to_string(hi));
      o.wb_band = std::array<int, 2>{lo, hi};
    } else if (a == "--apply-white-balance") {
      o.apply_wb = true;
    } else if (a == "-o") {
      o.out_dir = value();
    } else if (a == "--format") {
      std::string f = value();
      if (f == "bmp") {
        o.format = OutputFormat::bmp;
      } else if (f == "png") {
        if (!png_supported()) throw usage_error("--format png: this build has no PNG support");
        o.format = OutputFormat::png;
      } else {
        throw usage_error("--format: expected bmp or png, got '" + f + "'");
      }
    } else if (a == "--png-level") {
      o.png_level = static_cast<int>(parse_int(a, value(), 0, kMaxPngLevel));
    } else if (a == "--threads") {
      o.threads = static_cast<int>(parse_int(a, value(), 1, kMostThreads));
    } else if (a == "--isa") {
      o.isa = value();
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a.size() > 1 && a[0] == '-') {
      throw usage_error("unknown option '" + a + "'");
    } else {
      o.positional.push_back(a);
    }
  }
  if (o.help || o.version) return o;
  if (o.black && o.white && *o.black >= *o.white)
    throw usage_error("--black " + std::to_string(*o.black) + " is not below --white " +
                      std::to_string(*o.white) + ": the black point must be below the white point");
  if (o.apply_wb && !o.wb_band) throw usage_error("--apply-white-balance needs --white-balance LOW HIGH");
  if (o.apply_wb && !is_colour(o.render.mode))
    throw usage_error("--apply-white-balance needs a colour mode");
  if (o.demosaic_given && !is_colour(o.render.mode)) throw usage_error("--demosaic needs a colour mode");
  if (!o.palette.empty() && o.render.mode != Mode::pseudo24 && o.render.mode != Mode::pseudo32)
    throw usage_error("--palette needs a pseudo-colour mode");
  if (o.palette_format && o.palette.empty()) throw usage_error("--palette-format needs --palette");
  const bool to_stdout = o.out_dir.empty() && o.positional.size() == 2 && o.positional[1] == kStandardStream;
  if (o.format && o.out_dir.empty() && !to_stdout) throw usage_error("--format needs -o DIR or the output -");
  return o;
}

std::string base_name(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
  auto dot = b.find_last_of('.');
  if (dot != std::string::npos && dot > 0) b.resize(dot);
  return b;
}

std::string library_version() {
  Dl_info where{};
  if (!dladdr(reinterpret_cast<void*>(&nolcnv_initlib), &where) || !where.dli_fname) return "unknown";
  std::unique_ptr<char, decltype(&std::free)> real{realpath(where.dli_fname, nullptr), &std::free};
  std::string file = real ? real.get() : where.dli_fname;
  auto so = file.rfind(".so.");
  return so == std::string::npos ? "unknown" : file.substr(so + 4);
}

void say(const std::string& line) { std::fprintf(stderr, "nolcnv-convert: %s\n", line.c_str()); }

struct Job {
  std::string in, out;
  OutputFormat format = OutputFormat::bmp;
  int page = 0;      // as RawGeometry::page
  std::string name;  // in messages: the input, and the page when it has several
};

// Reads, converts and writes one file; the output is created only once the
// image is complete.
void convert_one(const Options& o, const Job& job, const WriteSettings& write) {
  const auto started = std::chrono::steady_clock::now();
  const std::string& in = job.name;
  const int depth = mode_depth(o.render.mode);
  std::optional<OutputTarget> target;
  if (!job.out.empty()) {
    target = resolve_output(job.out);
    check_not_input(*target, job.in);
  }
  RawGeometry geometry = o.geometry;
  geometry.page = job.page;
  // Every limit that the geometry decides is checked before a sample is read.
  WriteSettings writing = write;
  std::string memory_note;
  Frame frame = read_frame(job.in, geometry, [&](const FrameClaim& claim) {
    const int width = claim.width, height = claim.height;
    const long long pixels = static_cast<long long>(width) * height;
    if (pixels > o.max_pixels)
      throw input_error(in, std::to_string(width) + " x " + std::to_string(height) + " is " +
                                std::to_string(pixels) + " pixels, more than --max-pixels " +
                                std::to_string(o.max_pixels));
    if (o.crop && (static_cast<long long>(o.crop->x) + o.crop->width > width ||
                   static_cast<long long>(o.crop->y) + o.crop->height > height))
      throw input_error(in, "--crop " + std::to_string(o.crop->x) + "," + std::to_string(o.crop->y) + "," +
                                std::to_string(o.crop->width) + "," + std::to_string(o.crop->height) +
                                " does not lie inside the " + std::to_string(width) + " x " +
                                std::to_string(height) + " frame");
    const int out_width = o.crop ? o.crop->width : width, out_height = o.crop ? o.crop->height : height;
    if (target) check_output_limits(job.out, job.format, out_width, out_height, depth);
    if (claim.stream_bytes > o.max_memory)
      throw input_error(in, "the geometry means reading " + bytes_text(claim.stream_bytes) +
                                " (offset, rows and their padding), more than --max-memory " +
                                bytes_text(o.max_memory));
    MemoryNeed need;
    need.frame = frame_bytes(width, height);
    need.reader = claim.reader_bytes;
    if (target) {
      need.image = image_bytes(o.render.mode, out_width, out_height);
      if (job.format == OutputFormat::png) need.encoder = png_band_bytes(out_width, out_height, depth, write.png_level);
    }
    if (need.peak() > o.max_memory)
      throw input_error(in, std::to_string(width) + " x " + std::to_string(height) + " needs " + need.text() +
                                ", more than --max-memory " + bytes_text(o.max_memory));
    // The encoder takes what the image leaves; one band of it is counted.
    writing.memory = o.max_memory - kFixedBytes - need.image;
    memory_note = ", memory at most " + bytes_text(need.peak());
  });
  if (o.crop) crop(frame, o.crop->x, o.crop->y, o.crop->width, o.crop->height);
  RenderOptions r = o.render;
  Tone& t = r.tone;
  int shift = 0;
  if (o.msb) {
    shift = o.auto_bits ? std::min(zero_low_bits(frame), kAutoBitsLeast) : 16 - (o.bits ? o.bits : 12);
    shift_down(frame, shift);
  }
  const uint16_t brightest = max_sample(frame);
  if (o.auto_bits) {
    t.bits = bits_for(brightest);
  } else {
    t.bits = o.bits ? o.bits : o.msb ? 16 - shift : frame.bits ? frame.bits
                   : input_kind(job.in, o.geometry) == InputKind::tiff ? 16 : 12;
  }
  const int top = (1 << t.bits) - 1;
  const size_t clamped = clamp_samples(frame, t.bits);
  t.black = 0;
  t.white = top;
  if (o.automatic) auto_points(frame, t.bits, t.black, t.white);
  if (o.black) t.black = *o.black;
  if (o.white) t.white = *o.white;
  // The tables hold levels 0 to top: points beyond it mean top, as the
  // library would clamp them. A pair that meets there would make the image
  // a threshold the user never asked for.
  const int asked_black = t.black, asked_white = t.white;
  t.black = std::min(t.black, top);
  t.white = std::min(t.white, top);
  auto point = [&](const char* name, const std::optional<int>& given, int asked, int used) {
    std::string d = given ? std::string("--") + name + " " + std::to_string(asked)
                          : std::string(o.automatic ? "the --auto " : "the default ") + name +
                                " point " + std::to_string(asked);
    if (used != asked) d += " (" + std::to_string(used) + " at " + std::to_string(t.bits) + " bits)";
    return d;
  };
  if (t.black >= t.white)
    throw input_error(in, point("black", o.black, asked_black, t.black) + " is not below " +
                              point("white", o.white, asked_white, t.white) +
                              ": the black point must be below the white point");
  if (clamped) {
    const size_t n = frame.samples.size();
    const size_t percent = (clamped * 100 + n / 2) / n;
    say(in + ": warning: " + (percent ? std::to_string(percent) + "%" : std::string("less than 1%")) +
        " of samples exceed " + std::to_string(top) + ": is --bits right?");
  } else if (!o.automatic && !o.white && brightest < (top + 1) / kDimFraction) {
    say(in + ": warning: the brightest sample, " + std::to_string(brightest) + ", is below 1/" +
        std::to_string(kDimFraction) + " of " + std::to_string(top) + ": is --bits right?");
  }
  auto used = [&](const char* name, int asked, int value) {
    return std::string(", ") + name + " " + std::to_string(value) +
           (value != asked ? " (--" + std::string(name) + " " + std::to_string(asked) + " clamped to " +
                                 std::to_string(t.bits) + " bits)"
                           : "");
  };
  std::string chosen = std::to_string(frame.width) + " x " + std::to_string(frame.height) + ", bits " +
                       std::to_string(t.bits) + (shift ? " (shifted down by " + std::to_string(shift) + ")" : "") +
                       used("black", asked_black, t.black) + used("white", asked_white, t.white) +
                       memory_note;
  if (is_colour(r.mode)) chosen += std::string(", demosaic ") + demosaic_name(r.demosaic);
  if (o.wb_band) {
    WhiteBalance wb = estimate_white_balance(frame, t.bits, r.phase, (*o.wb_band)[0],
                                             (*o.wb_band)[1], t.black, in, r.pool);
    // In this mode the line is the whole result: not writing it is a failure.
    if (std::printf("%s: white balance: red %d green %d blue %d\n", in.c_str(), wb.red, wb.green,
                    wb.blue) < 0)
      throw ToolError(kExitFailure,
                      std::string("standard output: write error: ") + std::strerror(errno));
    finish_stdout();
    chosen += ", white balance red " + std::to_string(wb.red) + " green " + std::to_string(wb.green) +
              " blue " + std::to_string(wb.blue);
    if (o.apply_wb) r.channel_white = white_points_for(wb, t.black, t.white);
  }
  if (!job.out.empty()) {
    Image image = render(frame, r, in);
    Frame().samples.swap(frame.samples);  // the samples are done with: free them before writing
    write_image(job.out, job.format, image, writing);
  }
  if (o.verbose) {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    char took[32];
    std::snprintf(took, sizeof took, "%.1f ms", ms);
    say(in + (job.out.empty() ? "" : " -> " + job.out) + ": " + chosen + ", " + took);
  }
}

struct Pool {
  nolcnv_threads* p = nullptr;
  ~Pool() { nolcnv_threads_destroy(p); }
};

int run(int argc, char** argv) {
  Options o = parse(argc, argv);
  if (o.help || o.version) {
    if (o.help) {
      usage(stdout);
    } else {
      std::printf("nolcnv-convert %s (libnolcnv %s)\n", NOLCNV_VERSION_TEXT, library_version().c_str());
    }
    finish_stdout();
    return 0;
  }
  if (o.isa && nolcnv_set_isa_limit(o.isa->c_str()) != CNV_OK)
    throw usage_error("--isa: expected scalar, sse2, avx2 or avx512, got '" + *o.isa + "'");
  std::vector<Job> jobs;
  const OutputFormat default_format = png_supported() ? OutputFormat::png : OutputFormat::bmp;
  if (!o.out_dir.empty()) {
    if (o.positional.empty()) throw usage_error("-o DIR needs at least one input");
    struct stat st;
    if (stat(o.out_dir.c_str(), &st) != 0)
      throw ToolError(kExitUsage, o.out_dir + ": " +
                                      (errno == ENOENT ? std::string("the folder does not exist")
                                                       : std::strerror(errno)));
    if (!S_ISDIR(st.st_mode)) throw ToolError(kExitUsage, o.out_dir + ": not a directory");
    const OutputFormat f = o.format.value_or(default_format);
    const std::string folder = o.out_dir.back() == '/' ? o.out_dir : o.out_dir + "/";
    // Inputs of one base name would overwrite each other's output.
    std::map<std::string, std::string> first_for;
    for (const auto& in : o.positional) {
      if (in == kStandardInput) throw usage_error("-o DIR takes files, not standard input");
      const int pages = page_count(in, o.geometry);
      // Every page of a multi-page file, numbered from 1 to the width of
      // their count, unless --page picks one.
      const bool each = pages > 1 && !o.page;
      const int digits = static_cast<int>(std::to_string(pages).size());
      for (int p = each ? 1 : 0; p <= (each ? pages : 0); ++p) {
        std::string suffix;
        if (each) {
          const std::string n = std::to_string(p);
          suffix = "-p" + std::string(static_cast<size_t>(digits) - n.size(), '0') + n;
        }
        std::string out = folder + base_name(in) + suffix + extension(f);
        const int page = each ? p : o.page;
        std::string name = pages > 1 ? in + ": page " + std::to_string(page) : in;
        auto [it, fresh] = first_for.emplace(out, name);
        if (!fresh)
          throw ToolError(kExitUsage, "'" + it->second + "' and '" + name +
                                          "' would both be written to '" + out + "'");
        jobs.push_back({in, out, f, page, name});
      }
    }
  } else {
    const std::string& in = o.positional.empty() ? std::string() : o.positional[0];
    const int pages = o.positional.empty() ? 1 : page_count(in, o.geometry);
    const std::string name = pages > 1 && o.page ? in + ": page " + std::to_string(o.page) : in;
    if (o.wb_band && o.positional.size() == 1 && !o.apply_wb) {
      jobs.push_back({in, "", default_format, o.page, name});
    } else {
      if (o.positional.size() != 2) throw usage_error("expected INPUT OUTPUT, or -o DIR INPUT...");
      const std::string& out = o.positional[1];
      // A bad name is refused before any work.
      jobs.push_back({in, out,
                      out == kStandardStream ? o.format.value_or(default_format) : output_format(out),
                      o.page, name});
    }
  }

  remove_temporary_on_signals();
  nolcnv_initlib();
  struct Library {
    ~Library() { nolcnv_exitlib(); }
  } library;
  if (!o.palette.empty()) {
    const int format = o.palette_format.value_or(palette_format_for(o.palette));
    o.render.palette = load_palette(o.palette, format);
    if (o.verbose)
      say("palette " + o.palette + ": format " + std::to_string(format) + " (" + palette_format_name(format) +
          (o.palette_format ? ")" : ", from the name)"));
  }
  Pool pool;
  if (o.threads != 1) {
    pool.p = nolcnv_threads_create(static_cast<uint32_t>(o.threads));
    if (!pool.p && o.verbose) say("no thread pool (out of memory or threads): working on one thread");
  }
  o.render.pool = pool.p;
  const WriteSettings write{o.png_level, pool.p};
  if (o.verbose) say("threads " + std::to_string(nolcnv_threads_count(pool.p)));
  if (o.verbose) {
    const std::string active = nolcnv_active_isa();
    say("instruction set " + active +
        (!o.isa              ? std::string(" (the CPU's best)")
         : *o.isa == active ? std::string(" (--isa)")
                            : " (the CPU's best; --isa " + *o.isa + " is above it)"));
  }

  const bool progress = jobs.size() > 1 && isatty(STDERR_FILENO);
  int status = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (progress)
      std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", i + 1, jobs.size(), jobs[i].name.c_str());
    try {
      for_input(jobs[i].name, [&] { convert_one(o, jobs[i], write); });
    } catch (const ToolError& e) {
      if (progress) std::fputc('\n', stderr);
      say(e.what());
      status = std::max(status, e.status);
    }
  }
  if (progress) std::fputc('\n', stderr);
  // Every writer to standard output has flushed it and reported its own
  // failure: another flush here would report that failure twice.
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const ToolError& e) {
    say(e.what());
    return e.status;
  } catch (const std::exception& e) {
    say(e.what());
    return kExitFailure;
  }
}
