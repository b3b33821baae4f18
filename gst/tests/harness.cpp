/*
 * Drives the nolcnvconvert element in a GstHarness and computes, by direct library calls, the
 * images it should match. A test makes samples, wraps them in a buffer, pushes that through an
 * Element and flattens the result to tight pixel rows; a reference function turns the same samples
 * into rows of the same shape, and the two byte vectors are compared. Each reference function
 * builds its own lookup record and deletes it after converting. The sRGB switch is a library
 * global, so references must not be computed on several threads at once.
 */
#include "harness.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>

#include "nolcnv.h"

namespace nolcnv_gst_test {

// The numberings agree for the first two patterns and swap for the last two. For bggr, red sits
// bottom-right: white balance calls that 3, the bilinear call 2. Pass each call the number from
// its own column.
const PatternPhases kPatterns[4] = {{"rggb", 0, 0, CNV_BAYER_RGGB},
                                    {"grbg", 1, 1, CNV_BAYER_GRBG},
                                    {"bggr", 2, 3, CNV_BAYER_BGGR},
                                    {"gbrg", 3, 2, CNV_BAYER_GBRG}};

void init_gstreamer() {
  static bool done = false;
  if (done) return;
  // The build's plugin and test registry (tests/CMakeLists.txt), unless the
  // environment names others.
  g_setenv("GST_PLUGIN_PATH", NOLCNV_GST_PLUGIN_DIR, FALSE);
  // These variables must be set before gst_init, which reads them while it loads the registry.
  g_setenv("GST_PLUGIN_SYSTEM_PATH_1_0", NOLCNV_GST_TEST_PLUGINS, FALSE);
  g_setenv("GST_REGISTRY", NOLCNV_GST_TEST_REGISTRY, FALSE);
  // Plugins are scanned in this process instead of a forked helper.
  g_setenv("GST_REGISTRY_FORK", "no", FALSE);
  gst_init(nullptr, nullptr);
  done = true;
  if (!gst_registry_check_feature_version(gst_registry_get(), "nolcnvconvert", 1, 0, 0))
    throw std::runtime_error("nolcnvconvert not found: is GST_PLUGIN_PATH set?");
}

::testing::AssertionResult same_bytes(const std::vector<uint8_t>& actual,
                                      const std::vector<uint8_t>& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size() << " were expected";
  // The sizes are equal and the contents differ here, so the search stops inside both vectors
  // without a bound check.
  size_t i = 0;
  while (actual[i] == expected[i]) ++i;
  // The casts to int make the bytes print as numbers; a uint8_t would be streamed as a character.
  return ::testing::AssertionFailure()
         << "byte " << i << " is " << int(actual[i]) << ", expected " << int(expected[i]);
}

std::vector<uint16_t> random_frame(int width, int height, int bits, uint32_t seed) {
  std::mt19937 rng(seed);
  // Levels stay below 2^bits (0 to 4095 for 12 bits), as a narrow lookup table of that many bits
  // requires, since samples index it unmasked.
  std::uniform_int_distribution<int> level(0, (1 << bits) - 1);
  std::vector<uint16_t> f(static_cast<size_t>(width) * height);
  for (auto& s : f) s = static_cast<uint16_t>(level(rng));
  return f;
}

GstBuffer* frame_buffer(const std::vector<uint16_t>& frame, int width, int height, bool padded) {
  const size_t row = 2 * static_cast<size_t>(width);
  // Rounds a row up to a multiple of 4: width 5 gives 10 bytes and a stride of 12, while an even
  // width needs no padding.
  const size_t stride = padded ? (row + 3) & ~size_t{3} : row;
  GstBuffer* b = gst_buffer_new_allocate(nullptr, stride * height, nullptr);
  GstMapInfo m;
  gst_buffer_map(b, &m, GST_MAP_WRITE);
  // Newly allocated memory has undefined contents, so this gives the padding bytes a fixed value.
  std::memset(m.data, 0, m.size);
  for (int y = 0; y < height; ++y)
    std::memcpy(m.data + y * stride, frame.data() + static_cast<size_t>(y) * width, row);
  gst_buffer_unmap(b, &m);
  return b;
}

GstBuffer* samples_buffer(const std::vector<uint16_t>& frame, int width, int height,
                          const SampleLayout& layout) {
  const size_t row = static_cast<size_t>(layout.sample_bytes) * width;
  const size_t stride = layout.stride ? layout.stride : row;
  // With a meta the block ends at the last sample, without one it includes the last row's padding.
  // For 4x3 two-byte samples, stride 12 and offset 6, that is 6 + 2 * 12 + 8 = 38 bytes against 6
  // + 3 * 12 = 42. The height test keeps height - 1 from wrapping round in size_t when there are
  // no rows.
  const size_t size = layout.offset + (!layout.meta ? height * stride
                                       : height > 0 ? (height - 1) * stride + row
                                                    : 0);
  // g_malloc(0) returns null, so an empty frame still gets one byte. The block must come from
  // g_malloc because the wrapped buffer frees it with g_free.
  auto* data = static_cast<uint8_t*>(g_malloc(size ? size : 1));
  // Bytes between rows that a reader must never take for samples.
  std::memset(data, 0xA5, size);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint16_t v = frame[static_cast<size_t>(y) * width + x] | layout.high;
      uint8_t* at =
          data + layout.offset + y * stride + static_cast<size_t>(x) * layout.sample_bytes;
      // Storing byte by byte gives little-endian samples on any host and allows odd offsets and
      // strides. One-byte samples keep only the low 8 bits of v, so `high` shows there only in
      // bits 0 to 7.
      at[0] = static_cast<uint8_t>(v);
      if (layout.sample_bytes == 2) at[1] = static_cast<uint8_t>(v >> 8);
    }
  GstBuffer* b = gst_buffer_new_wrapped(data, size);
  if (layout.meta) {
    gsize offsets[GST_VIDEO_MAX_PLANES] = {layout.offset};
    gint strides[GST_VIDEO_MAX_PLANES] = {static_cast<gint>(stride)};
    gst_buffer_add_video_meta_full(b, GST_VIDEO_FRAME_FLAG_NONE, layout.meta_format, width, height,
                                   1, offsets, strides);
  }
  return b;
}

int bytes_per_pixel(const std::string& format) {
  if (format == "GRAY8") return 1;
  if (format == "BGR") return 3;
  // Every other name counts as 4 bytes, BGRx among them; an unknown format is not reported.
  return 4;
}

std::vector<uint8_t> pixel_rows(GstBuffer* buffer, const std::string& format, int width,
                                int height) {
  GstVideoInfo info;
  gst_video_info_set_format(&info, gst_video_format_from_string(format.c_str()), width, height);
  GstVideoFrame frame;
  // Mapping as a video frame honours the offset and stride of a video meta on the buffer, and
  // falls back to the format's default layout without one. A failed map gives an empty vector. The
  // caller keeps its reference to the buffer.
  if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return {};
  const size_t row = static_cast<size_t>(bytes_per_pixel(format)) * width;
  std::vector<uint8_t> out(row * height);
  const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  const size_t stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
  for (int y = 0; y < height; ++y) std::memcpy(out.data() + y * row, data + y * stride, row);
  gst_video_frame_unmap(&frame);
  return out;
}

namespace {

// Sets the library's global sRGB switch for one scope. The old value is saved by the member
// initialiser, which runs before the constructor body overwrites it. Tables read the switch only
// while being computed, so the scope has to enclose the settings call but not the conversion.
struct Srgb {
  uint8_t saved = bDosRGBGamma;
  explicit Srgb(bool on) { bDosRGBGamma = on; }
  ~Srgb() { bDosRGBGamma = saved; }
};

// Gamma needs no mode bit, because the _ex setters take it as a number.
int tone_mode(const Tone& t) { return t.invert ? CNV_MODE_INVERT : 0; }
int orient(Orientation o) { return (o.flip ? CNV_FLIP : 0) | (o.mirror ? CNV_MIRROR : 0); }

std::vector<uint8_t> strip(const std::vector<uint8_t>& image, size_t stride, size_t row,
                           int height) {
  std::vector<uint8_t> out(row * height);
  for (int y = 0; y < height; ++y)
    std::memcpy(out.data() + y * row, image.data() + y * stride, row);
  return out;
}

size_t library_stride(const std::string& format, int width, bool padded) {
  const size_t row = static_cast<size_t>(bytes_per_pixel(format)) * width;
  // A BGR row of 5 pixels is 15 bytes and takes 16; BGRx rows are multiples of 4 already.
  return padded && format != "BGRx" ? (row + 3) & ~size_t{3} : row;
}

}  // namespace

std::vector<uint8_t> grey_reference(const std::vector<uint16_t>& frame, int width, int height,
                                    const Tone& t, const std::string& format, Orientation o) {
  cnv_bwlut* lut = nolcnv_create_bwlut(t.bits, 0, 255);
  {
    Srgb s(t.srgb);
    nolcnv_convert_set_ex(lut, t.black, t.white, tone_mode(t), t.gamma);
  }
  // The image must be allocated at the library's padded stride, since the conversion writes the
  // padding too; strip removes it afterwards.
  const size_t stride = library_stride(format, width, true);
  std::vector<uint8_t> image(stride * height);
  if (format == "GRAY8")
    nolcnv_conv_buf_12to8(orient(o), width, height, frame.data(), image.data(), lut);
  else if (format == "BGR")
    nolcnv_conv_buf_12to24(orient(o), width, height, frame.data(), image.data(), lut);
  else
    nolcnv_conv_buf_12to32(orient(o), width, height, frame.data(),
                           reinterpret_cast<uint32_t*>(image.data()), lut);
  nolcnv_delete_bwlut(lut);
  return strip(image, stride, bytes_per_pixel(format) * static_cast<size_t>(width), height);
}

std::vector<uint8_t> pseudo_reference(const std::vector<uint16_t>& frame, int width, int height,
                                      const Tone& t, const std::string& format, Orientation o,
                                      const std::string& palette, int palette_format) {
  cnv_pseudolut* lut = nolcnv_create_pseudolut(t.bits, 0, 255);
  {
    Srgb s(t.srgb);
    // Only the embedded tone curve is set, which yields palette indices; the colours come from the
    // palette tables.
    nolcnv_convert_set_ex(&lut->lut, t.black, t.white, tone_mode(t), t.gamma);
  }
  // With no path given, the record keeps the built-in palette it received at creation.
  if (!palette.empty() && nolcnv_load_pseudo_lut_(lut, palette_format, palette.c_str()) != CNV_OK)
    throw std::runtime_error("reference palette did not load");
  const size_t stride = library_stride(format, width, true);
  std::vector<uint8_t> image(stride * height);
  // The format must be BGR or BGRx: depth and buffer size are both derived from it, separately.
  const int depth = format == "BGRx" ? CNV_PSEUDO_32 : CNV_PSEUDO_24;
  nolcnv_conv_buf_12topseudo(depth | orient(o), width, height, frame.data(), image.data(), lut);
  nolcnv_delete_pseudolut_(lut);
  return strip(image, stride, bytes_per_pixel(format) * static_cast<size_t>(width), height);
}

namespace {

// A colour image of the library through a record toned as the element tones
// it, oriented afterwards as the element does.
template <typename Call>
std::vector<uint8_t> colour_image(int width, int height, const Tone& t, size_t bpp, Orientation o,
                                  const int gains[3], Call call) {
  cnv_colorlut* lut = nolcnv_create_colorlut(t.bits, 0, 255);
  // Gains are applied by moving each channel's white point, not by scaling samples. The smallest
  // gain keeps the full range and larger ones get a lower, hence brighter, white point. With black
  // 100, white 4100 and gains 200, 100, 160 the white points are 2100, 4100 and 2600. Gains must
  // be nonzero as they divide, so the all-zero result of library_gains cannot be passed on. The
  // minimum of 1 keeps white above black.
  int least = std::min(gains[0], std::min(gains[1], gains[2]));
  int white[3];
  for (int c = 0; c < 3; ++c)
    white[c] =
        t.black +
        std::max(1, static_cast<int>(static_cast<long long>(t.white - t.black) * least / gains[c]));
  {
    Srgb s(t.srgb);
    nolcnv_convert_set_col_ex(lut, t.black, t.black, t.black, white[0], white[1], white[2],
                              tone_mode(t), t.gamma, 100.0);
  }
  const size_t row = bpp * width;
  std::vector<uint8_t> image(row * height);
  const int status = call(image.data(), lut);
  // The record is deleted before the status is examined, so a refused call does not leak it.
  nolcnv_delete_colorlut(lut);
  if (status != CNV_OK) throw std::runtime_error("reference colour call refused");
  std::vector<uint8_t> out(row * height);
  // Whole pixels are moved, keeping blue, green, red order within each. Turning the raw frame
  // round instead would change its Bayer pattern.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      std::memcpy(&out[(o.flip ? height - 1 - y : y) * row + (o.mirror ? width - 1 - x : x) * bpp],
                  &image[y * row + x * bpp], bpp);
  return out;
}

}  // namespace

std::vector<uint8_t> colour_reference(const std::vector<uint16_t>& frame, int width, int height,
                                      const Tone& t, bool block, int phase, Orientation o,
                                      const int gains[3]) {
  // `phase` is the `colour` column of kPatterns. The 32-bit format here gives one colour per 2x2
  // cell, not an interpolated image.
  const uint32_t mode = CNV_COLOR_MODE(block ? CNV_COLOR_32 : CNV_COLOR_24, phase);
  return colour_image(
      width, height, t, block ? 4 : 3, o, gains, [&](uint8_t* image, const cnv_colorlut* lut) {
        return nolcnv_conv_buf_12tocol(mode, width, height, frame.data(), image, lut);
      });
}

std::vector<uint8_t> colour_hq_reference(const std::vector<uint16_t>& frame, int width, int height,
                                         const Tone& t, bool words, int pattern, Orientation o,
                                         const int gains[3]) {
  // `pattern` is the `hq` column of kPatterns; both formats here use the same demosaic and differ
  // only in pixel size.
  const uint32_t mode = CNV_COLOR_MODE(words ? CNV_COLOR_32 : CNV_COLOR_24, pattern);
  return colour_image(
      width, height, t, words ? 4 : 3, o, gains, [&](uint8_t* image, const cnv_colorlut* lut) {
        return nolcnv_conv_buf_12tocol_hq(mode, width, height, frame.data(), image, lut);
      });
}

std::vector<int> library_gains(const std::vector<uint16_t>& frame, int width, int height, int bits,
                               int white_balance_phase, int offset) {
  // The record only tells the white balance the sample depth; its tables are not used.
  cnv_colorlut* estimate = nolcnv_create_colorlut(bits, 0, 255);
  int16_t g[3] = {0, 0, 0};
  const int status =
      nolcnv_whitebalance(CNV_COLOR_MODE(0, white_balance_phase), width, height, frame.data(),
                          estimate, 5, 95, offset, &g[0], &g[1], &g[2]);
  nolcnv_delete_colorlut(estimate);
  if (status != CNV_OK) return {0, 0, 0};
  return {g[0], g[1], g[2]};
}

Element::Element(int width, int height, const std::string& out_format, const std::string& in_caps) {
  init_gstreamer();
  h_ = gst_harness_new("nolcnvconvert");
  // The element has no pipeline to supply a bus, so it gets this one, from which error() and
  // warning() read.
  bus_ = gst_bus_new();
  gst_element_set_bus(h_->element, bus_);
  // Non-empty `in_caps` replace the whole string, so width and height are then ignored.
  const std::string caps = !in_caps.empty()
                               ? in_caps
                               : "video/x-raw,format=GRAY16_LE,width=" + std::to_string(width) +
                                     ",height=" + std::to_string(height) + ",framerate=30/1";
  gst_harness_set_src_caps_str(h_, caps.c_str());
  if (!out_format.empty())
    gst_harness_set_sink_caps_str(h_, ("video/x-raw,format=" + out_format).c_str());
}

Element::~Element() {
  // The element goes first; bus_ is a separate reference and stays valid while it shuts down.
  gst_harness_teardown(h_);
  gst_object_unref(bus_);
}

GstElement* Element::element() const { return h_->element; }

void Element::set(const char* property, const char* value) {
  // Parses the value from text as gst-launch does, so enum properties can be given by nickname.
  gst_util_set_object_arg(G_OBJECT(h_->element), property, value);
}

void Element::set_tone(const Tone& t) {
  // The arguments are variadic and unconverted: each must have its property's C type, and the null
  // ends the list.
  g_object_set(h_->element, "bits", t.bits, "black", t.black, "white", t.white, "gamma", t.gamma,
               "srgb", t.srgb, "invert", t.invert, nullptr);
}

void Element::set_orientation(Orientation o) {
  g_object_set(h_->element, "flip", o.flip, "mirror", o.mirror, nullptr);
}

GstBuffer* Element::convert(GstBuffer* in, GstFlowReturn* flow) {
  // The push takes ownership of `in`, whatever the flow result.
  const GstFlowReturn r = gst_harness_push(h_, in);
  if (flow) *flow = r;
  if (r != GST_FLOW_OK) return nullptr;
  // Does not wait: null is also possible after GST_FLOW_OK, if no buffer has come out.
  return gst_harness_try_pull(h_);
}

std::string Element::output_format() const {
  GstCaps* caps = gst_pad_get_current_caps(h_->sinkpad);
  if (!caps) return "";
  // Copied because the string belongs to the caps, which are released next.
  std::string f = gst_structure_get_string(gst_caps_get_structure(caps, 0), "format");
  gst_caps_unref(caps);
  return f;
}

namespace {

std::string first_message(GstBus* bus, GstMessageType type) {
  // Popping discards every message ahead of the first match, or all of them if none matches.
  // Asking for an error therefore loses warnings posted before it, and a repeated call moves on to
  // the next message.
  GstMessage* m = gst_bus_pop_filtered(bus, type);
  if (!m) return "";
  GError* e = nullptr;
  gchar* debug = nullptr;
  if (type == GST_MESSAGE_ERROR)
    gst_message_parse_error(m, &e, &debug);
  else
    gst_message_parse_warning(m, &e, &debug);
  std::string text = e ? e->message : "";
  if (debug) text += std::string(" | ") + debug;
  g_clear_error(&e);
  g_free(debug);
  gst_message_unref(m);
  return text;
}

}  // namespace

std::string Element::error() { return first_message(bus_, GST_MESSAGE_ERROR); }
std::string Element::warning() { return first_message(bus_, GST_MESSAGE_WARNING); }

}  // namespace nolcnv_gst_test
