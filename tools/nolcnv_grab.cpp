// nolcnv-grab: frames from a GenICam camera (through libaravis) to BMP or
// PNG images through libnolcnv, each buffer converted in its own pixel
// format, size and row stride.
#include <arv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/frame_options.h"
#include "common/image.h"
#include "common/output_file.h"
#include "common/render.h"
#include "common/sample_levels.h"
#include "common/tool_error.h"
#include "nolcnv.h"
#include "nolcnv_threads.h"

using namespace nolcnv_tools;

namespace {

// A frame's number is at most 999999999, nine digits, which is also the widest field that %09d can
// ask for. The count and the loop over frames both stay within an int.
constexpr int kMostFrames = 1000000000;
// The help text names this default and the error message in parse names the maximum below, both as
// plain digits, so changing either constant means changing that text too.
constexpr double kDefaultTimeout = 5.0;
constexpr double kMostTimeout = 3600.0;
// Buffers the stream fills while the tool converts: a few frames of slack.
constexpr int kBuffers = 4;

// Writes to stderr, so that stdout carries nothing but the help and version text. The line goes
// through %s because messages can quote a user's pattern with its percent signs. It is also passed
// as a callback to settle_frame, load_palette_option and guarded_main, so its signature matters to
// them.
void say(const std::string& line) { std::fprintf(stderr, "nolcnv-grab: %s\n", line.c_str()); }

void usage(FILE* out) {
  char output[512];
  // These two lines are the part of the help that needs values filled in, so they are formatted on
  // their own.
  std::snprintf(output, sizeof output,
                "  --png-level L zlib level 0-9 (default %d: fastest; 0 stores, 9 smallest)\n"
                "  Output files: .bmp (8-bit with a grey colour table, 24- or 32-bit), %s\n",
                kDefaultPngLevel, png_supported() ? ".png" : "no .png in this build (no libpng)");
  const std::string text =
      std::string(
          "usage: nolcnv-grab [--camera NAME|ADDRESS] --frames N [options] OUTPUT_PATTERN\n"
          "\n"
          "Grabs N frames from a GenICam camera (GigE Vision or USB3 Vision, through\n"
          "libaravis) and writes each converted: OUTPUT_PATTERN with its one %d or %0Nd\n"
          "(N 1-9) replaced by the frame's number, from 0 (frame-%03d.png: frame-000.png,\n"
          "frame-001.png, ...); its extension gives the format. A pattern without one\n"
          "names the file of a single frame (--frames 1); any other % is refused.\n"
          "Each buffer converts in the pixel format, size and row stride it arrives in;\n"
          "one the tool cannot convert (a format the library does not read, a buffer\n"
          "not complete, a mono format in a colour mode) is reported by its format's\n"
          "name and skipped.\n"
          "\n"
          "Camera:\n"
          "  --camera NAME|ADDRESS  the camera: its Aravis name or its IP address\n"
          "                         (default: the first camera found)\n"
          "  --frames N             frames to grab, from 1\n"
          "  --pixel-format NAME    ask the camera for this pixel format (its PixelFormat\n"
          "                         feature, e.g. Mono12p, BayerRG8) before grabbing\n"
          "  --timeout SECONDS      most to wait for the camera and for each frame\n"
          "                         (default 5); a frame not in time ends the grab\n"
          "  --raw PATTERN          also write each buffer's image bytes as they came,\n"
          "                         named as OUTPUT_PATTERN is (--verbose says each\n"
          "                         one's format, size and stride)\n"
          "\n") +
      tone_help(false) + "\n" + image_help(false) + "\nOutput:\n" + output + "\n" +
      white_balance_help() + "\n" + run_help("frame") +
      "\n"
      "Exit status: 0 every frame written, 1 some frame not (skipped, no frame in\n"
      "time, a write failed, no camera), 2 usage error (nothing grabbed).\n"
      "SIGINT, SIGTERM and SIGHUP remove a partly written file before ending the tool.\n";
  // The text holds a literal %d, %0Nd and %03d for the reader, so it must go out through fputs and
  // not as a printf format.
  std::fputs(text.c_str(), out);
}

// A printf-style name with at most one %d or %0Nd. It is user input: it is
// parsed here and never handed to printf.
class NamePattern {
 public:
  // Lets Options hold patterns before they are parsed; until one is assigned, name() gives an
  // empty string.
  NamePattern() = default;
  // Splits the text around its single number field. For "frame-%03d.png" before_ becomes "frame-",
  // width_ 3 and after_ ".png". Anything else after a percent sign is refused, including "%%" and
  // "%3d", so a file name cannot contain a literal percent sign. The option argument only serves
  // the error message.
  NamePattern(const std::string& option, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '%') continue;
      size_t j = i + 1;
      int width = 0;
      // A zero commits the field to the padded form: exactly one digit from 1 to 9 must follow, so
      // "%0d" fails here and "%012d" fails at the check for d below.
      if (j < text.size() && text[j] == '0') {
        ++j;
        if (j < text.size() && text[j] >= '1' && text[j] <= '9')
          width = text[j++] - '0';
        else
          throw bad(option, text, "%0 must be followed by a width from 1 to 9 and d");
      }
      if (j >= text.size() || text[j] != 'd')
        throw bad(option, text, "only %d or %0Nd may follow a %");
      // Reached only with a well-formed field, so a second one such as in "a%d-%d" gets this
      // message, while a malformed one gets the message above.
      if (numbered_) throw bad(option, text, "it holds more than one %d");
      numbered_ = true;
      width_ = width;
      before_ = text.substr(0, i);
      after_ = text.substr(j + 1);
      // Leaves i on the d, so that the loop's own increment continues with the first character
      // after the field.
      i = j;
    }
    if (!numbered_) before_ = text;
    if (text.empty()) throw bad(option, text, "it is empty");
  }
  bool numbered() const { return numbered_; }
  // Pads with zeros up to the width but never cuts: with width 3, frame 7 gives "007" and frame
  // 1234 stays "1234". A pattern without a field gives the same name for every n, which is why
  // parse refuses one when more than one frame is asked for.
  std::string name(int n) const {
    if (!numbered_) return before_;
    std::string digits = std::to_string(n);
    if (digits.size() < static_cast<size_t>(width_))
      digits.insert(0, static_cast<size_t>(width_) - digits.size(), '0');
    return before_ + digits + after_;
  }

 private:
  static ToolError bad(const std::string& option, const std::string& text, const std::string& why) {
    return usage_error(option + " '" + text + "': " + why);
  }
  std::string before_, after_;
  int width_ = 0;
  bool numbered_ = false;
};

// The result of parse. When help or version is set, the other fields may be unchecked or still at
// their defaults, so run must test those two first. raw has a meaning only while keep_raw is true,
// and format is settled last, from the output pattern.
struct Options {
  FrameOptions frame;
  std::optional<std::string> camera;
  // Zero means that --frames was not given, since the option itself accepts numbers from 1.
  int frames = 0;
  std::optional<std::string> pixel_format;
  double timeout = kDefaultTimeout;
  NamePattern output, raw;
  bool keep_raw = false;
  OutputFormat format = OutputFormat::bmp;
  bool help = false;
  bool version = false;
};

Options parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> positional;
  std::string raw_text;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances the loop's own i, so the value is not read again as an option. The next argument is
    // taken whatever it looks like, even when it begins with a dash.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) throw usage_error(a + ": missing value");
      return argv[++i];
    };
    // The shared frame options get the first look at each argument; those handled below are the
    // ones they do not claim.
    if (parse_frame_option(o.frame, argc, argv, i, false)) continue;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--camera") {
      o.camera = value();
    } else if (a == "--frames") {
      o.frames = static_cast<int>(parse_int(a, value(), 1, kMostFrames));
    } else if (a == "--pixel-format") {
      o.pixel_format = value();
    } else if (a == "--timeout") {
      o.timeout = parse_double(a, value());
      if (o.timeout <= 0 || o.timeout > kMostTimeout)
        throw usage_error("--timeout: expected seconds above 0, at most 3600");
    } else if (a == "--raw") {
      raw_text = value();
      o.raw = NamePattern("--raw", raw_text);
      o.keep_raw = true;
    } else if (a.size() > 1 && a[0] == '-') {
      throw usage_error("unknown option '" + a + "'");
    } else {
      positional.push_back(a);
    }
  }
  // Returns before the checks, so that --help and --version work without --frames or an output
  // pattern.
  if (o.help || o.version) return o;
  check_frame_options(o.frame);
  if (positional.size() != 1) throw usage_error("expected one OUTPUT_PATTERN");
  if (!o.frames) throw usage_error("--frames N is needed");
  o.output = NamePattern("the output pattern", positional[0]);
  if (o.frames > 1 && !o.output.numbered())
    throw usage_error("the output pattern '" + positional[0] +
                      "' has no %d: every frame would overwrite one file");
  if (o.keep_raw && o.frames > 1 && !o.raw.numbered())
    throw usage_error("--raw '" + raw_text + "' has no %d: every frame would overwrite one file");
  if (o.keep_raw && o.raw.name(0) == o.output.name(0))
    throw usage_error("--raw and the output pattern name the same files");
  // The extension is read from an expanded name, here frame 0's, because the pattern itself does
  // not keep its text in one piece.
  o.format = output_format(o.output.name(0));
  return o;
}

// Owns one GObject reference and drops it on leaving the scope, also when an exception passes. It
// must not be copied, as both copies would drop the same reference.
template <typename T>
struct GObjectPtr {
  T* p = nullptr;
  ~GObjectPtr() {
    if (p) g_object_unref(p);
  }
};

// A GError becomes the tool's failure, naming what was attempted.
void check(GError*& error, const std::string& what) {
  // The message is copied first because g_clear_error frees it. Clearing also sets the caller's
  // pointer back to null, which GLib requires before that pointer is handed to another call.
  if (!error) return;
  const std::string message = error->message;
  g_clear_error(&error);
  throw ToolError(kExitFailure, what + ": " + message);
}

// Each phrase completes the sentence "the buffer is ..." in grab_one. The default covers values
// with no case of their own, so the result is never null.
const char* status_text(ArvBufferStatus status) {
  switch (status) {
    case ARV_BUFFER_STATUS_SUCCESS: return "complete";
    case ARV_BUFFER_STATUS_CLEARED: return "cleared";
    case ARV_BUFFER_STATUS_TIMEOUT: return "timed out before all its packets came";
    case ARV_BUFFER_STATUS_MISSING_PACKETS: return "missing packets";
    case ARV_BUFFER_STATUS_WRONG_PACKET_ID: return "a packet of a wrong id";
    case ARV_BUFFER_STATUS_SIZE_MISMATCH: return "larger than the buffer";
    case ARV_BUFFER_STATUS_FILLING: return "still filling";
    case ARV_BUFFER_STATUS_ABORTED: return "aborted";
    default: return "of an unknown status";
  }
}

// What the camera calls a format code: its PixelFormat entry's name when
// the buffer is in the format the camera is set to.
std::string camera_format_name(ArvCamera* camera, uint32_t code) {
  GError* error = nullptr;
  const ArvPixelFormat current = arv_camera_get_pixel_format(camera, &error);
  std::string name;
  // The camera knows only the name of its current setting, so a buffer in another format is
  // reported by its number alone. With a match the text reads like "Mono8 (0x01080001)".
  if (!error && current == code) {
    const char* s = arv_camera_get_pixel_format_as_string(camera, &error);
    if (!error && s) name = s;
  }
  // Errors of both queries are dropped on purpose: this name goes into a message about another
  // failure and must not replace it.
  g_clear_error(&error);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  return name.empty() ? hex : name + " (" + hex + ")";
}

// Writes the extent that grab_one computed and compared with the buffer, rather than view.size, so
// bytes that follow the image in the buffer are left out.
void write_raw(const std::string& name, const FrameView& view, uint64_t bytes) {
  OutputFile out(resolve_output(name));
  out.write(view.data, static_cast<size_t>(bytes));
  out.close();
}

// Converts and writes one buffer; throws ToolError when it cannot.
void grab_one(const Options& o, ArvCamera* camera, ArvBuffer* buffer, int n,
              const WriteSettings& write) {
  const auto started = std::chrono::steady_clock::now();
  const std::string name = o.output.name(n);
  const ArvBufferStatus status = arv_buffer_get_status(buffer);
  // This and the other refusals below throw; run reports the message, returns the buffer to the
  // stream and goes on to the next frame.
  if (status != ARV_BUFFER_STATUS_SUCCESS)
    throw ToolError(kExitFailure, name + ": the buffer is " + status_text(status) + ": skipped");
  const ArvBufferPayloadType payload = arv_buffer_get_payload_type(buffer);
  if (payload != ARV_BUFFER_PAYLOAD_TYPE_IMAGE &&
      payload != ARV_BUFFER_PAYLOAD_TYPE_EXTENDED_CHUNK_DATA &&
      payload != ARV_BUFFER_PAYLOAD_TYPE_MULTIPART)
    throw ToolError(kExitFailure, name + ": the buffer holds no image (payload type " +
                                      std::to_string(static_cast<int>(payload)) + "): skipped");
  size_t size = 0;
  const void* data = arv_buffer_get_image_data(buffer, &size);
  const uint32_t code = arv_buffer_get_image_pixel_format(buffer);
  const std::optional<FormatFacts> facts = pixel_format_facts(code);
  // Past this test facts holds a value, which the rest of the function relies on when it
  // dereferences it.
  if (!data || !facts || !packing_of(code))
    throw ToolError(kExitFailure, name + ": pixel format " + camera_format_name(camera, code) +
                                      " is not one the library converts: skipped");
  const std::string format = pixel_format_text(code);
  const FrameOptions& fo = o.frame;
  // The mode is known from the command line but the format only from the buffer, so this can be
  // checked no earlier than here. A negative pattern marks a format without a Bayer layout.
  if (facts->pattern < 0 && (is_colour(fo.render.mode) || fo.wb_band))
    throw ToolError(kExitFailure,
                    name + ": " + format + " is monochrome: " +
                        (fo.wb_band ? std::string("the white balance")
                                    : "mode " + std::string(mode_name(fo.render.mode))) +
                        " needs a Bayer format: skipped");
  FrameView view;
  view.data = static_cast<const uint8_t*>(data);
  view.size = size;
  view.width = arv_buffer_get_image_width(buffer);
  view.height = arv_buffer_get_image_height(buffer);
  view.pixel_format = code;
  gint x_padding = 0, y_padding = 0;
  arv_buffer_get_image_padding(buffer, &x_padding, &y_padding);
  // Padding after each row makes the stride; without it the rows follow
  // each other as the camera streamed them, one continuous run.
  if (x_padding < 0 || view.width < 0 || view.height < 0)
    throw ToolError(kExitFailure, name + ": the buffer gives a negative size or padding: skipped");
  if (x_padding > 0) {
    // Asking for the size of a one-row frame gives the length of a packed row, which need not be
    // width times whole bytes. A Mono12p row of 640 samples takes 640 * 12 / 8 = 960 bytes, and
    // with 4 bytes of padding the stride becomes 964.
    const cnv_frame row{nullptr, view.width, 1, 0, code, 0};
    uint64_t row_bytes = 0;
    if (nolcnv_frame_bytes(&row, &row_bytes) != CNV_OK)
      throw ToolError(kExitFailure, name + ": " + format + " cannot hold rows of " +
                                        std::to_string(view.width) + " samples: skipped");
    view.stride = static_cast<int64_t>(row_bytes) + x_padding;
  }
  const cnv_frame whole{view.data, view.width, view.height, view.stride, code, 0};
  uint64_t bytes = 0;
  // The conversion reads as far as width, height and stride imply, so that extent must fit in what
  // arrived. bytes is compared only after the call has succeeded.
  if (nolcnv_frame_bytes(&whole, &bytes) != CNV_OK || bytes > size)
    throw ToolError(kExitFailure, name + ": the buffer's " + std::to_string(size) +
                                      " bytes do not hold a " + std::to_string(view.width) + " x " +
                                      std::to_string(view.height) + " " + format +
                                      " frame: skipped");
  std::string raw_note;
  // Written before the conversion, so the raw file is there even if a later step fails for this
  // frame. Buffers refused above leave none.
  if (o.keep_raw) {
    const std::string raw = o.raw.name(n);
    write_raw(raw, view, bytes);
    raw_note = ", raw " + raw;
  }
  // Samples changed before the tables (--msb, --bits below the depth) are
  // the 16-bit words' business, as for the converter.
  const bool words = fo.msb || (fo.bits && fo.bits < facts->depth);
  const std::string note =
      ", " + format +
      (words ? std::string(" read as 16-bit words for ") + (fo.msb ? "--msb" : "--bits")
             : std::string(" converted as it lies")) +
      ", stride " + std::to_string(view.stride) + raw_note;
  // samples only points at unpacked or view, so both are declared at this level and must outlive
  // render_samples.
  Frame unpacked;
  FrameSamples samples;
  // A copy, because the phase set below depends on this buffer's format and must not carry over to
  // the next one.
  FrameOptions frame_options = fo;
  if (words) {
    unpacked = unpack_frame(view, 0, 0, view.width, view.height);
    samples.words = &unpacked;
    // The words are passed on without the view and its format code, so the Bayer phase has to be
    // stated. A monochrome format keeps the phase from the options.
    if (facts->pattern >= 0) frame_options.render.phase = phase_of_pattern(facts->pattern);
  } else {
    samples.sent = &view;
  }
  samples.default_bits = facts->depth;
  check_output_limits(name, o.format, view.width, view.height, mode_depth(fo.render.mode));
  Settled settled = settle_frame(frame_options, samples, name, say, note);
  const Image image = render_samples(samples, settled.render, name);
  write_image(name, o.format, image, write);
  // The time runs from the start of this function, so it includes writing the raw and image files
  // but not the wait for the camera.
  if (fo.verbose) {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    char took[32];
    std::snprintf(took, sizeof took, "%.1f ms", ms);
    say(name + ": " + settled.chosen + ", " + took);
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
      std::printf("nolcnv-grab %s (libnolcnv %s, Aravis %u.%u.%u)\n", NOLCNV_VERSION_TEXT,
                  library_version().c_str(), arv_get_major_version(), arv_get_minor_version(),
                  arv_get_micro_version());
    }
    finish_stdout();
    return 0;
  }
  apply_isa(o.frame);
  // The first file's folder and name are checked before the camera is.
  resolve_output(o.output.name(0));
  if (o.keep_raw) resolve_output(o.raw.name(0));
  // Done before the loop below writes its first file.
  remove_temporary_on_signals();
  nolcnv_initlib();
  struct Library {
    ~Library() {
      nolcnv_exitlib();
      arv_shutdown();
    }
  } library;
  load_palette_option(o.frame, say);
  Pool pool;
  // With a thread count of 1 no pool is made and p stays null; the same pointer serves both
  // rendering and PNG writing.
  if (o.frame.threads != 1) pool.p = nolcnv_threads_create(static_cast<uint32_t>(o.frame.threads));
  o.frame.render.pool = pool.p;
  const WriteSettings write{o.frame.png_level, pool.p};
  if (o.frame.verbose)
    say("threads " + std::to_string(nolcnv_threads_count(pool.p)) + ", " + isa_text(o.frame));

  GError* error = nullptr;
  const std::string camera_name = o.camera ? *o.camera : "the first camera";
  GObjectPtr<ArvCamera> camera;
  // A camera that is starting, or still held by a client that just left,
  // refuses for a while: it is asked again until the timeout.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.timeout);
  // Tries at least once, then again after each quarter second. With the default 5 s that makes
  // about 21 tries at most. The error of the last try is kept for check below, while earlier ones
  // are cleared so that the next call starts with a null pointer.
  for (;;) {
    camera.p = arv_camera_new(o.camera ? o.camera->c_str() : nullptr, &error);
    if (camera.p || std::chrono::steady_clock::now() >= deadline) break;
    g_clear_error(&error);
    g_usleep(G_USEC_PER_SEC / 4);
  }
  check(error, camera_name);
  if (!camera.p) throw ToolError(kExitFailure, camera_name + ": no such camera found");
  // Must come before the payload query, since the pixel format changes the number of bytes in a
  // frame and the buffers are allocated from that number.
  if (o.pixel_format) {
    arv_camera_set_pixel_format_from_string(camera.p, o.pixel_format->c_str(), &error);
    check(error, camera_name + ": --pixel-format " + *o.pixel_format);
  }
  // Makes the camera keep sending until it is stopped, so one start serves all the frames.
  arv_camera_set_acquisition_mode(camera.p, ARV_ACQUISITION_MODE_CONTINUOUS, &error);
  check(error, camera_name + ": continuous acquisition");
  const guint payload = arv_camera_get_payload(camera.p, &error);
  check(error, camera_name + ": payload size");
  GObjectPtr<ArvStream> stream{arv_camera_create_stream(camera.p, nullptr, nullptr, &error)};
  check(error, camera_name + ": stream");
  if (!stream.p) throw ToolError(kExitFailure, camera_name + ": no stream");
  // Queued before the start, so the first frames have somewhere to go. Pushing hands the buffer to
  // the stream, which is why none is released here. No more are made than there are frames:
  // --frames 2 allocates two.
  for (int i = 0; i < std::min(kBuffers, o.frames); ++i)
    arv_stream_push_buffer(stream.p, arv_buffer_new_allocate(payload));
  arv_camera_start_acquisition(camera.p, &error);
  check(error, camera_name + ": start of acquisition");
  // Declared only after the start has succeeded, so a failed start is not followed by a stop. An
  // error while stopping is dropped, because the destructor may be running during another
  // exception.
  struct Acquisition {
    ArvCamera* camera;
    ~Acquisition() {
      GError* e = nullptr;
      arv_camera_stop_acquisition(camera, &e);
      g_clear_error(&e);
    }
  } acquisition{camera.p};

  // Microseconds: 5 s becomes 5000000. An hour is 3600000000, more than a signed 32-bit integer
  // holds.
  const auto timeout_us = static_cast<guint64>(o.timeout * 1e6);
  int written = 0, status = 0;
  // n counts buffers taken, not files written. A skipped buffer uses up its number, so if frame 1
  // of 3 is skipped the files are numbered 0 and 2.
  for (int n = 0; n < o.frames; ++n) {
    ArvBuffer* buffer = arv_stream_timeout_pop_buffer(stream.p, timeout_us);
    // No buffer is held at this point, so leaving the loop needs no push. With 10 frames asked for
    // and n at 3, the message says 7 of 10 were not grabbed.
    if (!buffer) {
      char s[32];
      std::snprintf(s, sizeof s, "%g", o.timeout);
      say(camera_name + ": no frame within " + s + " s: " + std::to_string(o.frames - n) + " of " +
          std::to_string(o.frames) + " frames not grabbed");
      status = kExitFailure;
      break;
    }
    try {
      for_input(o.output.name(n), [&] { grab_one(o, camera.p, buffer, n, write); });
      // Reached only when grab_one returned without throwing, so a skipped frame is not counted.
      ++written;
    } catch (const ToolError& e) {
      say(e.what());
      status = kExitFailure;
    }
    // Gives the buffer back after success and after a skip alike; the stream has only a few and
    // needs them for later frames. Nothing may read its data after this.
    arv_stream_push_buffer(stream.p, buffer);
  }
  if (o.frame.verbose)
    say(std::to_string(written) + " of " + std::to_string(o.frames) + " frames written");
  // Once a frame has failed, the status stays a failure even if later frames are written.
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  return guarded_main([&] { return run(argc, argv); }, say);
}
