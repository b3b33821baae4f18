/*
 * Wraps FrameConverter as a GStreamer video filter: properties fill a Settings record, negotiation
 * fixes the input layout and output format, and each buffer is checked, mapped and converted.
 * Property setters write the settings under the object lock; the streaming thread copies them once
 * per frame and works on the copy. A caps event, an input buffer or an allocation query opens a
 * NegotiationScope, within which transform_caps and set_info see one mode. set_info records what
 * transform relies on, so caps must come before the first frame. A mode that needs another output
 * format waits for a renegotiation, and frames keep the old mode until then.
 */
#include "nolcnv_convert_element.h"

#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <cstddef>
#include <mutex>
#include <new>
#include <string>

#include "frame_converter.h"

using nolcnv_gst::FrameConverter;
using nolcnv_gst::Method;
using nolcnv_gst::Mode;
using nolcnv_gst::OutFormat;
using nolcnv_gst::Pattern;
using nolcnv_gst::Settings;
using nolcnv_gst::WhiteBalance;

GST_DEBUG_CATEGORY_STATIC(nolcnv_convert_debug);
// The GST_*_OBJECT macros below log to this category, which class_init sets up before an instance
// can log.
#define GST_CAT_DEFAULT nolcnv_convert_debug

// GObject allocates the instance as zeroed memory and runs no C++ constructors, so the settings,
// mutex and converter are held by pointer, created in nolcnv_convert_init and deleted in finalize.
// The parent must stay the first member, because NOLCNV_CONVERT is a plain reinterpret_cast.
struct NolcnvConvert {
  GstVideoFilter parent;
  // Guarded by the object lock; copied by the streaming thread per frame.
  Settings* settings;
  // Held across a palette load, so that the last load reads the last
  // location and format set.
  std::mutex* palette_load;
  // Guarded by the object lock. The streaming thread copies the mode into
  // caps_mode before anything that may negotiate (a caps event, an input
  // buffer, an allocation query) and marks itself as negotiating_thread
  // meanwhile: transform_caps and set_info on that thread work from the
  // copy, so that the caps offered and the mode configured agree however
  // the property changes meanwhile. Other threads see the property.
  Mode caps_mode;
  // Null while no scope is open, which matches no thread, so caps_mode() then reads the property.
  GThread* negotiating_thread;
  // Streaming thread only.
  FrameConverter* converter;
  bool negotiation_error_posted;  // since the last negotiation that worked
  // The mode frames are converted with. transform moves it on without a negotiation when the new
  // mode also writes out_format.
  Mode negotiated_mode;
  OutFormat out_format;
  // Taken from the sink caps by set_info; input_rows and the converter read each frame by it.
  nolcnv_gst::InputFormat input;
  nolcnv_gst::Points logged_points;
};

struct NolcnvConvertClass {
  GstVideoFilterClass parent_class;
};

// Also defines nolcnv_convert_parent_class, through which the overrides below chain up to
// GstVideoFilter.
G_DEFINE_TYPE(NolcnvConvert, nolcnv_convert, GST_TYPE_VIDEO_FILTER)

#define NOLCNV_CONVERT(obj) (reinterpret_cast<NolcnvConvert*>(obj))

namespace {

// The same three formats are spelled in out_format_of, formats_for and formats_text; a new one has
// to be added to each.
GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("{ GRAY8, BGR, BGRx }")));
// Text for error messages only. The caps really matched come from sink_template_caps, so a change
// there needs one here too.
constexpr const char* kAccepted =
    "video/x-raw,format=GRAY16_LE or GRAY8 (grey, or a Bayer mosaic named by the pattern "
    "property), or video/x-bayer,format=bggr, gbrg, grbg, rggb or any of them with 10le, 12le, "
    "14le or 16le";

// Builds a GstValueList that the caller owns and passes on with gst_structure_take_value. The
// names are stored as static strings, not copied, so the array has to outlive the list.
template <std::size_t N>
GValue string_list(const char* const (&names)[N]) {
  GValue list = G_VALUE_INIT;
  gst_value_list_init(&list, N);
  for (const char* name : names) {
    GValue v = G_VALUE_INIT;
    g_value_init(&v, G_TYPE_STRING);
    g_value_set_static_string(&v, name);
    // Moves v into the list, so v must not be unset afterwards.
    gst_value_list_append_and_take_value(&list, &v);
  }
  return list;
}

// Used when output caps are translated back to input caps; the sink template spells the same two
// formats in the same order.
constexpr const char* kRawFormats[] = {"GRAY16_LE", "GRAY8"};

GValue raw_formats() { return string_list(kRawFormats); }
GValue bayer_formats() { return string_list(nolcnv_gst::kBayerCapsFormats); }

// GRAY16_LE first: what a source that can send anything is asked for.
GstCaps* sink_template_caps() {
  GstCaps* caps = gst_caps_from_string(GST_VIDEO_CAPS_MAKE("{ GRAY16_LE, GRAY8 }"));
  // GST_VIDEO_CAPS_MAKE writes video/x-raw only, so the Bayer structure is put together by hand
  // with open width, height and framerate ranges.
  GstStructure* bayer = gst_structure_new_empty("video/x-bayer");
  GValue formats = bayer_formats();
  // The structure takes the list over, so formats needs no unset.
  gst_structure_take_value(bayer, "format", &formats);
  gst_structure_set(bayer, "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height", GST_TYPE_INT_RANGE,
                    1, G_MAXINT, "framerate", GST_TYPE_FRACTION_RANGE, 0, 1, G_MAXINT, 1, nullptr);
  // The caps take ownership of bayer; the caller in turn owns the caps returned.
  gst_caps_append_structure(caps, bayer);
  return caps;
}

// GObject reserves property id 0, hence PROP_0. Each further id needs an install in
// install_properties and a case in both set_property and get_property.
enum {
  PROP_0,
  PROP_BITS,
  PROP_BLACK,
  PROP_WHITE,
  PROP_GAMMA,
  PROP_SRGB,
  PROP_INVERT,
  PROP_AUTO_LEVELS,
  PROP_AUTO_LEVELS_LOW,
  PROP_AUTO_LEVELS_HIGH,
  PROP_AUTO_LEVELS_SMOOTHING,
  PROP_MODE,
  PROP_PALETTE_LOCATION,
  PROP_PALETTE_FORMAT,
  PROP_FLIP,
  PROP_MIRROR,
  PROP_PATTERN,
  PROP_METHOD,
  PROP_WHITE_BALANCE,
  PROP_WHITE_BALANCE_LOW,
  PROP_WHITE_BALANCE_HIGH,
  PROP_THREADS,
};

// Registers the enum type at the first call. The values array is static because GLib keeps
// pointing to it for as long as the type lives. The third string of each row is the nick that
// pipeline descriptions use, so renaming one breaks pipelines that name it.
GType mode_type() {
  static GType type = 0;
  static const GEnumValue values[] = {
      {static_cast<gint>(Mode::grey), "Grey (GRAY8, BGR, BGRx)", "grey"},
      {static_cast<gint>(Mode::pseudo), "Pseudo-colour through the palette (BGR, BGRx)", "pseudo"},
      {static_cast<gint>(Mode::colour), "Bayer colour, a colour per pixel (BGR)", "colour"},
      {static_cast<gint>(Mode::colour_block),
       "Bayer colour (BGRx): a colour per pixel with method hq, one per 2x2 cell with "
       "method bilinear",
       "colour-block"},
      {0, nullptr, nullptr}};
  // g_once_init_enter lets one thread register while others wait; registering the same type name
  // twice would fail.
  if (g_once_init_enter(&type))
    g_once_init_leave(&type, g_enum_register_static("NolcnvConvertMode", values));
  return type;
}

// The numbers are Pattern's own enumerators, so set_property casts the value back without a table.
// A nick reads the 2x2 cell row by row: grbg is green, red above blue, green.
GType pattern_type() {
  static GType type = 0;
  static const GEnumValue values[] = {
      {static_cast<gint>(Pattern::none), "No mosaic (grey sensor)", "none"},
      {static_cast<gint>(Pattern::rggb), "BayerRG: red, green / green, blue", "rggb"},
      {static_cast<gint>(Pattern::bggr), "BayerBG: blue, green / green, red", "bggr"},
      {static_cast<gint>(Pattern::grbg), "BayerGR: green, red / blue, green", "grbg"},
      {static_cast<gint>(Pattern::gbrg), "BayerGB: green, blue / red, green", "gbrg"},
      {0, nullptr, nullptr}};
  if (g_once_init_enter(&type))
    g_once_init_leave(&type, g_enum_register_static("NolcnvConvertPattern", values));
  return type;
}

GType method_type() {
  static GType type = 0;
  static const GEnumValue values[] = {
      {static_cast<gint>(Method::bilinear),
       "Bilinear (the library's plain colour call), a little cheaper: the image stands half a "
       "site off the sample grid, and in every pattern but rggb red and blue shift by a site "
       "and fringe",
       "bilinear"},
      {static_cast<gint>(Method::hq),
       "Gradient-corrected (the library's hq demosaic): on the sample grid in every pattern, "
       "sharper, fewer colour fringes",
       "hq"},
      {0, nullptr, nullptr}};
  if (g_once_init_enter(&type))
    g_once_init_leave(&type, g_enum_register_static("NolcnvConvertMethod", values));
  return type;
}

GType white_balance_type() {
  static GType type = 0;
  static const GEnumValue values[] = {
      {static_cast<gint>(WhiteBalance::off), "No white balance", "off"},
      {static_cast<gint>(WhiteBalance::once), "Estimate once, on the next frame", "once"},
      {static_cast<gint>(WhiteBalance::continuous), "Estimate on every frame", "continuous"},
      {0, nullptr, nullptr}};
  if (g_once_init_enter(&type))
    g_once_init_leave(&type, g_enum_register_static("NolcnvConvertWhiteBalance", values));
  return type;
}

// The numbers are the library's palette constants, so the property's integer goes to its loader
// unmapped.
GType palette_format_type() {
  static GType type = 0;
  static const GEnumValue values[] = {
      {CNV_PALETTE_BINARY_RGB, "768 bytes: red, green, blue of each entry", "binary-rgb"},
      {CNV_PALETTE_BINARY_PLANES, "256 red, 256 green, 256 blue bytes", "binary-planes"},
      {CNV_PALETTE_TEXT_RGB, "768 decimal values, interleaved", "text-rgb"},
      {CNV_PALETTE_TEXT_PLANES, "768 decimal values, planar", "text-planes"},
      {0, nullptr, nullptr}};
  if (g_once_init_enter(&type))
    g_once_init_leave(&type, g_enum_register_static("NolcnvConvertPaletteFormat", values));
  return type;
}

// Returns false and leaves out unwritten for any other format, so the result must be tested before
// out is read.
bool out_format_of(GstVideoFormat f, OutFormat& out) {
  switch (f) {
    case GST_VIDEO_FORMAT_GRAY8: out = OutFormat::gray8; return true;
    case GST_VIDEO_FORMAT_BGR: out = OutFormat::bgr; return true;
    case GST_VIDEO_FORMAT_BGRx: out = OutFormat::bgrx; return true;
    default: break;
  }
  return false;
}

// Output formats of a mode, the most compact first.
GValue formats_for(Mode mode) {
  GValue list = G_VALUE_INIT;
  gst_value_list_init(&list, 3);
  auto add = [&](const char* name) {
    GValue v = G_VALUE_INIT;
    g_value_init(&v, G_TYPE_STRING);
    g_value_set_static_string(&v, name);
    gst_value_list_append_and_take_value(&list, &v);
  };
  // GRAY8 goes by the mode itself. BGR and BGRx ask mode_writes, the test set_info applies to the
  // format finally chosen, so offer and check agree on them.
  if (mode == Mode::grey) add("GRAY8");
  if (nolcnv_gst::mode_writes(mode, OutFormat::bgr)) add("BGR");
  if (nolcnv_gst::mode_writes(mode, OutFormat::bgrx)) add("BGRx");
  return list;
}

// Takes the object lock, which is not recursive, so it must not be called with that lock held.
Mode caps_mode(NolcnvConvert* self) {
  GST_OBJECT_LOCK(self);
  const Mode m =
      self->negotiating_thread == g_thread_self() ? self->caps_mode : self->settings->mode;
  GST_OBJECT_UNLOCK(self);
  return m;
}

// Around what may negotiate, on the streaming thread.
class NegotiationScope {
 public:
  // Everything is set under one lock, so another thread calling caps_mode() never finds this
  // thread marked with a stale copy of the mode.
  explicit NegotiationScope(NolcnvConvert* self) : self_(self) {
    GST_OBJECT_LOCK(self_);
    // Null for an outermost scope. For a nested one it is the thread already marked, so that
    // closing the inner scope leaves the outer one in force.
    saved_ = self_->negotiating_thread;
    self_->negotiating_thread = g_thread_self();
    self_->caps_mode = self_->settings->mode;
    GST_OBJECT_UNLOCK(self_);
  }
  ~NegotiationScope() {
    GST_OBJECT_LOCK(self_);
    self_->negotiating_thread = saved_;
    GST_OBJECT_UNLOCK(self_);
  }
  NegotiationScope(const NegotiationScope&) = delete;
  NegotiationScope& operator=(const NegotiationScope&) = delete;

 private:
  NolcnvConvert* self_;
  GThread* saved_;
};

// Lists the formats a mode writes for an error message, separated by commas: a mode writing the
// two colour formats gives BGR, BGRx.
std::string formats_text(Mode mode) {
  std::string text;
  for (OutFormat f : {OutFormat::gray8, OutFormat::bgr, OutFormat::bgrx}) {
    if (!nolcnv_gst::mode_writes(mode, f)) continue;
    if (!text.empty()) text += ", ";
    text += f == OutFormat::gray8 ? "GRAY8" : f == OutFormat::bgr ? "BGR" : "BGRx";
  }
  return text;
}

// Negotiation failed on this side: say which mode could not be given to
// downstream and what downstream takes, where the source would only report
// a not-negotiated flow.
void post_negotiation_error(NolcnvConvert* self) {
  // Each buffer after a failed negotiation fails again: one error is enough.
  if (self->negotiation_error_posted) return;
  // Cleared by start and by a set_info that succeeds, so a failure after a working negotiation is
  // reported again.
  self->negotiation_error_posted = true;
  // Both callers still hold their NegotiationScope, so this is the mode the refused caps were made
  // for, even if the property has changed since.
  const Mode mode = caps_mode(self);
  GstBaseTransform* trans = GST_BASE_TRANSFORM(self);
  GstCaps* peer = gst_pad_peer_query_caps(trans->srcpad, nullptr);
  // Null when no caps have been set on the sink pad yet.
  GstCaps* in = gst_pad_get_current_caps(trans->sinkpad);
  // The fallback text is duplicated because g_free releases either one below.
  gchar* peer_text = peer ? gst_caps_to_string(peer) : g_strdup("nothing (no peer)");
  gchar* in_text = in ? gst_caps_to_string(in) : g_strdup("(none yet)");
  GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                    ("mode %s writes %s, which downstream does not take: it takes %s",
                     nolcnv_gst::mode_name(mode), formats_text(mode).c_str(), peer_text),
                    ("input caps %s", in_text));
  g_free(peer_text);
  g_free(in_text);
  if (peer) gst_caps_unref(peer);
  if (in) gst_caps_unref(in);
}

// Translates caps from one pad to the other, structure by structure: size and framerate carry over
// and the format is replaced. Sink caps turn into the mode's output formats; each source structure
// turns into two, raw and Bayer. BGR at 640 x 480 on the source side thus gives raw GRAY16_LE or
// GRAY8 and each accepted Bayer format, both at 640 x 480. The caller owns the result.
GstCaps* transform_caps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps,
                        GstCaps* filter) {
  NolcnvConvert* self = NOLCNV_CONVERT(trans);
  const Mode mode = caps_mode(self);
  GstCaps* result = gst_caps_new_empty();
  const guint n = gst_caps_get_size(caps);
  for (guint i = 0; i < n; ++i) {
    // The caps belong to the caller, so the edits go to a copy.
    GstStructure* s = gst_structure_copy(gst_caps_get_structure(caps, i));
    // A field left in place would bind the other pad as well. These four describe the samples of
    // one side and would rule out formats the other side can have.
    gst_structure_remove_fields(s, "format", "colorimetry", "chroma-site", "depth", nullptr);
    // Bayer input becomes video/x-raw here, since the element writes nothing else; towards the
    // sink the Bayer name is put on a second copy.
    gst_structure_set_name(s, "video/x-raw");
    if (direction == GST_PAD_SINK) {
      GValue formats = formats_for(mode);
      gst_structure_take_value(s, "format", &formats);
      // Consumes both arguments and drops a structure the caps already cover, so input structures
      // that differ only in the removed fields do not pile up.
      result = gst_caps_merge_structure(result, s);
      continue;
    }
    // Copied before a format is set, so that both alternatives share size and framerate.
    GstStructure* bayer = gst_structure_copy(s);
    gst_structure_set_name(bayer, "video/x-bayer");
    GValue raw = raw_formats(), mosaic = bayer_formats();
    gst_structure_take_value(s, "format", &raw);
    gst_structure_take_value(bayer, "format", &mosaic);
    result = gst_caps_merge_structure(result, s);
    result = gst_caps_merge_structure(result, bayer);
  }
  // Upstream hears every input format for any of the element's formats
  // downstream takes, whether the mode writes it or not: the caps then
  // arrive, and a mode downstream cannot take is an error saying so, where
  // an empty answer here would only fail the source with not-negotiated.
  if (filter) {
    // With GST_CAPS_INTERSECT_FIRST the result keeps the order of the first argument, so the
    // filter's preference wins.
    GstCaps* both = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(result);
    result = both;
  }
  GST_DEBUG_OBJECT(trans, "%s %" GST_PTR_FORMAT " -> %" GST_PTR_FORMAT,
                   direction == GST_PAD_SINK ? "sink" : "src", static_cast<void*>(caps),
                   static_cast<void*>(result));
  return result;
}

gboolean accept_caps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps) {
  // The base class alone decides; what follows only adds a message to a refusal and never changes
  // the answer.
  if (GST_BASE_TRANSFORM_CLASS(nolcnv_convert_parent_class)->accept_caps(trans, direction, caps))
    return TRUE;
  // Caps a source really sends (fixed) that the element cannot take: say
  // what it takes, where the bare refusal would only say not-negotiated.
  if (direction == GST_PAD_SINK && gst_caps_is_fixed(caps)) {
    GstCaps* sink = gst_pad_get_pad_template_caps(trans->sinkpad);
    // Caps that do overlap the template were refused for another reason, and this text would be
    // wrong for them.
    if (!gst_caps_can_intersect(caps, sink)) {
      gchar* text = gst_caps_to_string(caps);
      GST_ELEMENT_ERROR(trans, CORE, NEGOTIATION, ("nolcnvconvert cannot take %s", text),
                        ("it takes %s", kAccepted));
      g_free(text);
    }
    gst_caps_unref(sink);
  }
  return FALSE;
}

// GstVideoFilter calls this with both caps fixed and parsed. It checks the output format against
// the mode, works out how input samples are stored, and stores the outcome for transform.
gboolean set_info(GstVideoFilter* filter, GstCaps* incaps, GstVideoInfo* in_info, GstCaps*,
                  GstVideoInfo* out_info) {
  NolcnvConvert* self = NOLCNV_CONVERT(filter);
  OutFormat f;
  if (!out_format_of(GST_VIDEO_INFO_FORMAT(out_info), f)) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("nolcnvconvert writes GRAY8, BGR or BGRx only"),
                      (nullptr));
    return FALSE;
  }
  // The mode transform_caps offered these caps for, on this same thread.
  const Mode mode = caps_mode(self);
  // transform later hands the converter this mode and format together, so a pair the mode does not
  // write has to be stopped here.
  if (!nolcnv_gst::mode_writes(mode, f)) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                      ("mode %s does not write %s", nolcnv_gst::mode_name(mode),
                       gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(out_info))),
                      (nullptr));
    return FALSE;
  }
  nolcnv_gst::InputFormat input;
  const GstStructure* s = gst_caps_get_structure(incaps, 0);
  if (gst_structure_has_name(s, "video/x-bayer")) {
    // The mosaic's pattern, sample size and depth follow from the format name in the caps
    // structure, as GstVideoInfo has no format for them.
    if (!nolcnv_gst::bayer_caps_format(gst_structure_get_string(s, "format"), input)) {
      gchar* text = gst_caps_to_string(incaps);
      GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("nolcnvconvert cannot take %s", text),
                        ("it takes %s", kAccepted));
      g_free(text);
      return FALSE;
    }
  } else {
    const GstVideoFormat in_format = GST_VIDEO_INFO_FORMAT(in_info);
    input.name = gst_video_format_to_string(in_format);
    // The sink template admits two raw formats, so one that is not GRAY8 is GRAY16_LE with two
    // bytes.
    input.sample_bytes = in_format == GST_VIDEO_FORMAT_GRAY8 ? 1 : 2;
    int depth = 0;
    // The depth field is optional and counts only if it fits the sample: 12 is taken for
    // GRAY16_LE, whose limit is 8 * 2 = 16, but not for GRAY8, whose limit is 8. Otherwise depth
    // stays 0, meaning none given.
    if (gst_structure_get_int(s, "depth", &depth) && depth >= 1 && depth <= 8 * input.sample_bytes)
      input.depth = depth;
  }
  // Written only after every check has passed, so a refused negotiation leaves the earlier input,
  // mode and format in place.
  self->input = input;
  self->negotiation_error_posted = false;
  self->negotiated_mode = mode;
  self->out_format = f;
  return TRUE;
}

// The input is taken as its video meta describes it, else as GStreamer's
// layout for the caps (video/x-raw rows padded to 4 bytes, Bayer rows of
// the width rounded up to 4 samples), or with unpadded rows when the buffer
// has exactly that size (what camera stacks deliver for odd widths). Rows
// run downward: a negative stride (rows upward from the offset) is refused.
bool input_rows(const nolcnv_gst::InputFormat& format, const GstVideoInfo* info, GstBuffer* inbuf,
                gsize size, std::size_t& stride, gsize& offset, std::string& error) {
  const int w = GST_VIDEO_INFO_WIDTH(info), h = GST_VIDEO_INFO_HEIGHT(info);
  // Computed in 64 bits: the caps allow a width up to G_MAXINT, and two bytes times that would
  // overflow an int.
  const int64_t row = format.sample_bytes * static_cast<int64_t>(w);
  const gsize tight = static_cast<gsize>(row) * static_cast<gsize>(h);
  // Only Bayer caps set this pattern. Raw caps whose mosaic the pattern property names still count
  // as raw here and keep GStreamer's raw stride.
  const bool bayer = format.pattern != Pattern::none;
  // A Bayer row 641 samples wide is rounded up to 644 samples: 644 bytes with 8-bit samples, 1288
  // with words.
  const gsize layout_stride =
      bayer ? static_cast<gsize>(format.sample_bytes) * GST_ROUND_UP_4(static_cast<gsize>(w))
            : static_cast<gsize>(GST_VIDEO_INFO_PLANE_STRIDE(info, 0));
  const gsize layout_size = layout_stride * static_cast<gsize>(h);
  const std::string frame =
      std::to_string(w) + " x " + std::to_string(h) + " " + format.name + " frame";
  // A meta settles the matter: it is either used or refused, and the guesses from the buffer's
  // size further down are not tried.
  if (GstVideoMeta* meta = gst_buffer_get_video_meta(inbuf)) {
    const int64_t meta_stride = meta->stride[0];
    const std::string layout = "the buffer's video meta (" + std::to_string(meta->width) + " x " +
                               std::to_string(meta->height) + ", stride " +
                               std::to_string(meta_stride) + ", offset " +
                               std::to_string(meta->offset[0]) + ")";
    // GStreamer has no video format for a mosaic: a source tags it as
    // encoded, unknown, or grey of the sample's size.
    const GstVideoFormat grey =
        format.sample_bytes == 1 ? GST_VIDEO_FORMAT_GRAY8 : GST_VIDEO_FORMAT_GRAY16_LE;
    const bool format_fits = bayer ? meta->format == GST_VIDEO_FORMAT_ENCODED ||
                                         meta->format == GST_VIDEO_FORMAT_UNKNOWN ||
                                         meta->format == grey
                                   : meta->format == GST_VIDEO_INFO_FORMAT(info);
    // Frames are read from plane 0 with the caps' width and height, so a meta with more planes or
    // another size cannot be followed.
    if (!format_fits || meta->n_planes != 1 || static_cast<int>(meta->width) != w ||
        static_cast<int>(meta->height) != h) {
      error = layout + " does not describe the caps' " + frame;
      return false;
    }
    // A negative stride would fail the next test too; testing it first gives the message that
    // names the real cause.
    if (meta_stride < 0) {
      error = layout + " has a negative stride (rows upward), which nolcnvconvert does not take";
      return false;
    }
    // plane_fits expects a stride of at least one row, so this has to be ruled out before it is
    // called.
    if (meta_stride < row) {
      error = layout + " has a stride below a row's " + std::to_string(row) + " bytes";
      return false;
    }
    // The last row needs its samples but not its padding. For 640 x 480 GRAY16_LE at stride 1344
    // and offset 0, it starts at 479 * 1344 = 643776 and ends at 643776 + 1280 = 645056, so a
    // buffer of 645056 bytes is enough.
    if (!nolcnv_gst::plane_fits(meta->offset[0], meta_stride, h, row, size)) {
      error = layout + " runs past the end of the buffer's " + std::to_string(size) + " bytes";
      return false;
    }
    // The stride is at least row by now, so the cast to unsigned keeps its value.
    stride = static_cast<std::size_t>(meta_stride);
    offset = meta->offset[0];
    return true;
  }
  // Without a meta the size alone tells the layout. An 8-bit Bayer frame of 641 x 480 has 644 *
  // 480 = 309120 bytes with padding or 641 * 480 = 307680 without; any other size is refused,
  // larger ones included. Where a row needs no padding both sizes are equal and the first test
  // settles it.
  offset = 0;
  if (size == layout_size) {
    stride = layout_stride;
    return true;
  }
  if (size == tight) {
    stride = static_cast<std::size_t>(row);
    return true;
  }
  error = "a buffer of " + std::to_string(size) + " bytes does not match the caps: a " + frame +
          " has " + std::to_string(layout_size) + " bytes";
  if (tight != layout_size) error += " (" + std::to_string(tight) + " unpadded)";
  return false;
}

// The output plane as mapped, from the caps or from a downstream pool's
// video meta: rows downward, each inside the mapped memory.
bool output_fits(const GstVideoFrame& frame, OutFormat format, std::string& error) {
  const int64_t stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
  // The bytes written per row, padding left out: 641 BGR pixels take 641 * 3 = 1923, while
  // GStreamer's default stride for them is 1924.
  const int64_t row =
      static_cast<int64_t>(nolcnv_gst::bytes_per_pixel(format)) * GST_VIDEO_FRAME_WIDTH(&frame);
  const auto* plane = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  const GstMapInfo& map = frame.map[0];
  // A video meta can start the plane some way into the mapped memory. plane_fits counts from the
  // start of the mapping, so the distance is recovered from the two pointers.
  const uint64_t offset = static_cast<uint64_t>(plane - map.data);
  // The stride test comes first: it turns away negative strides and meets the precondition of
  // plane_fits.
  if (stride >= row &&
      nolcnv_gst::plane_fits(offset, stride, GST_VIDEO_FRAME_HEIGHT(&frame), row, map.size))
    return true;
  error = "the output buffer (stride " + std::to_string(stride) + ", " + std::to_string(map.size) +
          " bytes from offset " + std::to_string(offset) + ") cannot hold a " +
          std::to_string(GST_VIDEO_FRAME_WIDTH(&frame)) + " x " +
          std::to_string(GST_VIDEO_FRAME_HEIGHT(&frame)) + " " +
          gst_video_format_to_string(GST_VIDEO_FRAME_FORMAT(&frame)) + " image" +
          (stride < 0 ? " (a negative stride is not taken)" : "");
  return false;
}

// Takes the place of GstVideoFilter's transform, which maps both buffers as video frames. The
// input is mapped as plain bytes instead and laid out by input_rows, since a mosaic has no video
// format to map it with. Each failure path releases the maps made so far before it posts its
// error.
GstFlowReturn transform(GstBaseTransform* trans, GstBuffer* inbuf, GstBuffer* outbuf) {
  NolcnvConvert* self = NOLCNV_CONVERT(trans);
  GstVideoFilter* filter = GST_VIDEO_FILTER(trans);
  // GstVideoFilter sets this once set_info has returned TRUE; before that in_info, out_info and
  // self->input describe no stream.
  if (!filter->negotiated) {
    GST_ELEMENT_ERROR(self, CORE, NOT_IMPLEMENTED, ("a frame arrived before the caps"), (nullptr));
    return GST_FLOW_NOT_NEGOTIATED;
  }
  const GstVideoInfo* in_info = &filter->in_info;
  GstMapInfo in_map;
  if (!gst_buffer_map(inbuf, &in_map, GST_MAP_READ)) {
    GST_ELEMENT_ERROR(self, RESOURCE, READ, ("the input buffer cannot be read"), (nullptr));
    return GST_FLOW_ERROR;
  }
  std::size_t in_stride = 0;
  gsize in_offset = 0;
  std::string error, warning;
  if (!input_rows(self->input, in_info, inbuf, in_map.size, in_stride, in_offset, error)) {
    gst_buffer_unmap(inbuf, &in_map);
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("%s", error.c_str()), (nullptr));
    return GST_FLOW_ERROR;
  }
  GstVideoFrame out_frame;
  // The output does have a video format, so this mapping applies the stride and offset of a
  // downstream pool's video meta by itself.
  if (!gst_video_frame_map(&out_frame, &filter->out_info, outbuf, GST_MAP_WRITE)) {
    gst_buffer_unmap(inbuf, &in_map);
    GST_ELEMENT_ERROR(self, RESOURCE, WRITE, ("the output buffer cannot be written"), (nullptr));
    return GST_FLOW_ERROR;
  }
  if (!output_fits(out_frame, self->out_format, error)) {
    gst_video_frame_unmap(&out_frame);
    gst_buffer_unmap(inbuf, &in_map);
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("%s", error.c_str()), (nullptr));
    return GST_FLOW_ERROR;
  }

  // One copy serves the whole frame: the conversion runs without the lock, and a property set
  // meanwhile shows from the next frame on. The copied shared_ptr keeps the palette alive even if
  // a setter replaces it during the conversion.
  GST_OBJECT_LOCK(self);
  Settings s = *self->settings;
  GST_OBJECT_UNLOCK(self);
  // The property has changed since the caps were agreed. Going by the mode descriptions, a stream
  // negotiated as grey in BGR can turn pseudo at once, while one in GRAY8 has to stay grey until
  // new caps are agreed.
  if (s.mode != self->negotiated_mode) {
    // The caps follow the new mode from the next frame on if its format
    // differs; this one keeps the format it was negotiated with.
    if (!nolcnv_gst::mode_writes(s.mode, self->out_format)) {
      // Only the mode is put back; the other settings in the copy apply to this frame already.
      s.mode = self->negotiated_mode;
      gst_base_transform_reconfigure_src(trans);
    } else {
      // The caps still suit the new mode, so only the record of it moves and nothing is
      // renegotiated.
      self->negotiated_mode = s.mode;
    }
  }

  // input_rows has checked that each row counted from in_offset lies within the mapping.
  const nolcnv_gst::Frame in{in_map.data + in_offset, in_stride, GST_VIDEO_INFO_WIDTH(in_info),
                             GST_VIDEO_INFO_HEIGHT(in_info)};
  const nolcnv_gst::Image out{static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out_frame, 0)),
                              static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&out_frame, 0)),
                              self->out_format};
  // in and out only point into the mapped buffers, so neither may be unmapped before this returns.
  const bool ok = self->converter->convert(s, self->input, in, out, error, warning);
  gst_video_frame_unmap(&out_frame);
  gst_buffer_unmap(inbuf, &in_map);
  // A warning reaches the bus but lets the stream go on; only a false result ends it.
  if (!warning.empty())
    GST_ELEMENT_WARNING(self, STREAM, FAILED, ("%s", warning.c_str()), (nullptr));
  if (!ok) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("%s", error.c_str()), (nullptr));
    return GST_FLOW_ERROR;
  }
  // Auto levels can move the points with each frame, so they are logged when they change and not
  // per frame.
  if (!(self->converter->points() == self->logged_points)) {
    self->logged_points = self->converter->points();
    GST_INFO_OBJECT(self, "black point %d, white point %d at %d bits", self->logged_points.black,
                    self->logged_points.white, self->logged_points.bits);
  }
  return GST_FLOW_OK;
}

// Never called (transform above maps the buffers itself); GstVideoFilter
// would treat the element as in-place without it.
GstFlowReturn transform_frame(GstVideoFilter*, GstVideoFrame*, GstVideoFrame*) {
  return GST_FLOW_ERROR;
}

// The base class calls this before a stream's first data. The converter drops its auto-levels and
// white-balance history, so the new stream does not start from the last one's scene. The
// negotiated fields stay as they are until set_info replaces them.
gboolean start(GstBaseTransform* trans) {
  NolcnvConvert* self = NOLCNV_CONVERT(trans);
  self->converter->reset();
  self->negotiation_error_posted = false;
  return TRUE;
}

gboolean sink_event(GstBaseTransform* trans, GstEvent* event) {
  NolcnvConvert* self = NOLCNV_CONVERT(trans);
  auto* parent = GST_BASE_TRANSFORM_CLASS(nolcnv_convert_parent_class);
  // No other event negotiates here, so the rest pass on without a scope.
  if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return parent->sink_event(trans, event);
  // Has to be open before chaining up: the parent calls transform_caps and set_info from inside
  // that call, on this thread.
  NegotiationScope scope(self);
  // The parent takes ownership of the event, which must not be touched after this.
  const gboolean ok = parent->sink_event(trans, event);
  if (!ok) post_negotiation_error(self);
  return ok;
}

// The base class renegotiates a pending reconfigure here.
GstFlowReturn submit_input_buffer(GstBaseTransform* trans, gboolean discont, GstBuffer* input) {
  NolcnvConvert* self = NOLCNV_CONVERT(trans);
  // Covers the negotiation only. The base class calls transform for this buffer after this
  // returns, so transform compares the current property with negotiated_mode for itself.
  NegotiationScope scope(self);
  const GstFlowReturn flow = GST_BASE_TRANSFORM_CLASS(nolcnv_convert_parent_class)
                                 ->submit_input_buffer(trans, discont, input);
  // Other flow results are passed on unexplained, since they do not concern the caps.
  if (flow == GST_FLOW_NOT_NEGOTIATED) post_negotiation_error(self);
  return flow;
}

// GstVideoFilter would offer upstream a pool sized from caps it cannot read
// (a mosaic is no video format to it): for Bayer caps the element offers
// no pool, only that it reads a video meta.
gboolean propose_allocation(GstBaseTransform* trans, GstQuery* decide, GstQuery* q) {
  // The query keeps ownership of these caps, and they stay null when it names none.
  GstCaps* caps = nullptr;
  gst_query_parse_allocation(q, &caps, nullptr);
  if (caps && gst_caps_get_size(caps) > 0 &&
      gst_structure_has_name(gst_caps_get_structure(caps, 0), "video/x-bayer")) {
    // Tells upstream it may keep its own stride and offset, provided it describes them in a video
    // meta, which input_rows then reads.
    gst_query_add_allocation_meta(q, GST_VIDEO_META_API_TYPE, nullptr);
    return TRUE;
  }
  return GST_BASE_TRANSFORM_CLASS(nolcnv_convert_parent_class)
      ->propose_allocation(trans, decide, q);
}

// Handles the queries that arrive on the sink pad, from upstream. Allocation queries run in a
// NegotiationScope, caps queries with a filter are answered in two steps, and the others go to the
// parent unchanged.
gboolean query(GstBaseTransform* trans, GstPadDirection direction, GstQuery* q) {
  auto* parent = GST_BASE_TRANSFORM_CLASS(nolcnv_convert_parent_class);
  if (direction != GST_PAD_SINK) return parent->query(trans, direction, q);
  if (GST_QUERY_TYPE(q) == GST_QUERY_ALLOCATION) {
    // The base class renegotiates a pending reconfigure here too.
    NegotiationScope scope(NOLCNV_CONVERT(trans));
    return parent->query(trans, direction, q);
  }
  GstCaps* filter = nullptr;
  // filter stays null for other query types and for a caps query without one; the parent answers
  // both. The query owns the filter, so it is not released here.
  if (GST_QUERY_TYPE(q) == GST_QUERY_CAPS) gst_query_parse_caps(q, &filter);
  if (!filter) return parent->query(trans, direction, q);
  // The base class would narrow upstream's filter to the mode's formats
  // before asking downstream, and answer nothing for a mode downstream
  // cannot take: ask downstream unfiltered, filter the answer here.
  GstQuery* open = gst_query_new_caps(nullptr);
  // With no filter in the query, the parent's answer comes from the templates, transform_caps and
  // downstream alone.
  const gboolean ok = parent->query(trans, direction, open);
  GstCaps* caps = nullptr;
  // These caps belong to the open query, which is therefore released only after the intersection
  // is made.
  gst_query_parse_caps_result(open, &caps);
  // Putting the filter first keeps upstream's order of preference. If the parent gave no caps,
  // upstream gets empty caps along with the parent's return value.
  GstCaps* result =
      caps ? gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST) : gst_caps_new_empty();
  gst_query_set_caps_result(q, result);
  gst_caps_unref(result);
  gst_query_unref(open);
  return ok;
}

// Reads the palette file named now, on the thread that set the property:
// the streaming thread only copies the 768 bytes in at its next frame.
void load_palette(NolcnvConvert* self) {
  // Held for the whole load, while the object lock is taken only for the short copies in and out,
  // so a slow disk does not hold up the streaming thread. Without it, a slow load of an earlier
  // location could finish after a later one and overwrite its palette.
  std::lock_guard<std::mutex> serial(*self->palette_load);
  GST_OBJECT_LOCK(self);
  const std::string location = self->settings->palette_location;
  const int format = self->settings->palette_format;
  GST_OBJECT_UNLOCK(self);
  std::shared_ptr<const nolcnv_gst::Palette> palette;
  std::string error;
  // With an empty location both palette and error stay empty, which selects the built-in palette
  // and clears an earlier failure.
  if (!location.empty()) palette = nolcnv_gst::load_palette(location, format, error);
  GST_OBJECT_LOCK(self);
  // Palette and error are replaced under one lock, so a frame's copy holds both from the same
  // load. After a failed load the palette is null and the error says why.
  self->settings->palette = palette;
  self->settings->palette_error = error;
  GST_OBJECT_UNLOCK(self);
  // Setting a property cannot return a failure, so the cause is logged here as well as kept in
  // palette_error.
  if (!error.empty()) GST_WARNING_OBJECT(self, "%s", error.c_str());
}

// Stores one value under the object lock and notes any slower work in two flags, done after the
// unlock because load_palette takes the same non-recursive lock. GObject has already fitted the
// value to the range declared in install_properties, so no range is checked here.
void set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  NolcnvConvert* self = NOLCNV_CONVERT(object);
  bool renegotiate = false;
  bool reload_palette = false;
  GST_OBJECT_LOCK(self);
  Settings& s = *self->settings;
  switch (id) {
    case PROP_BITS: s.bits = g_value_get_int(value); break;
    case PROP_BLACK: s.black = g_value_get_int(value); break;
    case PROP_WHITE: s.white = g_value_get_int(value); break;
    case PROP_GAMMA: s.gamma = g_value_get_double(value); break;
    case PROP_SRGB: s.srgb = g_value_get_boolean(value); break;
    case PROP_INVERT: s.invert = g_value_get_boolean(value); break;
    case PROP_AUTO_LEVELS: s.auto_levels = g_value_get_boolean(value); break;
    case PROP_AUTO_LEVELS_LOW: s.auto_low = g_value_get_double(value); break;
    case PROP_AUTO_LEVELS_HIGH: s.auto_high = g_value_get_double(value); break;
    case PROP_AUTO_LEVELS_SMOOTHING: s.auto_smoothing = g_value_get_double(value); break;
    case PROP_MODE: {
      const Mode m = static_cast<Mode>(g_value_get_enum(value));
      // Setting the mode it already has asks for no renegotiation.
      renegotiate = m != s.mode;
      s.mode = m;
      break;
    }
    case PROP_PALETTE_LOCATION: {
      const gchar* path = g_value_get_string(value);
      // A GObject string property can be null, which std::string cannot be built from; null
      // becomes empty, the built-in palette.
      s.palette_location = path ? path : "";
      // Unconditional, so setting the same path again reads the file anew.
      reload_palette = true;
      break;
    }
    case PROP_PALETTE_FORMAT:
      s.palette_format = g_value_get_enum(value);
      // Without a file the format has nothing to apply to; it is used when a location is set
      // later.
      reload_palette = !s.palette_location.empty();
      break;
    case PROP_FLIP: s.flip = g_value_get_boolean(value); break;
    case PROP_MIRROR: s.mirror = g_value_get_boolean(value); break;
    case PROP_PATTERN: s.pattern = static_cast<Pattern>(g_value_get_enum(value)); break;
    case PROP_METHOD: s.method = static_cast<Method>(g_value_get_enum(value)); break;
    case PROP_WHITE_BALANCE:
      s.white_balance = static_cast<WhiteBalance>(g_value_get_enum(value));
      // Setting once again raises the count although white_balance itself does not change, so a
      // repeated request can be told from an old one.
      if (s.white_balance == WhiteBalance::once) ++s.wb_request;
      break;
    case PROP_WHITE_BALANCE_LOW: s.wb_low = g_value_get_int(value); break;
    case PROP_WHITE_BALANCE_HIGH: s.wb_high = g_value_get_int(value); break;
    case PROP_THREADS: s.threads = g_value_get_uint(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  GST_OBJECT_UNLOCK(self);
  if (reload_palette) load_palette(self);
  // Comes after the new mode is stored, so the negotiation it leads to on the streaming thread
  // finds that mode.
  if (renegotiate) gst_base_transform_reconfigure_src(GST_BASE_TRANSFORM(self));
}

// Reads back the settings as they were set: with auto levels on, black and white are still the
// user's values and not the points in use, and bits can still read 0.
void get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  NolcnvConvert* self = NOLCNV_CONVERT(object);
  GST_OBJECT_LOCK(self);
  const Settings& s = *self->settings;
  switch (id) {
    case PROP_BITS: g_value_set_int(value, s.bits); break;
    case PROP_BLACK: g_value_set_int(value, s.black); break;
    case PROP_WHITE: g_value_set_int(value, s.white); break;
    case PROP_GAMMA: g_value_set_double(value, s.gamma); break;
    case PROP_SRGB: g_value_set_boolean(value, s.srgb); break;
    case PROP_INVERT: g_value_set_boolean(value, s.invert); break;
    case PROP_AUTO_LEVELS: g_value_set_boolean(value, s.auto_levels); break;
    case PROP_AUTO_LEVELS_LOW: g_value_set_double(value, s.auto_low); break;
    case PROP_AUTO_LEVELS_HIGH: g_value_set_double(value, s.auto_high); break;
    case PROP_AUTO_LEVELS_SMOOTHING: g_value_set_double(value, s.auto_smoothing); break;
    case PROP_MODE: g_value_set_enum(value, static_cast<gint>(s.mode)); break;
    // The string is copied into the value while the lock is held; a later set may free the buffer
    // c_str points to.
    case PROP_PALETTE_LOCATION: g_value_set_string(value, s.palette_location.c_str()); break;
    case PROP_PALETTE_FORMAT: g_value_set_enum(value, s.palette_format); break;
    case PROP_FLIP: g_value_set_boolean(value, s.flip); break;
    case PROP_MIRROR: g_value_set_boolean(value, s.mirror); break;
    case PROP_PATTERN: g_value_set_enum(value, static_cast<gint>(s.pattern)); break;
    case PROP_METHOD: g_value_set_enum(value, static_cast<gint>(s.method)); break;
    case PROP_WHITE_BALANCE: g_value_set_enum(value, static_cast<gint>(s.white_balance)); break;
    case PROP_WHITE_BALANCE_LOW: g_value_set_int(value, s.wb_low); break;
    case PROP_WHITE_BALANCE_HIGH: g_value_set_int(value, s.wb_high); break;
    case PROP_THREADS: g_value_set_uint(value, s.threads); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  GST_OBJECT_UNLOCK(self);
}

// Runs when the last reference is gone, so no other thread uses the element and no lock is taken.
// The parent's finalize comes last, as it takes down the base part of the instance.
void finalize(GObject* object) {
  NolcnvConvert* self = NOLCNV_CONVERT(object);
  delete self->converter;
  delete self->settings;
  delete self->palette_load;
  G_OBJECT_CLASS(nolcnv_convert_parent_class)->finalize(object);
}

// GST_PARAM_MUTABLE_PLAYING promises that a change works while playing, which the per-frame copy
// in transform provides. G_PARAM_STATIC_STRINGS makes GLib keep the pointers, so names and
// descriptions have to be literals or otherwise last for good.
constexpr GParamFlags kLive = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                       GST_PARAM_MUTABLE_PLAYING);

void install_properties(GObjectClass* oc) {
  // Defaults are read from a default Settings, the same start values nolcnv_convert_init gives an
  // element, so the advertised defaults follow any change made there.
  const Settings d;
  // At 12 bits the highest level is 2^12 - 1 = 4095, so a sample of 5000 shows as white.
  g_object_class_install_property(
      oc, PROP_BITS,
      g_param_spec_int("bits", "Bits",
                       "Significant bits of a GRAY16_LE or GRAY8 sample; 0: the caps' depth "
                       "field, else 16 or 8. Samples above 2^bits - 1 show as white. Bayer caps "
                       "give their own depth: 0 or that",
                       0, nolcnv_gst::kFullBits, d.bits, kLive));
  // The limit is one below the white point's 65535, which leaves room for a white point above any
  // black one. The pair is not compared here; convert reports a black point at or above the white
  // one.
  g_object_class_install_property(
      oc, PROP_BLACK,
      g_param_spec_int("black", "Black point", "Level shown black (and below)", 0, 65534, d.black,
                       kLive));
  g_object_class_install_property(
      oc, PROP_WHITE,
      g_param_spec_int("white", "White point", "First level shown white; -1: 2^bits - 1", -1, 65535,
                       d.white, kLive));
  // The range excludes 0 and negative exponents.
  g_object_class_install_property(
      oc, PROP_GAMMA,
      g_param_spec_double("gamma", "Gamma", "Exponent of the tone curve (1: linear)", 0.01, 100.0,
                          d.gamma, kLive));
  g_object_class_install_property(
      oc, PROP_SRGB,
      g_param_spec_boolean("srgb", "sRGB", "The sRGB curve in place of the gamma", d.srgb, kLive));
  g_object_class_install_property(
      oc, PROP_INVERT, g_param_spec_boolean("invert", "Invert", "Negative image", d.invert, kLive));
  g_object_class_install_property(
      oc, PROP_AUTO_LEVELS,
      g_param_spec_boolean("auto-levels", "Auto levels",
                           "Black and white points from each frame's percentiles, smoothed",
                           d.auto_levels, kLive));
  // At the default of 0.1 percent, a 640 x 480 frame with its 307200 samples has about 307 at or
  // below the black point.
  g_object_class_install_property(
      oc, PROP_AUTO_LEVELS_LOW,
      g_param_spec_double("auto-levels-low", "Auto levels low percentile",
                          "Percent of the samples at or below the black point", 0.0, 100.0,
                          d.auto_low, kLive));
  g_object_class_install_property(
      oc, PROP_AUTO_LEVELS_HIGH,
      g_param_spec_double("auto-levels-high", "Auto levels high percentile",
                          "Percentile taken as the white point", 0.0, 100.0, d.auto_high, kLive));
  g_object_class_install_property(
      oc, PROP_AUTO_LEVELS_SMOOTHING,
      g_param_spec_double("auto-levels-smoothing", "Auto levels smoothing",
                          "Weight of the newest frame's points (1: no smoothing)", 0.0, 1.0,
                          d.auto_smoothing, kLive));
  // mode_type() registers the enum type on this first call, as the type has to exist before a
  // property can be declared with it.
  g_object_class_install_property(oc, PROP_MODE,
                                  g_param_spec_enum("mode", "Mode", "What the frame becomes",
                                                    mode_type(), static_cast<gint>(d.mode), kLive));
  g_object_class_install_property(
      oc, PROP_PALETTE_LOCATION,
      g_param_spec_string("palette-location", "Palette file",
                          "Palette file of the pseudo mode, read when this (or "
                          "palette-format) is set; empty: the built-in palette",
                          "", kLive));
  g_object_class_install_property(
      oc, PROP_PALETTE_FORMAT,
      g_param_spec_enum("palette-format", "Palette format", "Layout of the palette file",
                        palette_format_type(), d.palette_format, kLive));
  g_object_class_install_property(
      oc, PROP_FLIP, g_param_spec_boolean("flip", "Flip", "Upside down", d.flip, kLive));
  g_object_class_install_property(
      oc, PROP_MIRROR, g_param_spec_boolean("mirror", "Mirror", "Left to right", d.mirror, kLive));
  g_object_class_install_property(
      oc, PROP_PATTERN,
      g_param_spec_enum("pattern", "Bayer pattern",
                        "Colour filter of a GRAY16_LE or GRAY8 sensor, GenICam naming (the colour "
                        "modes need one); Bayer caps name their own: none or that",
                        pattern_type(), static_cast<gint>(d.pattern), kLive));
  g_object_class_install_property(
      oc, PROP_METHOD,
      g_param_spec_enum("method", "Demosaic method",
                        "How the colour modes fill in each site's missing colours: hq, the "
                        "gradient-corrected demosaic, or bilinear on request",
                        method_type(), static_cast<gint>(d.method), kLive));
  g_object_class_install_property(
      oc, PROP_WHITE_BALANCE,
      g_param_spec_enum("white-balance", "White balance",
                        "Channel gains estimated from the scene, the black point subtracted "
                        "(colour modes)",
                        white_balance_type(), static_cast<gint>(d.white_balance), kLive));
  g_object_class_install_property(
      oc, PROP_WHITE_BALANCE_LOW,
      g_param_spec_int("white-balance-low", "White balance low",
                       "Cells darker than this percent of full scale are not used", 0, 100,
                       d.wb_low, kLive));
  g_object_class_install_property(
      oc, PROP_WHITE_BALANCE_HIGH,
      g_param_spec_int("white-balance-high", "White balance high",
                       "Cells brighter than this percent of full scale are not used", 0, 100,
                       d.wb_high, kLive));
  g_object_class_install_property(
      oc, PROP_THREADS,
      g_param_spec_uint("threads", "Threads", "Threads converting a frame; 0: every CPU", 0, 1024,
                        d.threads, kLive));
}

}  // namespace

// Runs once, before the first instance exists. The class structure starts as a copy of
// GstVideoFilter's, so the assignments below replace the parent's functions, which the overrides
// still reach through nolcnv_convert_parent_class.
static void nolcnv_convert_class_init(NolcnvConvertClass* klass) {
  GObjectClass* oc = G_OBJECT_CLASS(klass);
  GstElementClass* ec = GST_ELEMENT_CLASS(klass);
  GstBaseTransformClass* bc = GST_BASE_TRANSFORM_CLASS(klass);
  GstVideoFilterClass* vc = GST_VIDEO_FILTER_CLASS(klass);

  GST_DEBUG_CATEGORY_INIT(nolcnv_convert_debug, "nolcnvconvert", 0, "nolcnv conversion");
  oc->set_property = set_property;
  oc->get_property = get_property;
  oc->finalize = finalize;
  install_properties(oc);

  // Built at run time because its Bayer formats come from kBayerCapsFormats, while the source
  // template is a static string.
  GstCaps* sink = sink_template_caps();
  gst_element_class_add_pad_template(
      ec, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sink));
  // The pad template holds its own reference to the caps.
  gst_caps_unref(sink);
  gst_element_class_add_static_pad_template(ec, &src_template);
  gst_element_class_set_static_metadata(
      ec, "nolcnv converter", "Filter/Converter/Video",
      "Camera frames (grey or Bayer, 8 to 16 bits) to grey, pseudo-colour or colour images with "
      "black point, white point, gamma or sRGB",
      "nolcnv developers");

  bc->transform_caps = transform_caps;
  bc->accept_caps = accept_caps;
  bc->transform = transform;
  bc->start = start;
  bc->sink_event = sink_event;
  bc->submit_input_buffer = submit_input_buffer;
  bc->query = query;
  bc->propose_allocation = propose_allocation;
  // GRAY8 can go in and come out with equal caps, and the tone curve, flip or mirror must still be
  // applied; passthrough would push the input on unconverted.
  bc->passthrough_on_same_caps = FALSE;
  vc->set_info = set_info;
  vc->transform_frame = transform_frame;
}

// Runs for each new element before its properties are set. The plain members are assigned as well,
// because the zeroed memory does not give them their C++ defaults, such as the two sample bytes of
// InputFormat.
static void nolcnv_convert_init(NolcnvConvert* self) {
  self->settings = new Settings();
  self->palette_load = new std::mutex();
  self->converter = new FrameConverter();
  // Only a start value: each NegotiationScope copies the property over it before it is read.
  self->caps_mode = Mode::grey;
  self->negotiating_thread = nullptr;
  self->negotiation_error_posted = false;
  self->negotiated_mode = Mode::grey;
  self->out_format = OutFormat::gray8;
  self->input = nolcnv_gst::InputFormat{};
  self->logged_points = nolcnv_gst::Points{};
}
