// nolcnv-convert: raw camera frames to BMP or PNG images through libnolcnv.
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
#include "common/frame_options.h"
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
// Upper bound for parse_bytes. A result of at most 2^62 fits 64 bits whatever unit was given.
constexpr uint64_t kMostMemory = uint64_t{1} << 62;
// The product of the largest --width and --height that parse takes, 2^20 each.
constexpr long long kMostPixels = 1LL << 40;
// Fits an int, so the cast of --page in parse loses nothing.
constexpr int kMostPages = 1 << 30;

// The two parts that depend on the build or on constants are formatted into fixed buffers first,
// then joined with the plain text. snprintf cuts what does not fit, so text added to either part
// must stay within its 2048 bytes.
void usage(FILE* out) {
  char limits[2048];
  std::snprintf(
      limits, sizeof limits,
      "  --max-pixels N         refuse frames of more pixels, from the header (default %lld)\n"
      "  --max-memory BYTES     most the tool may hold at once for a file (frame, reader's\n"
      "                         buffers, image, PNG encoder's bands) and may read from a\n"
      "                         pipe, checked from the header before a sample is read\n"
      "                         (default 2G; K, M, G, T or KiB ... TiB: powers of 1024)\n"
      "  PGM: binary P5, 16-bit big-endian samples (maxval > 255) or 8-bit\n"
      "  TIFF: 16-bit unsigned greyscale, %s\n"
      "  PNG: greyscale of 1 to 16 bits, %s\n",
      kDefaultMaxPixels,
      tiff_supported() ? "through libtiff" : "not available in this build (no libtiff)",
      png_supported() ? "through libpng" : "not available in this build (no libpng)");
  char output[2048];
  std::snprintf(output, sizeof output,
                "Output ('-' writes standard output, in the --format given):\n"
                "  -o DIR        several inputs: write DIR/<input name>.<format>\n"
                "  --format F    bmp or png, the format for -o and for '-' (default %s)\n"
                "  --png-level L zlib level 0-9 (default %d: fastest; 0 stores, 9 smallest)\n"
                "  Output files: .bmp (8-bit with a grey colour table, 24- or 32-bit), %s\n"
                "  An output name is written through links to a regular file, or created new\n"
                "  in an existing folder; anything else, or the input itself, is refused\n",
                png_supported() ? "png" : "bmp", kDefaultPngLevel,
                png_supported() ? ".png" : "no .png in this build (no libpng)");
  const std::string text =
      std::string(
          "usage: nolcnv-convert [options] INPUT OUTPUT.{bmp,png}\n"
          "       nolcnv-convert [options] -o DIR INPUT...\n"
          "       nolcnv-convert [options] --white-balance LOW HIGH INPUT\n"
          "\n"
          "Input (by extension: .pgm/.pnm PGM, .tif/.tiff TIFF, .png PNG, anything else raw;\n"
          "'-' reads standard input: PGM when it starts with P5, raw otherwise):\n"
          "  --width N --height N   geometry of a raw file (checked against PGM/TIFF/PNG headers)\n"
          "  --offset N             bytes to skip before the samples of a raw file\n"
          "  --pixel-format NAME    raw samples in a camera's pixel format, by its GenICam\n"
          "                         name (Mono8, Mono10p, Mono12p, Mono12Packed, Mono16,\n"
          "                         BayerRG8, BayerRG12p, BayerGB10Packed, BayerRG16, ...)\n"
          "                         or V4L2's (Y10P, Y12P, SRGGB10P, SBGGR12P, ...);\n"
          "                         without it raw samples are 16-bit little-endian words.\n"
          "                         A Bayer format names its layout. The frame converts as\n"
          "                         it lies, except with --crop, --msb or --bits below the\n"
          "                         format's depth: it is read as 16-bit words first\n"
          "  --stride BYTES         bytes from one raw row to the next (rows with padding);\n"
          "                         0 (default): rows follow each other, a packed format's\n"
          "                         as one continuous run (a row may end inside a byte)\n"
          "  --packed12             --pixel-format Mono12p, whose colour modes and white\n"
          "                         balance take the layout --phase gives\n"
          "  --big-endian           16-bit words with the most significant byte first\n"
          "  --crop X,Y,W,H         convert only this rectangle (also how an odd Bayer size\n"
          "                         becomes even); a Bayer format's layout follows X and Y\n"
          "  --page N               the page of a multi-page TIFF to convert, from 1; without\n"
          "                         it such a file is refused, except with -o DIR, which\n"
          "                         writes every page, as NAME-p1, NAME-p2, ... (numbers\n"
          "                         zero-padded to the width of the page count)\n") +
      limits + "\n" + tone_help(true) + "\n" + image_help(true) + "\n" + output + "\n" +
      white_balance_help() + "\n" + run_help("file") +
      "\n"
      "Exit status: 0 success, 1 failure, 2 usage or input error (nothing written).\n"
      "SIGINT, SIGTERM and SIGHUP remove a partly written output before ending the tool;\n"
      "a file size limit (ulimit -f) is a write error.\n";
  std::fputs(text.c_str(), out);
}

// A byte count: digits, then K, M, G or T (or KiB ... TiB; powers of 1024).
uint64_t parse_bytes(const std::string& option, const char* text) {
  // Builds the exception without throwing it, so that each check below can throw the same message.
  auto bad = [&] {
    return usage_error(option +
                       ": expected a byte count from 1 to 2^62 such as 2147483648, 512M or " +
                       "2GiB, got '" + text + "'");
  };
  // strtoull sets errno on overflow but does not clear it on success, so an older error would look
  // like a bad number.
  errno = 0;
  char* end = nullptr;
  // strtoull itself would skip leading spaces and take a sign, turning "-1" into a huge count.
  // Asking for a digit first rules both out.
  if (!std::isdigit(static_cast<unsigned char>(text[0]))) throw bad();
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno) throw bad();
  std::string unit = end;
  for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const char* const kUnits[] = {"", "k", "m", "g", "t"};
  // Index i is the power of 1024: "2GiB" leaves the unit "gib", which matches at i = 3, so 2 is
  // shifted by 30 to 2147483648. The i == 0 test keeps a bare "ib" from passing as a unit.
  for (int i = 0; i < 5; ++i) {
    if (unit != kUnits[i] && (i == 0 || unit != std::string(kUnits[i]) + "ib")) continue;
    const int shift = 10 * i;
    // The limit is shifted down rather than v up, so the comparison cannot overflow: with G, v may
    // be at most 2^32.
    if (v < 1 || v > kMostMemory >> shift) throw bad();
    return static_cast<uint64_t>(v) << shift;
  }
  // Reached when the text after the digits matches no unit, as in "10x" or "1.5G".
  throw bad();
}

// Takes the largest unit of which bytes holds at least one. Exact multiples print whole and the
// rest with one decimal: 2048 is "2 KiB", 1536 is "1.5 KiB". The unit stops at 6, which keeps the
// shifts at 60 or less.
std::string bytes_text(uint64_t bytes) {
  static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  int unit = 0;
  while (unit < 6 && bytes >> (10 * (unit + 1))) ++unit;
  char b[48];
  if (unit == 0) {
    std::snprintf(b, sizeof b, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else if (bytes % (uint64_t{1} << (10 * unit)) == 0) {
    std::snprintf(b, sizeof b, "%llu %s", static_cast<unsigned long long>(bytes >> (10 * unit)),
                  kUnits[unit]);
  } else {
    std::snprintf(b, sizeof b, "%.1f %s",
                  static_cast<double>(bytes) / static_cast<double>(uint64_t{1} << (10 * unit)),
                  kUnits[unit]);
  }
  return b;
}

// What the tool holds at once for one file, each part known before a
// sample is read. Reading holds the frame and the reader's buffers; the
// white balance of a frame in its pixel format the frame and its 16-bit
// words; the conversion the frame and the image; writing the image and the
// encoder's bands (the frame is freed by then).
struct MemoryNeed {
  // A part that does not apply to the job stays 0, which drops it from the maximum in peak() and
  // from the message in text().
  uint64_t frame = 0, reader = 0, balance = 0, image = 0, encoder = 0;
  // The stages follow one another, so the largest counts and not their sum. With a frame of 20
  // MiB, a reader of 5, an image of 30 and an encoder of 4, the stages are 25, 20, 50 and 34, and
  // the peak is 50 plus the 2 MiB of kFixedBytes.
  uint64_t peak() const {
    return kFixedBytes +
           std::max({frame + reader, frame + balance, frame + image, image + encoder});
  }
  // The parts listed need not add up to the figure in front, because that is the peak of the
  // stages and not their total.
  std::string text() const {
    std::string t = bytes_text(peak()) + " at once (the frame " + bytes_text(frame);
    if (reader) t += ", reading " + bytes_text(reader);
    if (balance) t += ", its 16-bit words for the white balance " + bytes_text(balance);
    if (image) t += ", the image " + bytes_text(image);
    if (encoder) t += ", a PNG band " + bytes_text(encoder);
    return t + ", tables " + bytes_text(kFixedBytes) + ")";
  }
};

// parse_crop ensures an origin of at least 0 and sides of at least 1. Whether the rectangle lies
// in the frame is known only once convert_one has the frame's size.
struct Crop {
  int x = 0, y = 0, width = 0, height = 0;
};

// Filled by parse. run then adds the palette and the thread pool, after which the jobs share it
// read-only: convert_one takes it as const and copies what it has to change.
struct Options {
  RawGeometry geometry;
  FrameOptions frame;
  std::string pixel_format_name;     // --pixel-format as given
  std::optional<FormatFacts> facts;  // of the raw pixel format, --packed12's included
  std::string out_dir;
  std::optional<OutputFormat> format;
  std::optional<Crop> crop;
  int page = 0;  // --page, 0: not given
  long long max_pixels = kDefaultMaxPixels;
  uint64_t max_memory = kDefaultMaxMemory;
  bool help = false;
  bool version = false;
  std::vector<std::string> positional;
};

Crop parse_crop(const char* text) {
  Crop c;
  // Catches trailing text: "0,0,64,64" converts four fields, while "0,0,64,64x" also fills tail
  // and returns 5, which the test for exactly 4 refuses.
  char tail = 0;
  if (std::sscanf(text, "%d,%d,%d,%d%c", &c.x, &c.y, &c.width, &c.height, &tail) != 4 || c.x < 0 ||
      c.y < 0 || c.width < 1 || c.height < 1)
    throw usage_error(std::string("--crop: expected X,Y,W,H (X, Y from 0; W, H from 1), got '") +
                      text + "'");
  return c;
}

// The Bayer 12p format whose layout --phase gives, for --packed12's colour.
uint32_t packed12_as_bayer(int phase) {
  static constexpr uint32_t kByPhase[] = {CNV_PF_BAYERRG12P, CNV_PF_BAYERGR12P, CNV_PF_BAYERBG12P,
                                          CNV_PF_BAYERGB12P};
  // The table is in phase order (RG, GR, BG, GB for 0 to 3), and the mask keeps the index inside
  // it.
  return kByPhase[phase & 3];
}

// Reads the arguments in one pass, then checks the options against each other. Those checks wait
// until after the loop because options may come in any order. Problems leave as usage errors,
// before a file is opened.
Options parse(int argc, char** argv) {
  Options o;
  FrameOptions& f = o.frame;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances i past the value, so the loop does not take it for an option or a file name. Call
    // it once per option.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) throw usage_error(a + ": missing value");
      return argv[++i];
    };
    // The shared frame options are tried first. What that call accepts does not reach the chain
    // below.
    if (parse_frame_option(f, argc, argv, i, true)) continue;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--width") {
      // The bound of 2^20 fits an int, so the cast is exact.
      o.geometry.width = static_cast<int>(parse_int(a, value(), 1, 1 << 20));
    } else if (a == "--height") {
      o.geometry.height = static_cast<int>(parse_int(a, value(), 1, 1 << 20));
    } else if (a == "--offset") {
      o.geometry.offset = parse_int(a, value(), 0, 1LL << 40);
    } else if (a == "--stride") {
      o.geometry.stride = parse_int(a, value(), 0, 1LL << 32);
    } else if (a == "--pixel-format") {
      o.pixel_format_name = value();
      // Two lookups have to succeed: the library must know the name, and packing_of must know how
      // to unpack the code it returns.
      o.geometry.pixel_format = nolcnv_pixel_format_from_name(o.pixel_format_name.c_str());
      if (!o.geometry.pixel_format || !packing_of(o.geometry.pixel_format))
        throw usage_error("--pixel-format: unknown pixel format '" + o.pixel_format_name +
                          "': expected a GenICam name such as Mono8, Mono12p, Mono12Packed, "
                          "BayerRG12p, BayerGB10Packed, BayerRG16, or a V4L2 name such as Y10P, "
                          "SRGGB12P");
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
    } else if (a == "-o") {
      o.out_dir = value();
    } else if (a == "--format") {
      std::string fm = value();
      if (fm == "bmp") {
        o.format = OutputFormat::bmp;
      } else if (fm == "png") {
        if (!png_supported()) throw usage_error("--format png: this build has no PNG support");
        o.format = OutputFormat::png;
      } else {
        throw usage_error("--format: expected bmp or png, got '" + fm + "'");
      }
    } else if (a.size() > 1 && a[0] == '-') {
      throw usage_error("unknown option '" + a + "'");
    } else {
      // A lone "-" arrives here as well, because the test above asks for more than one character.
      // It stands for a standard stream.
      o.positional.push_back(a);
    }
  }
  // Returning before the cross-checks lets --help and --version work beside options that
  // contradict each other.
  if (o.help || o.version) return o;
  check_frame_options(f);
  if (o.geometry.pixel_format && o.geometry.packed12)
    throw usage_error("--packed12 is --pixel-format Mono12p: give one of them");
  // A format of 0 means plain 16-bit words and leaves facts empty. convert_one later reads facts
  // without a check for frames in a pixel format, so a format the library cannot describe has to
  // be refused here.
  if (const uint32_t format = raw_pixel_format(o.geometry)) {
    o.facts = pixel_format_facts(format);
    if (!o.facts)
      throw usage_error("--pixel-format: the library does not read " + pixel_format_text(format));
    if (o.geometry.big_endian)
      throw usage_error("--big-endian is for 16-bit words: " + pixel_format_text(format) +
                        " sets its own byte order");
  }
  // Only a format given by name is checked here. --packed12 is left out because its Bayer layout
  // comes from --phase.
  if (o.geometry.pixel_format) {
    const std::string name = pixel_format_text(o.geometry.pixel_format);
    const bool mono = o.facts->pattern < 0;
    if (mono && is_colour(f.render.mode))
      throw usage_error("--mode " + std::string(mode_name(f.render.mode)) +
                        " needs a Bayer frame: " + name + " is monochrome");
    if (mono && f.wb_band)
      throw usage_error("--white-balance needs a Bayer frame: " + name + " is monochrome");
    // With a Bayer format --phase is redundant, so it is accepted only when it agrees with the
    // format's own layout.
    if (f.phase_given) {
      if (mono)
        throw usage_error("--phase gives the layout of 16-bit words: " + name +
                          " is monochrome (a Bayer format names its own layout)");
      const int own = phase_of_pattern(o.facts->pattern);
      if (f.render.phase != own)
        throw usage_error("--phase " + std::string(phase_name(f.render.phase)) +
                          " disagrees with " + name + ", whose layout is " + phase_name(own));
    }
    // Set even without --phase: convert_one starts from this phase when it works out the layout of
    // a crop.
    if (!mono) f.render.phase = phase_of_pattern(o.facts->pattern);
  }
  // An output file's extension decides its format, so --format has a use only where there is no
  // such name: with -o DIR, or with "-" as the second of two names.
  const bool to_stdout =
      o.out_dir.empty() && o.positional.size() == 2 && o.positional[1] == kStandardStream;
  if (o.format && o.out_dir.empty() && !to_stdout)
    throw usage_error("--format needs -o DIR or the output -");
  return o;
}

// Drops the folder and the last extension: "shots/a.b.pgm" gives "a.b". A name whose only dot
// comes first, such as ".raw", is kept whole.
std::string base_name(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
  auto dot = b.find_last_of('.');
  if (dot != std::string::npos && dot > 0) b.resize(dot);
  return b;
}

void say(const std::string& line) { std::fprintf(stderr, "nolcnv-convert: %s\n", line.c_str()); }

// One image to make, or one frame to measure when out is empty. A file with several pages can give
// several jobs that share the same in.
struct Job {
  std::string in, out;
  OutputFormat format = OutputFormat::bmp;
  int page = 0;      // as RawGeometry::page
  std::string name;  // in messages: the input, and the page when it has several
};

// Why a raw frame in a pixel format is read as 16-bit words rather than
// converted as it lies: its samples are changed first. Empty: they are not.
std::string words_needed_for(const Options& o) {
  // The text returned doubles as the reason shown in the verbose line. For Mono12p, of depth 12,
  // --bits 10 gives "--bits 10", while --bits 12 gives an empty string and the frame stays packed.
  const FrameOptions& f = o.frame;
  if (o.crop) return "--crop";
  if (f.msb) return "--msb";
  if (f.bits && o.facts && f.bits < o.facts->depth) return "--bits " + std::to_string(f.bits);
  return "";
}

// Reads, converts and writes one file; the output is created only once the
// image is complete.
void convert_one(const Options& o, const Job& job, const WriteSettings& write) {
  const auto started = std::chrono::steady_clock::now();
  const std::string& in = job.name;
  const FrameOptions& fo = o.frame;
  const int depth = mode_depth(fo.render.mode);
  // Stays empty for a job that only measures the white balance. The limit checks below use it to
  // tell whether an image will be made.
  std::optional<OutputTarget> target;
  if (!job.out.empty()) {
    // Resolved and compared with the input before anything is read, so an output that is refused
    // costs no work.
    target = resolve_output(job.out);
    check_not_input(*target, job.in);
  }
  RawGeometry geometry = o.geometry;
  geometry.page = job.page;
  const uint32_t format = raw_pixel_format(geometry);
  const std::string words_for = words_needed_for(o);
  // Asks the reader to leave the frame packed. It takes both a pixel format and no option that
  // changes the samples first.
  const bool keep_sent = format && words_for.empty();
  // Every limit that the geometry decides is checked before a sample is read.
  WriteSettings writing = write;
  // This and writing.memory are filled in by the callback below, so they are meaningful only after
  // read_input returns.
  std::string memory_note;
  // The callback receives the size the input claims and applies the limits to it. An exception
  // thrown there abandons the file.
  Input input = read_input(
      job.in, geometry,
      [&](const FrameClaim& claim) {
        const int width = claim.width, height = claim.height;
        // Widened before multiplying, since the product of two int sides can exceed an int.
        const long long pixels = static_cast<long long>(width) * height;
        if (pixels > o.max_pixels)
          throw input_error(in, std::to_string(width) + " x " + std::to_string(height) + " is " +
                                    std::to_string(pixels) + " pixels, more than --max-pixels " +
                                    std::to_string(o.max_pixels));
        // The sums are made in long long: --crop accepts an X near the int maximum, and adding the
        // width to it as an int would overflow.
        if (o.crop && (static_cast<long long>(o.crop->x) + o.crop->width > width ||
                       static_cast<long long>(o.crop->y) + o.crop->height > height))
          throw input_error(
              in, "--crop " + std::to_string(o.crop->x) + "," + std::to_string(o.crop->y) + "," +
                      std::to_string(o.crop->width) + "," + std::to_string(o.crop->height) +
                      " does not lie inside the " + std::to_string(width) + " x " +
                      std::to_string(height) + " frame");
        // The image has the crop's size, but the frame below is counted at full size because the
        // crop happens only after reading.
        const int out_width = o.crop ? o.crop->width : width,
                  out_height = o.crop ? o.crop->height : height;
        if (target) check_output_limits(job.out, job.format, out_width, out_height, depth);
        // Separate from the peak check, because a large offset or stride can make the stream far
        // longer than the frame that is kept.
        if (claim.stream_bytes > o.max_memory)
          throw input_error(in, "the geometry means reading " + bytes_text(claim.stream_bytes) +
                                    " (offset, rows and their padding), more than --max-memory " +
                                    bytes_text(o.max_memory));
        const bool sent = claim.sent;
        MemoryNeed need;
        // A packed frame counts the bytes it was sent in, any other the 16-bit words it is
        // unpacked to.
        need.frame = sent ? sent_frame_bytes(geometry) : frame_bytes(width, height);
        need.reader = claim.reader_bytes;
        if (sent && fo.wb_band) need.balance = frame_bytes(width, height);
        if (target) {
          need.image = image_bytes(fo.render.mode, out_width, out_height);
          if (job.format == OutputFormat::png)
            need.encoder = png_band_bytes(out_width, out_height, depth, write.png_level);
        }
        // Passing this also guarantees that kFixedBytes plus the image is within max_memory, so
        // the unsigned subtraction below cannot wrap.
        if (need.peak() > o.max_memory)
          throw input_error(in, std::to_string(width) + " x " + std::to_string(height) + " needs " +
                                    need.text() + ", more than --max-memory " +
                                    bytes_text(o.max_memory));
        // The encoder takes what the image leaves; one band of it is counted.
        writing.memory = o.max_memory - kFixedBytes - need.image;
        memory_note = ", memory at most " + bytes_text(need.peak());
      },
      keep_sent);
  // A copy, because a crop may change the phase while o is shared by every job.
  FrameOptions frame_options = fo;
  FrameSamples samples;
  // Declared outside the branch because samples keeps a pointer to it, which settle_frame and
  // render_samples are given later.
  FrameView view;
  std::string format_note;
  if (input.sent) {
    view = view_of(*input.sent);
    // --packed12's colour reads the same bytes in the layout --phase gives.
    if (geometry.packed12 && (is_colour(fo.render.mode) || fo.wb_band))
      view.pixel_format = packed12_as_bayer(fo.render.phase);
    samples.sent = &view;
    // A frame left packed takes its default bits from the format's depth, which parse stored in
    // facts.
    samples.default_bits = o.facts->depth;
    format_note = ", " + pixel_format_text(view.pixel_format) + " converted as it lies";
  } else {
    Frame& frame = input.words;
    // Moving the origin can change the colour of the first site: a crop at X 1, Y 0 of an RGGB
    // frame starts with green beside red, so phase 0 becomes 1. An even X and Y keep the phase.
    if (o.crop) {
      crop(frame, o.crop->x, o.crop->y, o.crop->width, o.crop->height);
      // A named Bayer format's layout is the frame's: the crop's starts
      // where the crop does. --phase describes the frame converted.
      if (o.geometry.pixel_format && o.facts->pattern >= 0 &&
          input_kind(job.in, geometry) == InputKind::packed)
        frame_options.render.phase = phase_at(fo.render.phase, o.crop->x, o.crop->y);
    }
    samples.words = &frame;
    // The reader's own figure wins when it is not 0. Otherwise a TIFF counts as 16 bits and
    // anything else as 12.
    samples.default_bits = frame.bits                                        ? frame.bits
                           : input_kind(job.in, geometry) == InputKind::tiff ? 16
                                                                             : 12;
    if (format && input_kind(job.in, geometry) == InputKind::packed)
      format_note = ", " + pixel_format_text(format) + " read as 16-bit words for " + words_for;
  }
  // Runs for each job, with or without an output. When only the white balance is measured, this is
  // the last step before the verbose line.
  Settled settled = settle_frame(frame_options, samples, in, say, memory_note + format_note);
  if (!job.out.empty()) {
    Image image = render_samples(samples, settled.render, in);
    // The samples are done with: free them before writing.
    Frame().samples.swap(input.words.samples);
    // From here view and samples refer to released memory and must not be read. The swap above
    // gives back the words' allocation, which clear() would keep. The image + encoder stage in
    // MemoryNeed::peak counts on both.
    input.sent.reset();
    write_image(job.out, job.format, image, writing);
  }
  if (fo.verbose) {
    // Covers the whole job, from resolving the output to the finished write.
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    char took[32];
    std::snprintf(took, sizeof took, "%.1f ms", ms);
    say(in + (job.out.empty() ? "" : " -> " + job.out) + ": " + settled.chosen + ", " + took);
  }
}

// Ties the pool to a scope, so it is destroyed on a normal return and when an exception passes
// through run.
struct Pool {
  nolcnv_threads* p = nullptr;
  ~Pool() { nolcnv_threads_destroy(p); }
};

// Builds the complete job list before converting anything, so a bad option or a name clash stops
// the tool with nothing written. After that each job stands alone: a failure is reported, the next
// file still runs, and the highest status is returned.
int run(int argc, char** argv) {
  Options o = parse(argc, argv);
  if (o.help || o.version) {
    if (o.help) {
      usage(stdout);
    } else {
      std::printf("nolcnv-convert %s (libnolcnv %s)\n", NOLCNV_VERSION_TEXT,
                  library_version().c_str());
    }
    finish_stdout();
    return 0;
  }
  apply_isa(o.frame);
  std::vector<Job> jobs;
  const OutputFormat default_format = png_supported() ? OutputFormat::png : OutputFormat::bmp;
  if (!o.out_dir.empty()) {
    if (o.positional.empty()) throw usage_error("-o DIR needs at least one input");
    struct stat st;
    // stat follows links, so a link to a folder is accepted as DIR.
    if (stat(o.out_dir.c_str(), &st) != 0)
      throw ToolError(kExitUsage, o.out_dir + ": " +
                                      (errno == ENOENT ? std::string("the folder does not exist")
                                                       : std::strerror(errno)));
    if (!S_ISDIR(st.st_mode)) throw ToolError(kExitUsage, o.out_dir + ": not a directory");
    const OutputFormat f = o.format.value_or(default_format);
    // back() needs a non-empty string, which the enclosing branch ensures.
    const std::string folder = o.out_dir.back() == '/' ? o.out_dir : o.out_dir + "/";
    // Inputs of one base name would overwrite each other's output.
    std::map<std::string, std::string> first_for;
    for (const auto& in : o.positional) {
      if (in == kStandardInput) throw usage_error("-o DIR takes files, not standard input");
      const int pages = page_count(in, o.geometry);
      // Every page of a multi-page file, numbered from 1 to the width of
      // their count, unless --page picks one.
      const bool each = pages > 1 && !o.page;
      // With 12 pages the numbers take two digits, so the names run from -p01 to -p12 and sort in
      // page order.
      const int digits = static_cast<int>(std::to_string(pages).size());
      // Runs once with p = 0 for a single job, or from 1 to pages when each page gets its own.
      for (int p = each ? 1 : 0; p <= (each ? pages : 0); ++p) {
        std::string suffix;
        if (each) {
          const std::string n = std::to_string(p);
          suffix = "-p" + std::string(static_cast<size_t>(digits) - n.size(), '0') + n;
        }
        std::string out = folder + base_name(in) + suffix + extension(f);
        const int page = each ? p : o.page;
        std::string name = pages > 1 ? in + ": page " + std::to_string(page) : in;
        // emplace leaves an existing entry alone and returns it, so the message can name the
        // earlier input. For example, a.pgm and a.tif would both become a.png in DIR.
        auto [it, fresh] = first_for.emplace(out, name);
        if (!fresh)
          throw ToolError(kExitUsage, "'" + it->second + "' and '" + name +
                                          "' would both be written to '" + out + "'");
        jobs.push_back({in, out, f, page, name});
      }
    }
  } else {
    // Without arguments this is an empty string, kept alive by the reference. The test for two
    // names below then ends in the usage error.
    const std::string& in = o.positional.empty() ? std::string() : o.positional[0];
    const int pages = o.positional.empty() ? 1 : page_count(in, o.geometry);
    const std::string name = pages > 1 && o.page ? in + ": page " + std::to_string(o.page) : in;
    // --white-balance with a single name and no request to apply the factors only measures. The
    // empty out tells convert_one to make no image.
    if (o.frame.wb_band && o.positional.size() == 1 && !o.frame.apply_wb) {
      jobs.push_back({in, "", default_format, o.page, name});
    } else {
      if (o.positional.size() != 2) throw usage_error("expected INPUT OUTPUT, or -o DIR INPUT...");
      const std::string& out = o.positional[1];
      // A bad name is refused before any work.
      jobs.push_back(
          {in, out, out == kStandardStream ? o.format.value_or(default_format) : output_format(out),
           o.page, name});
    }
  }

  // Installed after the arguments are accepted and before the first output can be created.
  remove_temporary_on_signals();
  nolcnv_initlib();
  // Pairs nolcnv_initlib with nolcnv_exitlib on every way out, exceptions included. Locals are
  // destroyed in reverse order, so pool, declared later, goes while the library is still
  // initialised. Keep that order.
  struct Library {
    ~Library() { nolcnv_exitlib(); }
  } library;
  load_palette_option(o.frame, say);
  Pool pool;
  // One thread needs no pool: p stays null, which selects the whole-frame calls.
  if (o.frame.threads != 1) {
    pool.p = nolcnv_threads_create(static_cast<uint32_t>(o.frame.threads));
    // Failing to get a pool is not an error. The jobs go on with the null pointer, and only
    // --verbose mentions it.
    if (!pool.p && o.frame.verbose)
      say("no thread pool (out of memory or threads): working on one thread");
  }
  o.frame.render.pool = pool.p;
  // The writer gets the same pool as the conversions. Its memory share is set for each file in
  // convert_one's own copy.
  const WriteSettings write{o.frame.png_level, pool.p};
  if (o.frame.verbose) say("threads " + std::to_string(nolcnv_threads_count(pool.p)));
  if (o.frame.verbose) say(isa_text(o.frame));

  // A single line rewritten in place through \r, which makes sense only on a terminal and with
  // more than one job.
  const bool progress = jobs.size() > 1 && isatty(STDERR_FILENO);
  int status = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (progress)
      std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", i + 1, jobs.size(), jobs[i].name.c_str());
    try {
      // for_input turns other standard exceptions into a ToolError naming the job, so running out
      // of memory on one file becomes that file's status 2 and the loop continues.
      for_input(jobs[i].name, [&] { convert_one(o, jobs[i], write); });
    } catch (const ToolError& e) {
      // Leaves the progress line first, so that the message starts on a line of its own.
      if (progress) std::fputc('\n', stderr);
      say(e.what());
      // Keeps the highest status whatever the order: a write failure (1) and an input error (2)
      // give 2, and later successes do not reset it.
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
  // Catches what run throws outside the job loop, such as usage errors from parse, and prints it
  // through say with the same prefix.
  return guarded_main([&] { return run(argc, argv); }, say);
}
