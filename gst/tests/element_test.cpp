// nolcnvconvert against the library's own conversions of the same frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>

#include "harness.h"

using namespace nolcnv_gst_test;

namespace {

struct Size {
  int width;
  int height;
};

// Each entry is flip, then mirror.
const Orientation kOrientations[] = {{false, false}, {true, false}, {false, true}, {true, true}};

// The points lie inside the 12-bit range of 0 to 4095, so random 12-bit frames have samples below
// black, between the points and above white.
Tone sample_tone() {
  Tone t;
  t.black = 200;
  t.white = 3500;
  t.gamma = 0.6;
  return t;
}

// Sends one frame through e and returns the output rows without padding. An empty vector means the
// element delivered no buffer, which then fails the comparison with a reference.
std::vector<uint8_t> convert_once(Element& e, const std::vector<uint16_t>& frame, Size s,
                                  const std::string& format, bool padded = true) {
  GstBuffer* out = e.convert(frame_buffer(frame, s.width, s.height, padded));
  if (!out) return {};
  std::vector<uint8_t> rows = pixel_rows(out, format, s.width, s.height);
  gst_buffer_unref(out);
  return rows;
}

std::string temp_path(const char* name) {
  return std::string(::testing::TempDir()) + "nolcnv_gst_" + name;
}

}  // namespace

// Grey in each format, orientation and size (37 wide pads the input and the
// 8- and 24-bit output rows).
TEST(NolcnvConvert, GreyMatchesLibrary) {
  // At 37 wide the input rows grow from 74 to 76 bytes, GRAY8 rows from 37 to 40 and BGR rows from
  // 111 to 112. BGRx rows take 148 bytes and need no padding. 64 wide pads nothing.
  for (Size s : {Size{64, 48}, Size{37, 21}})
    for (const char* format : {"GRAY8", "BGR", "BGRx"})
      for (Orientation o : kOrientations) {
        SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height << " " << format
                                          << " flip " << o.flip << " mirror " << o.mirror);
        // The last argument is a fixed seed, so a failure can be reproduced with the same samples.
        const auto frame = random_frame(s.width, s.height, 12, 1);
        Element e(s.width, s.height, format);
        e.set_tone(sample_tone());
        e.set_orientation(o);
        EXPECT_TRUE(same_bytes(convert_once(e, frame, s, format),
                  grey_reference(frame, s.width, s.height, sample_tone(), format, o)));
      }
}

TEST(NolcnvConvert, PseudoMatchesLibrary) {
  // GRAY8 is left out because the pseudo mode does not write it.
  for (Size s : {Size{64, 48}, Size{37, 21}})
    for (const char* format : {"BGR", "BGRx"})
      for (Orientation o : kOrientations) {
        SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height << " " << format
                                          << " flip " << o.flip << " mirror " << o.mirror);
        const auto frame = random_frame(s.width, s.height, 12, 2);
        Element e(s.width, s.height, format);
        e.set("mode", "pseudo");
        e.set_tone(sample_tone());
        e.set_orientation(o);
        EXPECT_TRUE(same_bytes(convert_once(e, frame, s, format),
                  pseudo_reference(frame, s.width, s.height, sample_tone(), format, o)));
      }
}

// Each method in each pattern, format and orientation. 66 wide: the 24-bit
// colour rows (198 bytes) are not GStreamer's (200). method=hq is the
// library's gradient-corrected demosaic in that call's own pattern
// numbering, its 32-bit words in colour-block; 2 x 2 is a whole frame for
// every call but the bilinear interpolation.
TEST(NolcnvConvert, ColourMatchesLibraryForEveryPattern) {
  // Gains of 100 for each channel stand for no white balance in the reference, matching an element
  // whose white-balance property is left alone.
  const int neutral[3] = {100, 100, 100};
  for (bool hq : {false, true})
    for (Size s : {Size{64, 48}, Size{66, 20}, Size{2, 2}})
      for (bool block : {false, true})
        for (const PatternPhases& p : kPatterns)
          for (Orientation o : kOrientations) {
            // Bilinear colour refuses frames below 4 x 4, which BadInputsPostAnError checks. The 2
            // x 2 size still runs for hq and for colour-block.
            if (!hq && !block && s.width < 4) continue;
            const char* format = block ? "BGRx" : "BGR";
            SCOPED_TRACE(::testing::Message()
                         << (hq ? "hq " : "bilinear ") << s.width << "x" << s.height << " "
                         << format << " " << p.name << " flip " << o.flip << " mirror "
                         << o.mirror);
            const auto frame = random_frame(s.width, s.height, 12, 3);
            const Tone t = sample_tone();
            Element e(s.width, s.height, format);
            e.set("mode", block ? "colour-block" : "colour");
            e.set("pattern", p.name);
            e.set("method", hq ? "hq" : "bilinear");
            e.set_tone(t);
            e.set_orientation(o);
            // Each entry of kPatterns carries separate phase numbers for the two methods, so the
            // reference has to be given p.hq or p.colour to match its method.
            EXPECT_TRUE(same_bytes(
                convert_once(e, frame, s, format),
                hq ? colour_hq_reference(frame, s.width, s.height, t, block, p.hq, o, neutral)
                   : colour_reference(frame, s.width, s.height, t, block, p.colour, o, neutral)));
          }
}

// The method, and the pattern under it, change while playing, from the next
// buffer on; the caps stay.
TEST(NolcnvConvert, MethodChangesApplyFromTheNextBuffer) {
  const Size s{64, 48};
  const int neutral[3] = {100, 100, 100};
  const auto frame = random_frame(s.width, s.height, 12, 13);
  // One element serves all the steps, so state left from an earlier method or pattern would show
  // up as a mismatch.
  Element e(s.width, s.height, "BGR");
  e.set("mode", "colour");
  e.set("pattern", "gbrg");
  e.set_tone(sample_tone());
  struct Step {
    const char* method;
    const PatternPhases& pattern;
  };
  // Picked by position in kPatterns. The steps take both the property value and the phase numbers
  // from the same entry, so element and reference stay paired.
  const PatternPhases& gbrg = kPatterns[3];
  const PatternPhases& bggr = kPatterns[2];
  // The first step repeats the starting state. Each later one changes either the method or the
  // pattern, so a failure points at one property.
  const Step steps[] = {{"bilinear", gbrg}, {"hq", gbrg}, {"hq", bggr}, {"bilinear", bggr}};
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << step.method << " " << step.pattern.name);
    e.set("method", step.method);
    e.set("pattern", step.pattern.name);
    const bool hq = std::string(step.method) == "hq";
    EXPECT_TRUE(same_bytes(
        convert_once(e, frame, s, "BGR"),
        hq ? colour_hq_reference(frame, s.width, s.height, sample_tone(), false, step.pattern.hq,
                                 {}, neutral)
           : colour_reference(frame, s.width, s.height, sample_tone(), false,
                              step.pattern.colour, {}, neutral)));
    // Both methods write BGR in colour mode, so none of these changes may alter the caps.
    EXPECT_EQ(e.output_format(), "BGR");
  }
}

// Unpadded input rows of exactly the frame's size are taken as they are.
TEST(NolcnvConvert, UnpaddedInputRows) {
  const Size s{37, 21};
  const auto frame = random_frame(s.width, s.height, 12, 4);
  // At 37 x 21 an unpadded buffer has 1554 bytes and the caps' layout 1596, so input_rows has to
  // recognise the smaller size.
  Element e(s.width, s.height, "GRAY8");
  e.set_tone(sample_tone());
  EXPECT_TRUE(same_bytes(convert_once(e, frame, s, "GRAY8", false),
            grey_reference(frame, s.width, s.height, sample_tone(), "GRAY8", {})));
}

// Samples above 2^bits - 1 saturate instead of reading past a table.
TEST(NolcnvConvert, SamplesAboveBitsShowWhite) {
  const Size s{16, 4};
  // Every sample is 65535, far above the 4095 that 12 bits allow.
  std::vector<uint16_t> frame(s.width * s.height, 65535);
  Element e(s.width, s.height, "GRAY8");
  e.set("bits", "12");
  // The reference gets 4095 in every sample, the top of the range, so equal bytes mean that the
  // excess was clamped to it.
  std::vector<uint16_t> top(frame.size(), 4095);
  EXPECT_TRUE(same_bytes(convert_once(e, frame, s, "GRAY8"), grey_reference(top, s.width, s.height, Tone{},
                                                               "GRAY8", {})));
}

TEST(NolcnvConvert, BitsFromTheCapsDepth) {
  const Size s{32, 8};
  const auto frame = random_frame(s.width, s.height, 10, 5);
  // The bits property is not touched, so the 10 can only come from the depth field that set_info
  // reads out of the caps.
  Element e(s.width, s.height, "GRAY8",
            "video/x-raw,format=GRAY16_LE,width=32,height=8,framerate=30/1,depth=10");
  Tone t;
  t.bits = 10;
  // The top of the range for 10 bits, 2^10 - 1. The element is given no white point and has to
  // derive this from the depth.
  t.white = 1023;
  EXPECT_TRUE(same_bytes(convert_once(e, frame, s, "GRAY8"), grey_reference(frame, s.width, s.height, t,
                                                               "GRAY8", {})));
}

// Every change is in force from the next buffer on, and not before.
TEST(NolcnvConvert, PropertyChangesApplyFromTheNextBuffer) {
  // The same frame goes through one element again and again, so a difference in the output comes
  // from the properties changed before it.
  const Size s{64, 48};
  const auto frame = random_frame(s.width, s.height, 12, 6);
  const std::string palette = temp_path("palette.bin");
  {
    std::ofstream f(palette, std::ios::binary);
    // 256 entries of three bytes. The factor 7 makes neighbouring bytes differ and the mask wraps
    // them: index 36 gives 252 and index 37 gives 259 - 256 = 3.
    for (int i = 0; i < 768; ++i) f.put(static_cast<char>((i * 7) & 0xFF));
  }
  Element e(s.width, s.height, "BGR");
  e.set("mode", "pseudo");
  Tone first = sample_tone();
  e.set_tone(first);
  EXPECT_TRUE(same_bytes(convert_once(e, frame, s, "BGR"),
            pseudo_reference(frame, s.width, s.height, first, "BGR", {})));

  struct Step {
    const char* what;
    Tone tone;
    Orientation o;
    bool palette;
  };
  // Each tone is built from the one before, so a step also checks that the settings it does not
  // mention have stayed as they were.
  Tone srgb = first;
  srgb.srgb = true;
  Tone inverted = srgb;
  inverted.invert = true;
  inverted.black = 50;
  inverted.white = 2000;
  Tone gamma = inverted;
  gamma.srgb = false;
  gamma.gamma = 2.2;
  const Step steps[] = {{"srgb", srgb, {}, false},
                        {"invert and points", inverted, {}, false},
                        {"gamma and flip", gamma, {true, false}, false},
                        {"palette and mirror", gamma, {true, true}, true},
                        {"back to the built-in palette", gamma, {true, true}, false}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    e.set_tone(step.tone);
    e.set_orientation(step.o);
    e.set("palette-location", step.palette ? palette.c_str() : "");
    EXPECT_TRUE(same_bytes(convert_once(e, frame, s, "BGR"),
              pseudo_reference(frame, s.width, s.height, step.tone, "BGR", step.o,
                               step.palette ? palette : "")));
  }
  // The file has to exist until the last step that names it has run.
  std::remove(palette.c_str());
}

TEST(NolcnvConvert, ModeChangeRenegotiatesTheFormat) {
  const Size s{64, 48};
  const auto frame = random_frame(s.width, s.height, 12, 7);
  // No output format is given, so downstream accepts any and the element's first choice for the
  // mode shows: GRAY8 for grey, BGR for pseudo, BGRx for colour-block.
  Element e(s.width, s.height);
  e.set_tone(sample_tone());
  GstBuffer* out = e.convert(frame_buffer(frame, s.width, s.height));
  ASSERT_NE(out, nullptr);
  gst_buffer_unref(out);
  EXPECT_EQ(e.output_format(), "GRAY8");
  e.set("mode", "pseudo");
  // Pseudo mode does not use the pattern. It is set here already because the switch to
  // colour-block below needs one.
  e.set("pattern", "rggb");
  out = e.convert(frame_buffer(frame, s.width, s.height));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(e.output_format(), "BGR");
  EXPECT_TRUE(same_bytes(pixel_rows(out, "BGR", s.width, s.height),
            pseudo_reference(frame, s.width, s.height, sample_tone(), "BGR", {})));
  gst_buffer_unref(out);
  e.set("mode", "colour-block");
  out = e.convert(frame_buffer(frame, s.width, s.height));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(e.output_format(), "BGRx");
  const int neutral[3] = {100, 100, 100};
  // The 0 is the phase number that goes with the rggb pattern set above.
  EXPECT_TRUE(same_bytes(pixel_rows(out, "BGRx", s.width, s.height),
            colour_reference(frame, s.width, s.height, sample_tone(), true, 0, {}, neutral)));
  gst_buffer_unref(out);
}

// What each mode offers downstream, and that it converts into each.
TEST(NolcnvConvert, CapsNegotiationPerMode) {
  struct Case {
    const char* mode;
    std::set<std::string> formats;
  };
  // The table repeats by hand what mode_writes and formats_for produce, so a change in either has
  // to be made here too.
  const Case cases[] = {{"grey", {"GRAY8", "BGR", "BGRx"}},
                        {"pseudo", {"BGR", "BGRx"}},
                        {"colour", {"BGR"}},
                        {"colour-block", {"BGRx"}}};
  const Size s{64, 48};
  const auto frame = random_frame(s.width, s.height, 12, 8);
  for (const Case& c : cases)
    for (const char* format : {"GRAY8", "BGR", "BGRx"}) {
      SCOPED_TRACE(::testing::Message() << c.mode << " " << format);
      // A new element for each pair, because a failed negotiation would carry over into the next
      // case.
      Element e(s.width, s.height, format);
      e.set("mode", c.mode);
      e.set("pattern", "bggr");
      GstFlowReturn flow;
      GstBuffer* out = e.convert(frame_buffer(frame, s.width, s.height), &flow);
      if (c.formats.count(format)) {
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(e.output_format(), format);
        GstVideoInfo info;
        gst_video_info_set_format(&info, gst_video_format_from_string(format), s.width, s.height);
        // The allocated buffer may be larger than the frame but not smaller, hence no test for
        // equality.
        EXPECT_GE(gst_buffer_get_size(out), GST_VIDEO_INFO_SIZE(&info));
        gst_buffer_unref(out);
      } else {
        // Downstream accepts a format the mode does not write, so transform_caps leaves nothing in
        // common. The push fails before a frame is converted.
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(flow, GST_FLOW_NOT_NEGOTIATED);
      }
    }
  // The formats offered to an open downstream, in the element's order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Element e(s.width, s.height);
    e.set("mode", c.mode);
    GstPad* src = gst_element_get_static_pad(e.element(), "src");
    // Asks the source pad directly, before any buffer has been sent, so this checks the offer
    // itself and not the outcome of a negotiation.
    GstCaps* offered = gst_pad_query_caps(src, nullptr);
    std::set<std::string> formats;
    for (guint i = 0; i < gst_caps_get_size(offered); ++i) {
      const GValue* v = gst_structure_get_value(gst_caps_get_structure(offered, i), "format");
      // A format field can hold a list or a single string, as caps with one choice are often
      // reduced to a plain value.
      if (GST_VALUE_HOLDS_LIST(v)) {
        for (guint k = 0; k < gst_value_list_get_size(v); ++k)
          formats.insert(g_value_get_string(gst_value_list_get_value(v, k)));
      } else if (v) {
        formats.insert(g_value_get_string(v));
      }
    }
    EXPECT_EQ(formats, c.formats);
    gst_caps_unref(offered);
    gst_object_unref(src);
  }
}

TEST(NolcnvConvert, RefusesCapsItCannotTake) {
  Element e(64, 48, "", "video/x-raw,format=GRAY8,width=64,height=48,framerate=30/1");
  GstFlowReturn flow;
  // 64 * 48 bytes is the right size for the GRAY8 caps, so the refusal is due to the format and
  // not to the buffer.
  GstBuffer* out = e.convert(gst_buffer_new_allocate(nullptr, 64 * 48, nullptr), &flow);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(flow, GST_FLOW_NOT_NEGOTIATED);
  const std::string error = e.error();
  // This text comes from accept_caps. The base class by itself would just report that negotiation
  // failed.
  EXPECT_NE(error.find("cannot take video/x-raw, format=(string)GRAY8"), std::string::npos)
      << error;
  EXPECT_NE(error.find("GRAY16_LE"), std::string::npos) << error;
}

// Each bad input stops the stream with an error naming the cause.
TEST(NolcnvConvert, BadInputsPostAnError) {
  struct Case {
    const char* what;
    Size size;
    const char* mode;
    const char* pattern;
    const char* method;
    const char* palette;
    size_t bytes;  // 0: the frame's own size
    const char* expected;
  };
  // A 64 x 48 frame has 6144 bytes, and as its rows need no padding both layouts have that size.
  // The short buffer has 6142 bytes and the long one 6208, so neither layout fits.
  const Case cases[] = {
      {"short buffer", {64, 48}, "grey", "none", "bilinear", "", 64 * 48 * 2 - 2,
       "does not match the caps"},
      {"long buffer", {64, 48}, "grey", "none", "bilinear", "", 64 * 48 * 2 + 64,
       "does not match the caps"},
      {"odd Bayer width", {63, 48}, "colour", "rggb", "bilinear", "", 0, "even width and height"},
      {"odd Bayer height", {64, 47}, "colour-block", "gbrg", "bilinear", "", 0,
       "even width and height"},
      {"odd Bayer width, hq", {63, 48}, "colour", "grbg", "hq", "", 0, "even width and height"},
      {"odd Bayer height, hq", {64, 47}, "colour-block", "bggr", "hq", "", 0,
       "even width and height"},
      {"small Bayer frame", {2, 2}, "colour", "rggb", "bilinear", "", 0, "at least 4 x 4"},
      {"colour without a pattern", {64, 48}, "colour", "none", "bilinear", "", 0,
       "needs a Bayer pattern"},
      {"hq without a pattern", {64, 48}, "colour-block", "none", "hq", "", 0,
       "needs a Bayer pattern"},
      {"missing palette", {64, 48}, "pseudo", "none", "bilinear", "/nonexistent/palette.bin", 0,
       "'/nonexistent/palette.bin' cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Element e(c.size.width, c.size.height);
    e.set("mode", c.mode);
    e.set("pattern", c.pattern);
    e.set("method", c.method);
    e.set("palette-location", c.palette);
    GstBuffer* in;
    if (c.bytes) {
      in = gst_buffer_new_allocate(nullptr, c.bytes, nullptr);
      // A new buffer's memory is uninitialised, so it is zeroed to keep the run repeatable.
      gst_buffer_memset(in, 0, 0, c.bytes);
    } else {
      in = frame_buffer(random_frame(c.size.width, c.size.height, 12, 9), c.size.width,
                        c.size.height);
    }
    GstFlowReturn flow;
    EXPECT_EQ(e.convert(in, &flow), nullptr);
    // The caps were accepted and transform rejected the frame, so the flow is an error here and
    // not the not-negotiated of a format mismatch.
    EXPECT_EQ(flow, GST_FLOW_ERROR);
    const std::string error = e.error();
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

// Per-frame percentiles, smoothed: the second frame's points lie between
// the two frames' by the smoothing weight.
TEST(NolcnvConvert, AutoLevelsFollowSmoothedPercentiles) {
  const Size s{64, 48};
  // The first frame uses 10 bits and the second 12, so their percentiles lie far apart and the
  // effect of smoothing cannot be missed.
  const auto a = random_frame(s.width, s.height, 10, 10);
  auto b = random_frame(s.width, s.height, 12, 11);
  // Takes the vector by value because nth_element reorders it. With 3072 samples, 1 percent gives
  // rank floor(3071 * 0.01) = 30 and 99 percent gives 3040, counted from 0 in sorted order.
  auto percentile = [](std::vector<uint16_t> f, double p) {
    const size_t rank = static_cast<size_t>(std::floor((f.size() - 1) * p / 100.0));
    std::nth_element(f.begin(), f.begin() + rank, f.end());
    return static_cast<int>(f[rank]);
  };
  Element e(s.width, s.height, "GRAY8");
  e.set("bits", "12");
  e.set("auto-levels", "true");
  e.set("auto-levels-low", "1");
  e.set("auto-levels-high", "99");
  e.set("auto-levels-smoothing", "0.5");
  // The first frame has no earlier points to blend with, so its own percentiles are used
  // unsmoothed.
  Tone ta;
  ta.black = percentile(a, 1);
  ta.white = percentile(a, 99);
  EXPECT_TRUE(same_bytes(convert_once(e, a, s, "GRAY8"), grey_reference(a, s.width, s.height, ta, "GRAY8", {})));
  Tone tb;
  // Half of the way from the old point to the new one, then rounded. If the black points were 10
  // and 40, for example, the second frame would use 25.
  tb.black = static_cast<int>(std::lround(ta.black + 0.5 * (percentile(b, 1) - ta.black)));
  tb.white = static_cast<int>(std::lround(ta.white + 0.5 * (percentile(b, 99) - ta.white)));
  EXPECT_TRUE(same_bytes(convert_once(e, b, s, "GRAY8"), grey_reference(b, s.width, s.height, tb, "GRAY8", {})));
}

namespace {

// A grey scene seen through a colour filter: red sites give half and blue
// sites 80 % of the level green sites give. Site colour from the pattern's
// name, cell position by cell position.
std::vector<uint16_t> tinted_mosaic(const char* pattern, int width, int height) {
  std::vector<uint16_t> f(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Rises along the diagonal from 1200 to just under 2700, so no site reaches either end of
      // the 12-bit range and the ratios between the colours survive.
      const double level = 1200.0 + 1500.0 * (x + y) / (width + height);
      // The name lists the 2 x 2 cell row by row. In grbg the letters sit at (0,0) g, (1,0) r,
      // (0,1) b and (1,1) g, with x first.
      const char site = pattern[(y % 2) * 2 + (x % 2)];
      // A level of 2000 becomes 1000 on a red site, 1600 on a blue one and stays 2000 on a green
      // one.
      const double filter = site == 'r' ? 0.5 : site == 'b' ? 0.8 : 1.0;
      f[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(level * filter);
    }
  return f;
}

}  // namespace

// The white balance brings the tinted scene back to grey for every pattern
// (a wrong phase for it would leave a strong cast), and its output is the
// library's for the gains the library estimates.
TEST(NolcnvConvert, WhiteBalanceNeutralisesEveryPattern) {
  // Comfortably more than the 32 rows the gain estimate needs.
  const Size s{96, 96};
  Tone t;
  t.black = 0;
  t.white = 4095;
  for (const PatternPhases& p : kPatterns) {
    SCOPED_TRACE(p.name);
    const auto frame = tinted_mosaic(p.name, s.width, s.height);
    Element e(s.width, s.height, "BGR");
    e.set("mode", "colour");
    e.set("pattern", p.name);
    e.set_tone(t);
    // Set before the first buffer, so the gains are estimated on this frame and applied to it as
    // well.
    e.set("white-balance", "once");
    const auto out = convert_once(e, frame, s, "BGR");
    // The sums below index the rows as 3 bytes per pixel without padding, so the size has to be
    // right before they run.
    ASSERT_EQ(out.size(), static_cast<size_t>(3 * s.width * s.height));
    double sum[3] = {0, 0, 0};  // blue, green, red
    // Leaves out a border of 16 pixels, since interpolation at the edges has fewer neighbours to
    // draw on. The sums cover the inner 64 x 64 pixels.
    for (int y = 16; y < s.height - 16; ++y)
      for (int x = 16; x < s.width - 16; ++x)
        for (int c = 0; c < 3; ++c) sum[c] += out[(y * s.width + x) * 3 + c];
    // Without balancing, the red sum would be about half the green one, so a tolerance of 3
    // percent separates the two outcomes clearly.
    EXPECT_NEAR(sum[2] / sum[1], 1.0, 0.03);
    EXPECT_NEAR(sum[0] / sum[1], 1.0, 0.03);

    const auto gains = library_gains(frame, s.width, s.height, 12, p.white_balance);
    // Stops here if the library gave no usable gains, so that the comparison below is not made
    // against a meaningless reference.
    ASSERT_GT(gains[0], 0);
    EXPECT_TRUE(same_bytes(out,
              colour_reference(frame, s.width, s.height, t, false, p.colour, {}, gains.data())));
  }
}

// once keeps its gains for the frames after; off goes back to none.
TEST(NolcnvConvert, WhiteBalanceOnceKeepsItsGains) {
  const Size s{96, 96};
  const auto tinted = tinted_mosaic("rggb", s.width, s.height);
  // A random frame has no such tint, so an estimate made on it would give other gains than the
  // tinted one. A match with the tinted gains therefore means that nothing was estimated again.
  const auto flat = random_frame(s.width, s.height, 12, 12);
  Element e(s.width, s.height, "BGR");
  e.set("mode", "colour");
  e.set("pattern", "rggb");
  e.set("white-balance", "once");
  Tone t;
  e.set_tone(t);
  // The image is not needed. This frame is sent so that the element takes its gains from it.
  convert_once(e, tinted, s, "BGR");
  const auto gains = library_gains(tinted, s.width, s.height, 12, 0);
  ASSERT_GT(gains[0], 0);
  EXPECT_TRUE(same_bytes(convert_once(e, flat, s, "BGR"),
            colour_reference(flat, s.width, s.height, t, false, 0, {}, gains.data())));
  // Setting off has to drop the stored gains, not just stop further estimates, so the same frame
  // now matches the neutral reference.
  e.set("white-balance", "off");
  const int neutral[3] = {100, 100, 100};
  EXPECT_TRUE(same_bytes(convert_once(e, flat, s, "BGR"),
            colour_reference(flat, s.width, s.height, t, false, 0, {}, neutral)));
}

TEST(NolcnvConvert, WhiteBalanceWithTooFewCellsWarns) {
  const Size s{64, 16};  // below the 32 rows the estimate needs
  const auto frame = random_frame(s.width, s.height, 12, 13);
  Element e(s.width, s.height, "BGR");
  e.set("mode", "colour");
  e.set("pattern", "rggb");
  e.set("white-balance", "continuous");
  e.set_tone(Tone{});
  // When the estimate fails the frame is still converted, with neutral gains, and the element
  // posts a warning in place of an error.
  const int neutral[3] = {100, 100, 100};
  EXPECT_TRUE(same_bytes(convert_once(e, frame, s, "BGR"),
            colour_reference(frame, s.width, s.height, Tone{}, false, 0, {}, neutral)));
  EXPECT_NE(e.warning().find("too few usable cells"), std::string::npos);
}

// The thread pool splits a frame into bands: the same bytes as one thread,
// white balance included.
TEST(NolcnvConvert, ThreadsGiveTheBytesOfOneThread) {
  struct Case {
    const char* mode;
    const char* format;
    const char* method;
  };
  const Case cases[] = {{"grey", "GRAY8", "bilinear"},  {"grey", "BGR", "bilinear"},
                        {"grey", "BGRx", "bilinear"},   {"pseudo", "BGR", "bilinear"},
                        {"pseudo", "BGRx", "bilinear"}, {"colour", "BGR", "bilinear"},
                        {"colour-block", "BGRx", "bilinear"}, {"colour", "BGR", "hq"},
                        {"colour-block", "BGRx", "hq"}};
  const Size s{1024, 768};
  // The tint gives the white balance real gains to estimate, so a difference caused by splitting
  // that estimate between threads would show in the colour modes.
  const auto frame = tinted_mosaic("grbg", s.width, s.height);
  for (const Case& c : cases)
    for (bool flip : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.mode << " " << c.format << " " << c.method
                                        << " flip " << flip);
      std::vector<uint8_t> images[2];
      // Run 0 uses one thread and run 1 uses four. Each gets a new element, so no gains are
      // carried from one to the other.
      for (int run = 0; run < 2; ++run) {
        Element e(s.width, s.height, c.format);
        e.set("threads", run == 0 ? "1" : "4");
        e.set("mode", c.mode);
        e.set("method", c.method);
        e.set("pattern", "grbg");
        e.set("white-balance", "once");
        e.set_tone(sample_tone());
        e.set_orientation({flip, false});
        images[run] = convert_once(e, frame, s, c.format);
      }
      // Two failed conversions would both be empty and compare as equal.
      ASSERT_FALSE(images[0].empty());
      EXPECT_TRUE(same_bytes(images[1], images[0]));
    }
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
