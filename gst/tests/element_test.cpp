// nolcnvconvert against the library's own conversions of the same frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "harness.h"
#include "nolcnv.h"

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
  for (Size s : {Size{64, 48}, Size{37, 21}})
    for (const char* format : {"GRAY8", "BGR", "BGRx"})
      for (Orientation o : kOrientations) {
        SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height << " " << format << " flip "
                                          << o.flip << " mirror " << o.mirror);
        const auto frame = random_frame(s.width, s.height, 12, 1);
        Element e(s.width, s.height, format);
        e.set_tone(sample_tone());
        e.set_orientation(o);
        EXPECT_TRUE(same_bytes(convert_once(e, frame, s, format),
                               grey_reference(frame, s.width, s.height, sample_tone(), format, o)));
      }
}

TEST(NolcnvConvert, PseudoMatchesLibrary) {
  for (Size s : {Size{64, 48}, Size{37, 21}})
    for (const char* format : {"BGR", "BGRx"})
      for (Orientation o : kOrientations) {
        SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height << " " << format << " flip "
                                          << o.flip << " mirror " << o.mirror);
        const auto frame = random_frame(s.width, s.height, 12, 2);
        Element e(s.width, s.height, format);
        e.set("mode", "pseudo");
        e.set_tone(sample_tone());
        e.set_orientation(o);
        EXPECT_TRUE(
            same_bytes(convert_once(e, frame, s, format),
                       pseudo_reference(frame, s.width, s.height, sample_tone(), format, o)));
      }
}

// Each method in each pattern, format and orientation. 66 wide: the 24-bit
// colour rows (198 bytes) are not GStreamer's (200). method=hq is the
// library's gradient-corrected demosaic in that call's own pattern
// numbering, its 32-bit words in colour-block; 2 x 2 is a whole frame for
// every call but the bilinear interpolation.
TEST(NolcnvConvert, ColourMatchesLibraryForEveryPattern) {
  const int neutral[3] = {100, 100, 100};
  for (bool hq : {false, true})
    for (Size s : {Size{64, 48}, Size{66, 20}, Size{2, 2}})
      for (bool block : {false, true})
        for (const PatternPhases& p : kPatterns)
          for (Orientation o : kOrientations) {
            if (!hq && !block && s.width < 4) continue;
            const char* format = block ? "BGRx" : "BGR";
            SCOPED_TRACE(::testing::Message() << (hq ? "hq " : "bilinear ") << s.width << "x"
                                              << s.height << " " << format << " " << p.name
                                              << " flip " << o.flip << " mirror " << o.mirror);
            const auto frame = random_frame(s.width, s.height, 12, 3);
            const Tone t = sample_tone();
            Element e(s.width, s.height, format);
            e.set("mode", block ? "colour-block" : "colour");
            e.set("pattern", p.name);
            e.set("method", hq ? "hq" : "bilinear");
            e.set_tone(t);
            e.set_orientation(o);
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
  Element e(s.width, s.height, "BGR");
  e.set("mode", "colour");
  e.set("pattern", "gbrg");
  e.set_tone(sample_tone());
  struct Step {
    const char* method;
    const PatternPhases& pattern;
  };
  const PatternPhases& gbrg = kPatterns[3];
  const PatternPhases& bggr = kPatterns[2];
  const Step steps[] = {{"bilinear", gbrg}, {"hq", gbrg}, {"hq", bggr}, {"bilinear", bggr}};
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << step.method << " " << step.pattern.name);
    e.set("method", step.method);
    e.set("pattern", step.pattern.name);
    const bool hq = std::string(step.method) == "hq";
    EXPECT_TRUE(same_bytes(convert_once(e, frame, s, "BGR"),
                           hq ? colour_hq_reference(frame, s.width, s.height, sample_tone(), false,
                                                    step.pattern.hq, {}, neutral)
                              : colour_reference(frame, s.width, s.height, sample_tone(), false,
                                                 step.pattern.colour, {}, neutral)));
    EXPECT_EQ(e.output_format(), "BGR");
  }
}

// Unpadded input rows of exactly the frame's size are taken as they are.
TEST(NolcnvConvert, UnpaddedInputRows) {
  const Size s{37, 21};
  const auto frame = random_frame(s.width, s.height, 12, 4);
  Element e(s.width, s.height, "GRAY8");
  e.set_tone(sample_tone());
  EXPECT_TRUE(same_bytes(convert_once(e, frame, s, "GRAY8", false),
                         grey_reference(frame, s.width, s.height, sample_tone(), "GRAY8", {})));
}

// Samples above 2^bits - 1 saturate instead of reading past a table.
TEST(NolcnvConvert, SamplesAboveBitsShowWhite) {
  const Size s{16, 4};
  std::vector<uint16_t> frame(s.width * s.height, 65535);
  Element e(s.width, s.height, "GRAY8");
  e.set("bits", "12");
  std::vector<uint16_t> top(frame.size(), 4095);
  EXPECT_TRUE(same_bytes(convert_once(e, frame, s, "GRAY8"),
                         grey_reference(top, s.width, s.height, Tone{}, "GRAY8", {})));
}

TEST(NolcnvConvert, BitsFromTheCapsDepth) {
  const Size s{32, 8};
  const auto frame = random_frame(s.width, s.height, 10, 5);
  Element e(s.width, s.height, "GRAY8",
            "video/x-raw,format=GRAY16_LE,width=32,height=8,framerate=30/1,depth=10");
  Tone t;
  t.bits = 10;
  t.white = 1023;
  EXPECT_TRUE(same_bytes(convert_once(e, frame, s, "GRAY8"),
                         grey_reference(frame, s.width, s.height, t, "GRAY8", {})));
}

namespace {

// A Bayer format of video/x-bayer caps, by GStreamer's name.
struct BayerFormat {
  std::string name;
  const PatternPhases* pattern;
  int depth;
  int sample_bytes;
};

std::vector<BayerFormat> every_bayer_format() {
  struct Depth {
    const char* suffix;
    int bits;
  };
  const Depth depths[] = {{"", 8}, {"10le", 10}, {"12le", 12}, {"14le", 14}, {"16le", 16}};
  std::vector<BayerFormat> formats;
  for (const Depth& d : depths)
    for (const PatternPhases& p : kPatterns)
      formats.push_back({std::string(p.name) + d.suffix, &p, d.bits, d.bits == 8 ? 1 : 2});
  return formats;
}

BayerFormat bayer_format(const std::string& name) {
  for (const BayerFormat& f : every_bayer_format())
    if (f.name == name) return f;
  throw std::runtime_error("no Bayer format " + name);
}

std::string caps_of(const std::string& media, const std::string& format, Size s) {
  return media + ",format=" + format + ",width=" + std::to_string(s.width) +
         ",height=" + std::to_string(s.height) + ",framerate=30/1";
}

// A tone inside `depth` bits.
Tone depth_tone(int depth) {
  Tone t;
  t.bits = depth;
  t.black = 1 << (depth - 4);
  t.white = (1 << depth) - (1 << (depth - 3));
  t.gamma = 0.6;
  return t;
}

// The points and gamma of `t`, the bits left to the caps.
void set_points(Element& e, const Tone& t) {
  g_object_set(e.element(), "black", t.black, "white", t.white, "gamma", t.gamma, nullptr);
}

std::vector<uint8_t> rows_out(Element& e, GstBuffer* in, const std::string& format, Size s) {
  GstBuffer* out = e.convert(in);
  if (!out) return {};
  std::vector<uint8_t> rows = pixel_rows(out, format, s.width, s.height);
  gst_buffer_unref(out);
  return rows;
}

// The library's image of `frame` in a mode, as the element names modes.
std::vector<uint8_t> mode_reference(const std::vector<uint16_t>& frame, Size s, const Tone& t,
                                    const std::string& mode, const std::string& format,
                                    const std::string& method, const PatternPhases& p,
                                    Orientation o = {}) {
  const int neutral[3] = {100, 100, 100};
  const bool block = mode == "colour-block";
  if (mode == "grey") return grey_reference(frame, s.width, s.height, t, format, o);
  if (mode == "pseudo") return pseudo_reference(frame, s.width, s.height, t, format, o);
  if (method == "hq")
    return colour_hq_reference(frame, s.width, s.height, t, block, p.hq, o, neutral);
  return colour_reference(frame, s.width, s.height, t, block, p.colour, o, neutral);
}

}  // namespace

// Every Bayer format of GStreamer's caps, in every mode: the pattern and the
// depth come from the caps, the rows in GStreamer's layout (66 samples in
// rows of 68).
TEST(NolcnvConvert, BayerCapsConvertInEveryMode) {
  const Size s{66, 20};
  struct ModeCase {
    const char* mode;
    const char* format;
    const char* method;
  };
  const ModeCase modes[] = {{"grey", "GRAY8", "hq"},        {"pseudo", "BGRx", "hq"},
                            {"colour", "BGR", "hq"},        {"colour", "BGR", "bilinear"},
                            {"colour-block", "BGRx", "hq"}, {"colour-block", "BGRx", "bilinear"}};
  for (const BayerFormat& f : every_bayer_format())
    for (const ModeCase& m : modes) {
      SCOPED_TRACE(f.name + " " + m.mode + " " + m.method);
      const auto frame = random_frame(s.width, s.height, f.depth, 31);
      const Tone t = depth_tone(f.depth);
      Element e(s.width, s.height, m.format, caps_of("video/x-bayer", f.name, s));
      e.set("mode", m.mode);
      e.set("method", m.method);
      set_points(e, t);
      SampleLayout layout;
      layout.sample_bytes = f.sample_bytes;
      layout.stride = static_cast<size_t>(f.sample_bytes) * 68;
      const auto rows = rows_out(e, samples_buffer(frame, s.width, s.height, layout), m.format, s);
      ASSERT_FALSE(rows.empty()) << e.error();
      EXPECT_EQ(e.output_format(), m.format);
      EXPECT_TRUE(
          same_bytes(rows, mode_reference(frame, s, t, m.mode, m.format, m.method, *f.pattern)));
    }
}

// Upstream is offered every input format; an allocation query for Bayer
// caps gets no pool (GStreamer's video pool cannot size a mosaic's
// buffers), only the video meta the element reads.
TEST(NolcnvConvert, OffersEveryInputFormatUpstream) {
  const Size s{64, 48};
  Element e(s.width, s.height, "BGR", caps_of("video/x-bayer", "grbg12le", s));
  e.set("mode", "colour");
  GstBuffer* out = e.convert(
      samples_buffer(random_frame(s.width, s.height, 12, 32), s.width, s.height, SampleLayout{}));
  ASSERT_NE(out, nullptr) << e.error();
  gst_buffer_unref(out);

  GstPad* sink = gst_element_get_static_pad(e.element(), "sink");
  GstCaps* offered = gst_pad_query_caps(sink, nullptr);
  std::set<std::string> formats;
  for (guint i = 0; i < gst_caps_get_size(offered); ++i) {
    const GstStructure* st = gst_caps_get_structure(offered, i);
    const GValue* v = gst_structure_get_value(st, "format");
    for (guint k = 0; v && GST_VALUE_HOLDS_LIST(v) && k < gst_value_list_get_size(v); ++k)
      formats.insert(std::string(gst_structure_get_name(st)) + " " +
                     g_value_get_string(gst_value_list_get_value(v, k)));
  }
  gst_caps_unref(offered);
  std::set<std::string> expected = {"video/x-raw GRAY16_LE", "video/x-raw GRAY8"};
  for (const BayerFormat& f : every_bayer_format()) expected.insert("video/x-bayer " + f.name);
  EXPECT_EQ(formats, expected);

  GstCaps* caps = gst_caps_from_string(caps_of("video/x-bayer", "grbg12le", s).c_str());
  GstQuery* q = gst_query_new_allocation(caps, TRUE);
  gst_caps_unref(caps);
  EXPECT_TRUE(gst_pad_query(sink, q));
  EXPECT_EQ(gst_query_get_n_allocation_pools(q), 0u);
  EXPECT_TRUE(gst_query_find_allocation_meta(q, GST_VIDEO_META_API_TYPE, nullptr));
  gst_query_unref(q);
  gst_object_unref(sink);
}

// Words of 10- and 12-bit Bayer caps are read as the library's 10- and
// 12-bit formats read them, the bits above the depth ignored; 14-bit words
// go in as 16-bit words, so one above 14 bits shows white.
TEST(NolcnvConvert, BitsAboveTheBayerDepth) {
  struct Case {
    const char* format;
    int depth;
    uint16_t high;
    bool saturates;
  };
  const Case cases[] = {{"rggb10le", 10, 0xFC00, false},
                        {"gbrg12le", 12, 0xF000, false},
                        {"bggr14le", 14, 0xC000, true}};
  const Size s{32, 8};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const auto frame = random_frame(s.width, s.height, c.depth, 33);
    const Tone t = depth_tone(c.depth);
    Element e(s.width, s.height, "GRAY8", caps_of("video/x-bayer", c.format, s));
    set_points(e, t);
    SampleLayout layout;
    layout.high = c.high;
    const std::vector<uint16_t> top(frame.size(), static_cast<uint16_t>((1 << c.depth) - 1));
    EXPECT_TRUE(
        same_bytes(rows_out(e, samples_buffer(frame, s.width, s.height, layout), "GRAY8", s),
                   grey_reference(c.saturates ? top : frame, s.width, s.height, t, "GRAY8", {})));
  }
}

// With Bayer caps the pattern and bits properties may name the caps' own
// pattern and depth, or be left at none and 0; anything else is an error
// naming both.
TEST(NolcnvConvert, BayerCapsAndThePatternAndBitsProperties) {
  struct Case {
    const char* what;
    const char* format;
    const char* pattern;
    int bits;
    const char* expected;  // null: converts in the caps' pattern
  };
  const Case cases[] = {
      {"the caps' pattern named", "rggb12le", "rggb", 0, nullptr},
      {"the caps' depth named", "bggr12le", "none", 12, nullptr},
      {"another pattern", "rggb12le", "bggr", 0, "pattern bggr disagrees with the caps' rggb12le"},
      {"other bits", "rggb12le", "none", 16, "bits 16 disagrees with the caps' rggb12le (12 bits)"},
      {"bits on 8-bit caps", "gbrg", "gbrg", 12, "bits 12 disagrees with the caps' gbrg (8 bits)"},
  };
  const Size s{64, 48};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto frame = random_frame(s.width, s.height, 12, 34);
    Element e(s.width, s.height, "BGR", caps_of("video/x-bayer", c.format, s));
    e.set("mode", "colour");
    e.set("pattern", c.pattern);
    g_object_set(e.element(), "bits", c.bits, nullptr);
    Tone t = depth_tone(12);
    set_points(e, t);
    SampleLayout layout;
    layout.sample_bytes = bayer_format(c.format).sample_bytes;
    GstFlowReturn flow;
    GstBuffer* out = e.convert(samples_buffer(frame, s.width, s.height, layout), &flow);
    if (!c.expected) {
      ASSERT_NE(out, nullptr) << e.error();
      EXPECT_TRUE(same_bytes(
          pixel_rows(out, "BGR", s.width, s.height),
          mode_reference(frame, s, t, "colour", "BGR", "hq", *bayer_format(c.format).pattern)));
      gst_buffer_unref(out);
      continue;
    }
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(flow, GST_FLOW_ERROR);
    const std::string error = e.error();
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

// GRAY8 frames: 8 bits unless bits says otherwise (a sample above shows
// white), a mosaic where pattern names one; rows in GStreamer's layout.
TEST(NolcnvConvert, Gray8Input) {
  struct Case {
    Size size;
    const char* mode;
    const char* format;
    int pattern;  // into kPatterns; -1: none
    int bits;     // the property; 0: the caps' 8
  };
  const Case cases[] = {{{37, 21}, "grey", "GRAY8", -1, 0},
                        {{37, 21}, "grey", "BGR", -1, 6},
                        {{66, 20}, "pseudo", "BGRx", -1, 0},
                        {{66, 20}, "colour", "BGR", 3, 0},
                        {{66, 20}, "colour-block", "BGRx", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mode << " " << c.format << " bits " << c.bits);
    const Size s = c.size;
    const auto frame = random_frame(s.width, s.height, 8, 35);
    const int bits = c.bits ? c.bits : 8;
    const Tone t = depth_tone(bits);
    Element e(s.width, s.height, c.format, caps_of("video/x-raw", "GRAY8", s));
    e.set("mode", c.mode);
    if (c.pattern >= 0) e.set("pattern", kPatterns[c.pattern].name);
    g_object_set(e.element(), "bits", c.bits, nullptr);
    set_points(e, t);
    SampleLayout layout;
    layout.sample_bytes = 1;
    layout.stride = (static_cast<size_t>(s.width) + 3) & ~size_t{3};
    auto seen = frame;
    for (auto& v : seen) v = std::min<uint16_t>(v, static_cast<uint16_t>((1 << bits) - 1));
    EXPECT_TRUE(same_bytes(
        rows_out(e, samples_buffer(frame, s.width, s.height, layout), c.format, s),
        mode_reference(seen, s, t, c.mode, c.format, "hq", kPatterns[std::max(c.pattern, 0)])));
  }
}

// Every change is in force from the next buffer on, and not before.
TEST(NolcnvConvert, PropertyChangesApplyFromTheNextBuffer) {
  const Size s{64, 48};
  const auto frame = random_frame(s.width, s.height, 12, 6);
  const std::string palette = temp_path("palette.bin");
  {
    std::ofstream f(palette, std::ios::binary);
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
  std::remove(palette.c_str());
}

namespace {

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string binary_palette(int seed) {
  std::string p(768, '\0');
  for (int i = 0; i < 768; ++i) p[i] = static_cast<char>((i * seed + 11) & 0xFF);
  return p;
}

}  // namespace

// The file is read when palette-location or palette-format is set, on the
// thread that sets it; the streaming thread only takes the palette over. A
// file changed or gone afterwards changes nothing until the property is set
// again, which reads it again.
TEST(NolcnvConvert, PaletteIsReadWhenThePropertyIsSet) {
  const Size s{64, 48};
  const auto frame = random_frame(s.width, s.height, 12, 25);
  const std::string path = temp_path("palette_set.bin");
  const std::string first = temp_path("palette_first.bin");
  const std::string text = temp_path("palette_set.txt");
  write_file(first, binary_palette(7));
  write_file(path, binary_palette(7));
  std::string values;
  for (int i = 0; i < 768; ++i) values += std::to_string((i * 5) % 256) + (i % 3 == 2 ? "\n" : ",");
  write_file(text, values);
  Element e(s.width, s.height, "BGR");
  e.set("mode", "pseudo");
  e.set_tone(sample_tone());
  auto expect_palette = [&](const std::string& file, int format) {
    EXPECT_TRUE(same_bytes(
        convert_once(e, frame, s, "BGR"),
        pseudo_reference(frame, s.width, s.height, sample_tone(), "BGR", {}, file, format)));
  };
  {
    SCOPED_TRACE("rewritten after the set");
    e.set("palette-location", path.c_str());
    write_file(path, binary_palette(13));
    expect_palette(first, CNV_PALETTE_BINARY_RGB);
  }
  {
    SCOPED_TRACE("set again");
    e.set("palette-location", path.c_str());
    std::remove(path.c_str());
    write_file(first, binary_palette(13));
    expect_palette(first, CNV_PALETTE_BINARY_RGB);
  }
  {
    SCOPED_TRACE("the format set after the location");
    e.set("palette-location", text.c_str());
    e.set("palette-format", "text-rgb");
    std::remove(text.c_str());
    write_file(first, values);
    expect_palette(first, CNV_PALETTE_TEXT_RGB);
  }
  std::remove(first.c_str());
}

// Huge files, sparse, each with a palette at its head: the element gives
// what the library's loader gives for the file (the palette, or an error
// naming the file), having read it when the property was set.
TEST(NolcnvConvert, SparsePaletteFiles) {
  struct Case {
    const char* what;
    const char* format;
    int format_id;
    off_t size;
  };
  const Case cases[] = {
      {"binary, 2 GiB", "binary-rgb", CNV_PALETTE_BINARY_RGB, off_t{1} << 31},
      {"text, 2 GiB", "text-rgb", CNV_PALETTE_TEXT_RGB, off_t{1} << 31},
      {"binary, 64 MiB", "binary-planes", CNV_PALETTE_BINARY_PLANES, off_t{1} << 26},
  };
  const Size s{64, 48};
  const auto frame = random_frame(s.width, s.height, 12, 26);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = temp_path("palette_sparse");
    std::string head = binary_palette(3);
    if (c.format_id == CNV_PALETTE_TEXT_RGB) {
      head.clear();
      for (int i = 0; i < 768; ++i) head += std::to_string(255 - i % 256) + " ";
    }
    write_file(path, head);
    ASSERT_EQ(truncate(path.c_str(), c.size), 0);
    cnv_pseudolut* probe = nolcnv_create_pseudolut(12, 0, 255);
    const bool loads = nolcnv_load_pseudo_lut_(probe, c.format_id, path.c_str()) == CNV_OK;
    nolcnv_delete_pseudolut_(probe);
    const auto expected = loads ? pseudo_reference(frame, s.width, s.height, sample_tone(), "BGR",
                                                   {}, path, c.format_id)
                                : std::vector<uint8_t>{};
    Element e(s.width, s.height, "BGR");
    e.set("mode", "pseudo");
    e.set_tone(sample_tone());
    e.set("palette-format", c.format);
    e.set("palette-location", path.c_str());
    std::remove(path.c_str());
    GstFlowReturn flow;
    GstBuffer* out = e.convert(frame_buffer(frame, s.width, s.height), &flow);
    if (loads) {
      ASSERT_NE(out, nullptr);
      EXPECT_TRUE(same_bytes(pixel_rows(out, "BGR", s.width, s.height), expected));
      gst_buffer_unref(out);
    } else {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(flow, GST_FLOW_ERROR);
      const std::string error = e.error();
      EXPECT_NE(error.find("palette file '" + path + "'"), std::string::npos) << error;
    }
  }
}

TEST(NolcnvConvert, ModeChangeRenegotiatesTheFormat) {
  const Size s{64, 48};
  const auto frame = random_frame(s.width, s.height, 12, 7);
  Element e(s.width, s.height);
  e.set_tone(sample_tone());
  GstBuffer* out = e.convert(frame_buffer(frame, s.width, s.height));
  ASSERT_NE(out, nullptr);
  gst_buffer_unref(out);
  EXPECT_EQ(e.output_format(), "GRAY8");
  e.set("mode", "pseudo");
  e.set("pattern", "rggb");
  out = e.convert(frame_buffer(frame, s.width, s.height));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(e.output_format(), "BGR");
  EXPECT_TRUE(same_bytes(pixel_rows(out, "BGR", s.width, s.height),
                         pseudo_reference(frame, s.width, s.height, sample_tone(), "BGR", {})));
  gst_buffer_unref(out);
  // Without a method the colour modes take hq, in colour-block its 32-bit
  // words.
  e.set("mode", "colour-block");
  out = e.convert(frame_buffer(frame, s.width, s.height));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(e.output_format(), "BGRx");
  const int neutral[3] = {100, 100, 100};
  EXPECT_TRUE(same_bytes(pixel_rows(out, "BGRx", s.width, s.height),
                         colour_hq_reference(frame, s.width, s.height, sample_tone(), true,
                                             kPatterns[0].hq, {}, neutral)));
  gst_buffer_unref(out);
}

// What each mode offers downstream, and that it converts into each.
TEST(NolcnvConvert, CapsNegotiationPerMode) {
  struct Case {
    const char* mode;
    std::set<std::string> formats;
  };
  const Case cases[] = {{"grey", {"GRAY8", "BGR", "BGRx"}},
                        {"pseudo", {"BGR", "BGRx"}},
                        {"colour", {"BGR"}},
                        {"colour-block", {"BGRx"}}};
  const Size s{64, 48};
  const auto frame = random_frame(s.width, s.height, 12, 8);
  for (const Case& c : cases)
    for (const char* format : {"GRAY8", "BGR", "BGRx"}) {
      SCOPED_TRACE(::testing::Message() << c.mode << " " << format);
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
        EXPECT_GE(gst_buffer_get_size(out), GST_VIDEO_INFO_SIZE(&info));
        gst_buffer_unref(out);
      } else {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(flow, GST_FLOW_NOT_NEGOTIATED);
        // The element says why, naming the mode and what downstream takes.
        const std::string error = e.error();
        EXPECT_NE(error.find(std::string("mode ") + c.mode + " writes "), std::string::npos)
            << error;
        EXPECT_NE(error.find(std::string("it takes video/x-raw, format=(string)") + format),
                  std::string::npos)
            << error;
      }
    }
  // The formats offered to an open downstream, in the element's order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Element e(s.width, s.height);
    e.set("mode", c.mode);
    GstPad* src = gst_element_get_static_pad(e.element(), "src");
    GstCaps* offered = gst_pad_query_caps(src, nullptr);
    std::set<std::string> formats;
    for (guint i = 0; i < gst_caps_get_size(offered); ++i) {
      const GValue* v = gst_structure_get_value(gst_caps_get_structure(offered, i), "format");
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
  const Size s{64, 48};
  const std::string refused[] = {caps_of("video/x-raw", "GRAY16_BE", s),
                                 caps_of("video/x-bayer", "bggr16be", s)};
  for (const std::string& caps : refused) {
    SCOPED_TRACE(caps);
    Element e(s.width, s.height, "", caps);
    GstFlowReturn flow;
    GstBuffer* out = e.convert(gst_buffer_new_allocate(nullptr, 2 * 64 * 48, nullptr), &flow);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(flow, GST_FLOW_NOT_NEGOTIATED);
    const std::string error = e.error();
    const std::string media = caps.substr(0, caps.find(','));
    const std::string format = caps.substr(caps.find("format=") + 7);
    EXPECT_NE(error.find("cannot take " + media + ", format=(string)" +
                         format.substr(0, format.find(','))),
              std::string::npos)
        << error;
    EXPECT_NE(error.find("GRAY16_LE"), std::string::npos) << error;
    EXPECT_NE(error.find("video/x-bayer"), std::string::npos) << error;
  }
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
  const Case cases[] = {
      {"short buffer",
       {64, 48},
       "grey",
       "none",
       "bilinear",
       "",
       64 * 48 * 2 - 2,
       "does not match the caps"},
      {"long buffer",
       {64, 48},
       "grey",
       "none",
       "bilinear",
       "",
       64 * 48 * 2 + 64,
       "does not match the caps"},
      {"odd Bayer width", {63, 48}, "colour", "rggb", "bilinear", "", 0, "even width and height"},
      {"odd Bayer height",
       {64, 47},
       "colour-block",
       "gbrg",
       "bilinear",
       "",
       0,
       "even width and height"},
      {"odd Bayer width, hq", {63, 48}, "colour", "grbg", "hq", "", 0, "even width and height"},
      {"odd Bayer height, hq",
       {64, 47},
       "colour-block",
       "bggr",
       "hq",
       "",
       0,
       "even width and height"},
      {"small Bayer frame", {2, 2}, "colour", "rggb", "bilinear", "", 0, "at least 4 x 4"},
      {"colour without a pattern",
       {64, 48},
       "colour",
       "none",
       "bilinear",
       "",
       0,
       "needs a Bayer pattern"},
      {"hq without a pattern",
       {64, 48},
       "colour-block",
       "none",
       "hq",
       "",
       0,
       "needs a Bayer pattern"},
      {"missing palette",
       {64, 48},
       "pseudo",
       "none",
       "bilinear",
       "/nonexistent/palette.bin",
       0,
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
      gst_buffer_memset(in, 0, 0, c.bytes);
    } else {
      in = frame_buffer(random_frame(c.size.width, c.size.height, 12, 9), c.size.width,
                        c.size.height);
    }
    GstFlowReturn flow;
    EXPECT_EQ(e.convert(in, &flow), nullptr);
    EXPECT_EQ(flow, GST_FLOW_ERROR);
    const std::string error = e.error();
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

namespace {

// A GRAY16_LE frame at `offset` in a buffer of `size` bytes, rows `stride`
// apart (rows upward from the offset for a negative stride, as far as they
// fit), described by a video meta. The bytes are a heap block of their own,
// as an application's are, so that a sanitizer sees a read outside them.
GstBuffer* meta_buffer(const std::vector<uint16_t>& frame, Size s, gsize size, gsize offset,
                       gint stride) {
  auto* data = static_cast<uint8_t*>(g_malloc0(size));
  const int64_t row = 2 * static_cast<int64_t>(s.width);
  for (int y = 0; y < s.height; ++y) {
    const int64_t at = static_cast<int64_t>(offset) + y * static_cast<int64_t>(stride);
    if (at >= 0 && at + row <= static_cast<int64_t>(size))
      std::memcpy(data + at, frame.data() + static_cast<size_t>(y) * s.width, row);
  }
  GstBuffer* b = gst_buffer_new_wrapped(data, size);
  gsize offsets[GST_VIDEO_MAX_PLANES] = {offset};
  gint strides[GST_VIDEO_MAX_PLANES] = {stride};
  gst_buffer_add_video_meta_full(b, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_GRAY16_LE, s.width,
                                 s.height, 1, offsets, strides);
  return b;
}

}  // namespace

// The input's video meta is taken as it says where it fits the buffer, and
// refused with an error where it does not; nothing is read outside the
// buffer (the sanitized builds check that).
TEST(NolcnvConvert, InputVideoMetaIsCheckedAgainstTheBuffer) {
  struct Case {
    const char* what;
    gsize size;
    gsize offset;
    gint stride;
    const char* expected;  // null: converts
  };
  const Size s{64, 2};
  const gsize row = 128;
  const Case cases[] = {
      {"padded rows at an offset", 32 + 160 + row, 32, 160, nullptr},
      {"odd offset", 1 + 2 * row, 1, static_cast<gint>(row), nullptr},
      {"odd stride", 129 + row, 0, 129, nullptr},
      {"negative stride from the start", 2 * row, 0, -128, "negative stride"},
      {"negative stride from the last row", 2 * row, row, -128, "negative stride"},
      {"stride below a row", 2 * row, 0, 126, "stride below a row's 128 bytes"},
      {"zero stride", 2 * row, 0, 0, "stride below a row's 128 bytes"},
      {"one byte short", 2 * row, 1, static_cast<gint>(row), "runs past the end"},
      {"offset past the end", 2 * row, 4096, static_cast<gint>(row), "runs past the end"},
      {"offset that wraps", 2 * row, G_MAXSIZE - 64, static_cast<gint>(row), "runs past the end"},
      {"stride that wraps", 2 * row, 0, G_MAXINT, "runs past the end"},
  };
  const auto frame = random_frame(s.width, s.height, 12, 21);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Element e(s.width, s.height, "GRAY8");
    e.set_tone(sample_tone());
    GstFlowReturn flow;
    GstBuffer* out = e.convert(meta_buffer(frame, s, c.size, c.offset, c.stride), &flow);
    if (!c.expected) {
      ASSERT_NE(out, nullptr);
      EXPECT_TRUE(same_bytes(pixel_rows(out, "GRAY8", s.width, s.height),
                             grey_reference(frame, s.width, s.height, sample_tone(), "GRAY8", {})));
      gst_buffer_unref(out);
      continue;
    }
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(flow, GST_FLOW_ERROR);
    const std::string error = e.error();
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

// Bayer buffers: GStreamer's rows (width rounded up to 4 samples) or
// unpadded ones without a meta; a meta tagged as a mosaic is (encoded,
// unknown, or grey of the sample's size) and checked as for grey frames.
TEST(NolcnvConvert, BayerBufferLayouts) {
  struct Case {
    const char* what;
    const char* format;
    SampleLayout layout;
    size_t bytes;          // nonzero: a buffer of this size in place of the frame
    const char* expected;  // null: converts
  };
  const Size s{66, 20};
  const auto meta = [](int bytes, size_t stride, GstVideoFormat f, size_t offset = 0) {
    SampleLayout l;
    l.sample_bytes = bytes;
    l.stride = stride;
    l.offset = offset;
    l.meta = true;
    l.meta_format = f;
    return l;
  };
  SampleLayout tight8;
  tight8.sample_bytes = 1;
  const Case cases[] = {
      {"unpadded 8-bit rows", "bggr", tight8, 0, nullptr},
      {"unpadded 16-bit rows", "bggr16le", SampleLayout{}, 0, nullptr},
      {"a size of neither", "bggr", tight8, 66 * 20 + 1,
       "a buffer of 1321 bytes does not match the caps: a 66 x 20 bggr frame has 1360 bytes "
       "(1320 unpadded)"},
      {"16-bit rows of neither", "rggb12le", SampleLayout{}, 2 * 67 * 20,
       "a 66 x 20 rggb12le frame has 2720 bytes (2640 unpadded)"},
      {"meta, encoded", "rggb12le", meta(2, 200, GST_VIDEO_FORMAT_ENCODED, 3), 0, nullptr},
      {"meta, unknown", "gbrg", meta(1, 67, GST_VIDEO_FORMAT_UNKNOWN), 0, nullptr},
      {"meta, grey words", "grbg16le", meta(2, 132, GST_VIDEO_FORMAT_GRAY16_LE), 0, nullptr},
      {"meta, grey bytes", "grbg", meta(1, 70, GST_VIDEO_FORMAT_GRAY8), 0, nullptr},
      {"meta, bytes for words", "grbg16le", meta(2, 132, GST_VIDEO_FORMAT_GRAY8), 0,
       "does not describe the caps' 66 x 20 grbg16le frame"},
      {"meta, another format", "grbg", meta(1, 264, GST_VIDEO_FORMAT_BGRx), 0,
       "does not describe the caps' 66 x 20 grbg frame"},
      {"meta, stride below a row", "bggr10le", meta(2, 130, GST_VIDEO_FORMAT_ENCODED), 0,
       "has a stride below a row's 132 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BayerFormat f = bayer_format(c.format);
    const auto frame = random_frame(s.width, s.height, f.depth, 36);
    const Tone t = depth_tone(f.depth);
    Element e(s.width, s.height, "BGR", caps_of("video/x-bayer", c.format, s));
    e.set("mode", "colour");
    set_points(e, t);
    GstBuffer* in;
    if (c.bytes) {
      in = gst_buffer_new_allocate(nullptr, c.bytes, nullptr);
      gst_buffer_memset(in, 0, 0, c.bytes);
    } else {
      in = samples_buffer(frame, s.width, s.height, c.layout);
    }
    GstFlowReturn flow;
    GstBuffer* out = e.convert(in, &flow);
    if (!c.expected) {
      ASSERT_NE(out, nullptr) << e.error();
      EXPECT_TRUE(same_bytes(pixel_rows(out, "BGR", s.width, s.height),
                             mode_reference(frame, s, t, "colour", "BGR", "hq", *f.pattern)));
      gst_buffer_unref(out);
      continue;
    }
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(flow, GST_FLOW_ERROR);
    const std::string error = e.error();
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

namespace {

struct PipelineError {
  std::string element;  // "" when the pipeline ended without an error
  std::string message;
};

// Runs `description` and returns the first error on the bus. With a
// buffer, the pipeline's appsrc named src gets it and then the end of the
// stream; `before_play`, if given, gets the element named convert.
PipelineError first_pipeline_error(const std::string& description, GstBuffer* buffer,
                                   void (*before_play)(GstElement*) = nullptr) {
  GError* parse_error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &parse_error);
  if (!pipeline || parse_error) {
    PipelineError e{"gst_parse_launch", parse_error ? parse_error->message : ""};
    g_clear_error(&parse_error);
    if (pipeline) gst_object_unref(pipeline);
    if (buffer) gst_buffer_unref(buffer);
    return e;
  }
  if (before_play) {
    GstElement* convert = gst_bin_get_by_name(GST_BIN(pipeline), "convert");
    before_play(convert);
    gst_object_unref(convert);
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  if (buffer) {
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstFlowReturn flow;
    g_signal_emit_by_name(src, "push-buffer", buffer, &flow);
    gst_buffer_unref(buffer);
    g_signal_emit_by_name(src, "end-of-stream", &flow);
    gst_object_unref(src);
  }
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* m = gst_bus_timed_pop_filtered(
      bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
  PipelineError result;
  if (m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
    GError* e = nullptr;
    gst_message_parse_error(m, &e, nullptr);
    result = {GST_OBJECT_NAME(GST_MESSAGE_SRC(m)), e ? e->message : ""};
    g_clear_error(&e);
  }
  if (m) gst_message_unref(m);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return result;
}

}  // namespace

// The same refusal reaches an application's bus from appsrc, as an error of
// the element's own.
TEST(NolcnvConvert, NegativeStrideFromAppsrcStopsThePipeline) {
  init_gstreamer();
  const PipelineError e = first_pipeline_error(
      "appsrc name=src format=time caps=video/x-raw,format=GRAY16_LE,width=64,height=2,"
      "framerate=30/1 ! nolcnvconvert name=convert ! fakesink",
      meta_buffer(random_frame(64, 2, 12, 22), Size{64, 2}, 256, 0, -128));
  EXPECT_EQ(e.element, "convert");
  EXPECT_NE(e.message.find("negative stride"), std::string::npos) << e.message;
}

// A mode set after linking whose formats downstream does not take: the
// pipeline's first error is the element's, naming the mode and the caps
// downstream takes, before the source's not-negotiated one; from a source
// that pushes fixed caps and from one that asks what it may send.
TEST(NolcnvConvert, ModeDownstreamCannotTakeIsTheElementsError) {
  init_gstreamer();
  if (!gst_registry_check_feature_version(gst_registry_get(), "videotestsrc", 1, 0, 0))
    GTEST_SKIP() << "videotestsrc missing: install the Debian package gstreamer1.0-plugins-base";
  const std::string rest =
      " ! nolcnvconvert name=convert pattern=rggb ! video/x-raw,format=GRAY8 ! fakesink";
  struct Case {
    const char* source;
    bool push;
  };
  const Case cases[] = {
      {"appsrc name=src format=time caps=video/x-raw,format=GRAY16_LE,width=64,height=48,"
       "framerate=30/1",
       true},
      {"videotestsrc num-buffers=1 ! video/x-raw,format=GRAY16_LE,width=64,height=48", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const PipelineError e = first_pipeline_error(
        c.source + rest, c.push ? frame_buffer(random_frame(64, 48, 12, 27), 64, 48) : nullptr,
        [](GstElement* convert) { gst_util_set_object_arg(G_OBJECT(convert), "mode", "colour"); });
    EXPECT_EQ(e.element, "convert");
    EXPECT_NE(e.message.find("mode colour writes BGR, which downstream does not take: it takes "
                             "video/x-raw, format=(string)GRAY8"),
              std::string::npos)
        << e.message;
  }
}

// The mode changes from another thread while buffers flow: nothing fails,
// and every buffer holds an image the caps it went out under describe,
// in the mode in force or the one before it.
TEST(NolcnvConvert, ModeChangedFromAnotherThreadWhileStreaming) {
  const Size s{64, 48};
  const auto frame = random_frame(s.width, s.height, 12, 28);
  const int neutral[3] = {100, 100, 100};
  const Tone t = sample_tone();
  const int rggb = kPatterns[0].hq;
  struct Image {
    const char* mode;
    const char* format;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Image> images = {
      {"grey", "GRAY8", grey_reference(frame, s.width, s.height, t, "GRAY8", {})},
      {"grey", "BGR", grey_reference(frame, s.width, s.height, t, "BGR", {})},
      {"grey", "BGRx", grey_reference(frame, s.width, s.height, t, "BGRx", {})},
      {"pseudo", "BGR", pseudo_reference(frame, s.width, s.height, t, "BGR", {})},
      {"pseudo", "BGRx", pseudo_reference(frame, s.width, s.height, t, "BGRx", {})},
      {"colour", "BGR", colour_hq_reference(frame, s.width, s.height, t, false, rggb, {}, neutral)},
      {"colour-block", "BGRx",
       colour_hq_reference(frame, s.width, s.height, t, true, rggb, {}, neutral)},
  };
  Element e(s.width, s.height);
  e.set("pattern", "rggb");
  e.set_tone(t);
  std::atomic<bool> done{false};
  std::atomic<int> toggles{0};
  std::thread toggler([&] {
    const char* modes[] = {"pseudo", "grey", "colour", "colour-block"};
    for (unsigned i = 0; !done.load(); ++i) {
      e.set("mode", modes[i % 4]);
      ++toggles;
      std::this_thread::yield();
    }
  });
  while (toggles.load() == 0) std::this_thread::yield();
  // A few hundred buffers, and as many changes of the mode meanwhile.
  std::set<std::string> seen;
  int failures = 0;
  // Under load the toggler may not run for a while: go on until two formats
  // came through, within a bound.
  for (int n = 0; (n < 300 || toggles.load() < 300 || seen.size() < 2) && n < 20000 && failures < 5;
       ++n) {
    GstFlowReturn flow;
    GstBuffer* out = e.convert(frame_buffer(frame, s.width, s.height), &flow);
    if (!out) {
      ADD_FAILURE() << "buffer " << n << ": " << gst_flow_get_name(flow) << ": " << e.error();
      ++failures;
      continue;
    }
    const std::string format = e.output_format();
    const auto rows = pixel_rows(out, format, s.width, s.height);
    gst_buffer_unref(out);
    const Image* match = nullptr;
    for (const Image& i : images)
      if (format == i.format && rows == i.bytes) match = &i;
    if (!match) {
      ADD_FAILURE() << "buffer " << n << " in " << format << " is no mode's image";
      ++failures;
      continue;
    }
    seen.insert(std::string(match->mode) + " " + format);
  }
  done = true;
  toggler.join();
  EXPECT_EQ(e.error(), "");
  // The toggling reached more than one format.
  EXPECT_GE(seen.size(), 2u);
}

namespace {

// A downstream pool whose buffers carry a video meta of the test's choosing,
// handed to the element in its allocation query.
struct MetaPoolLayout {
  gsize size;
  gsize offset;
  gint stride;
};

struct MetaPool {
  GstBufferPool parent;
  MetaPoolLayout layout;
  GstVideoFormat format;
  int width;
  int height;
};
struct MetaPoolClass {
  GstBufferPoolClass parent_class;
};

GType meta_pool_get_type();
G_DEFINE_TYPE(MetaPool, meta_pool, GST_TYPE_BUFFER_POOL)

GstFlowReturn meta_pool_alloc(GstBufferPool* pool, GstBuffer** buffer,
                              GstBufferPoolAcquireParams*) {
  auto* self = reinterpret_cast<MetaPool*>(pool);
  // A heap block of its own, so that a sanitizer sees a write past it.
  *buffer = gst_buffer_new_wrapped(g_malloc0(self->layout.size), self->layout.size);
  gsize offsets[GST_VIDEO_MAX_PLANES] = {self->layout.offset};
  gint strides[GST_VIDEO_MAX_PLANES] = {self->layout.stride};
  gst_buffer_add_video_meta_full(*buffer, GST_VIDEO_FRAME_FLAG_NONE, self->format, self->width,
                                 self->height, 1, offsets, strides);
  return GST_FLOW_OK;
}

void meta_pool_class_init(MetaPoolClass* klass) {
  GST_BUFFER_POOL_CLASS(klass)->alloc_buffer = meta_pool_alloc;
}
void meta_pool_init(MetaPool*) {}

GstPadProbeReturn offer_pool(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstQuery* q = GST_PAD_PROBE_INFO_QUERY(info);
  if (GST_QUERY_TYPE(q) == GST_QUERY_ALLOCATION) {
    auto* pool = static_cast<GstBufferPool*>(data);
    gst_query_add_allocation_pool(q, pool, reinterpret_cast<MetaPool*>(pool)->layout.size, 0, 0);
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

// The output buffer's layout (a downstream pool's meta) is checked before a
// byte is written: padded rows are written at their stride, anything that
// does not fit the buffer stops the stream with an error.
TEST(NolcnvConvert, OutputVideoMetaIsCheckedAgainstTheBuffer) {
  struct Case {
    const char* what;
    MetaPoolLayout layout;
    const char* expected;  // null: converts
  };
  const Size s{64, 8};
  const gsize row = 3 * 64;
  const Case cases[] = {
      {"padded rows", {16 + 7 * 256 + row, 16, 256}, nullptr},
      {"negative stride", {8 * row, 7 * row, -static_cast<gint>(row)}, "negative stride"},
      {"stride below a row", {8 * row, 0, static_cast<gint>(row) - 3}, "cannot hold"},
      {"buffer a byte short", {8 * row - 1, 0, static_cast<gint>(row)}, "cannot hold"},
  };
  const auto frame = random_frame(s.width, s.height, 12, 23);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Element e(s.width, s.height, "BGR");
    e.set_tone(sample_tone());
    auto* pool = static_cast<MetaPool*>(g_object_new(meta_pool_get_type(), nullptr));
    pool->layout = c.layout;
    pool->format = GST_VIDEO_FORMAT_BGR;
    pool->width = s.width;
    pool->height = s.height;
    GstPad* src = gst_element_get_static_pad(e.element(), "src");
    gst_pad_add_probe(
        src,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | GST_PAD_PROBE_TYPE_PULL),
        offer_pool, pool, nullptr);
    gst_object_unref(src);
    GstFlowReturn flow;
    GstBuffer* out = e.convert(frame_buffer(frame, s.width, s.height), &flow);
    if (!c.expected) {
      ASSERT_NE(out, nullptr);
      ASSERT_NE(gst_buffer_get_video_meta(out), nullptr);
      EXPECT_EQ(gst_buffer_get_video_meta(out)->stride[0], c.layout.stride);
      EXPECT_TRUE(same_bytes(pixel_rows(out, "BGR", s.width, s.height),
                             grey_reference(frame, s.width, s.height, sample_tone(), "BGR", {})));
      gst_buffer_unref(out);
    } else {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(flow, GST_FLOW_ERROR);
      const std::string error = e.error();
      EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
    gst_object_unref(pool);
  }
}

namespace {

// Offers the element a pool of buffers of `layout` with a meta of the
// image's format and size.
GstBufferPool* offer_meta_pool(Element& e, MetaPoolLayout layout, GstVideoFormat format, Size s) {
  auto* pool = static_cast<MetaPool*>(g_object_new(meta_pool_get_type(), nullptr));
  pool->layout = layout;
  pool->format = format;
  pool->width = s.width;
  pool->height = s.height;
  GstPad* src = gst_element_get_static_pad(e.element(), "src");
  gst_pad_add_probe(
      src,
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | GST_PAD_PROBE_TYPE_PULL),
      offer_pool, pool, nullptr);
  gst_object_unref(src);
  return GST_BUFFER_POOL(pool);
}

}  // namespace

// A downstream pool's rows 64 bytes longer than the image's get each row's
// pixels, in every mode and orientation; and a buffer at GStreamer's own
// stride that ends with the last row's pixels is not written past (the
// sanitized builds check that).
TEST(NolcnvConvert, PaddedOutputRowsGetTheImagesRows) {
  struct Case {
    Size size;
    const char* mode;
    const char* format;
    const char* method;
    Orientation o;
    gint stride;  // 0: the row and 64 bytes
  };
  const Case cases[] = {
      {{66, 20}, "grey", "GRAY8", "hq", {}, 0},
      {{66, 20}, "grey", "BGR", "hq", {true, false}, 0},
      {{66, 20}, "grey", "BGRx", "hq", {false, true}, 0},
      {{66, 20}, "pseudo", "BGR", "hq", {true, true}, 0},
      {{66, 20}, "pseudo", "BGRx", "hq", {}, 0},
      {{66, 20}, "colour", "BGR", "hq", {}, 0},
      {{66, 20}, "colour", "BGR", "bilinear", {true, false}, 0},
      {{66, 20}, "colour-block", "BGRx", "hq", {false, true}, 0},
      {{66, 20}, "colour-block", "BGRx", "bilinear", {}, 0},
      {{37, 21}, "grey", "GRAY8", "hq", {}, 40},
      {{37, 21}, "grey", "BGR", "hq", {true, true}, 112},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.size.width << "x" << c.size.height << " " << c.mode << " " << c.format << " "
                 << c.method << " flip " << c.o.flip << " mirror " << c.o.mirror);
    const Size s = c.size;
    const auto frame = random_frame(s.width, s.height, 12, 37);
    const gint row = bytes_per_pixel(c.format) * s.width;
    const gint stride = c.stride ? c.stride : row + 64;
    const gsize offset = 16;
    Element e(s.width, s.height, c.format);
    e.set("mode", c.mode);
    e.set("method", c.method);
    e.set("pattern", "grbg");
    e.set_tone(sample_tone());
    e.set_orientation(c.o);
    GstBufferPool* pool = offer_meta_pool(
        e, {offset + (s.height - 1) * static_cast<gsize>(stride) + row, offset, stride},
        gst_video_format_from_string(c.format), s);
    GstBuffer* out = e.convert(frame_buffer(frame, s.width, s.height));
    ASSERT_NE(out, nullptr) << e.error();
    ASSERT_NE(gst_buffer_get_video_meta(out), nullptr);
    EXPECT_EQ(gst_buffer_get_video_meta(out)->stride[0], stride);
    EXPECT_TRUE(same_bytes(
        pixel_rows(out, c.format, s.width, s.height),
        mode_reference(frame, s, sample_tone(), c.mode, c.format, c.method, kPatterns[1], c.o)));
    gst_buffer_unref(out);
    gst_object_unref(pool);
  }
}

// A black point at or above the white point, as given or once the bits'
// range clamps them, stops the stream with an error naming both; points the
// range clamps but leaves apart convert as clamped.
TEST(NolcnvConvert, BlackAtOrAboveWhiteIsAnError) {
  struct Case {
    const char* what;
    const char* mode;
    int bits;
    int black;
    int white;
    const char* expected;  // null: converts with `used`
    Tone used;
  };
  Tone clamped8;
  clamped8.bits = 8;
  clamped8.black = 10;
  clamped8.white = 255;
  Tone top12;
  top12.black = 4094;
  const Case cases[] = {
      {"black above white",
       "grey",
       12,
       4000,
       100,
       "black point 4000 is not below white point 100",
       {}},
      {"equal points",
       "grey",
       12,
       2000,
       2000,
       "black point 2000 is not below white point 2000",
       {}},
      {"both clamped to the top",
       "grey",
       8,
       300,
       65535,
       "black point 300 (255 at 8 bits) is not below white point 65535 (255 at 8 bits)",
       {}},
      {"black at the top, white from the bits",
       "pseudo",
       12,
       4095,
       -1,
       "black point 4095 is not below white point -1 (4095 at 12 bits)",
       {}},
      {"colour mode",
       "colour",
       12,
       3000,
       1000,
       "black point 3000 is not below white point 1000",
       {}},
      {"white clamped, black below it", "grey", 8, 10, 65535, nullptr, clamped8},
      {"black one below the top", "grey", 12, 4094, -1, nullptr, top12},
  };
  const Size s{64, 48};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto frame = random_frame(s.width, s.height, c.bits, 24);
    Element e(s.width, s.height, c.mode == std::string("grey") ? "GRAY8" : "BGR");
    e.set("mode", c.mode);
    e.set("pattern", "rggb");
    g_object_set(e.element(), "bits", c.bits, "black", c.black, "white", c.white, nullptr);
    GstFlowReturn flow;
    GstBuffer* out = e.convert(frame_buffer(frame, s.width, s.height), &flow);
    if (!c.expected) {
      ASSERT_NE(out, nullptr);
      EXPECT_TRUE(same_bytes(pixel_rows(out, "GRAY8", s.width, s.height),
                             grey_reference(frame, s.width, s.height, c.used, "GRAY8", {})));
      gst_buffer_unref(out);
      continue;
    }
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(flow, GST_FLOW_ERROR);
    const std::string error = e.error();
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  }
}

// Per-frame percentiles, smoothed: the second frame's points lie between
// the two frames' by the smoothing weight.
TEST(NolcnvConvert, AutoLevelsFollowSmoothedPercentiles) {
  const Size s{64, 48};
  const auto a = random_frame(s.width, s.height, 10, 10);
  auto b = random_frame(s.width, s.height, 12, 11);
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
  Tone ta;
  ta.black = percentile(a, 1);
  ta.white = percentile(a, 99);
  EXPECT_TRUE(same_bytes(convert_once(e, a, s, "GRAY8"),
                         grey_reference(a, s.width, s.height, ta, "GRAY8", {})));
  Tone tb;
  tb.black = static_cast<int>(std::lround(ta.black + 0.5 * (percentile(b, 1) - ta.black)));
  tb.white = static_cast<int>(std::lround(ta.white + 0.5 * (percentile(b, 99) - ta.white)));
  EXPECT_TRUE(same_bytes(convert_once(e, b, s, "GRAY8"),
                         grey_reference(b, s.width, s.height, tb, "GRAY8", {})));
}

namespace {

// A grey scene seen through a colour filter: red sites give half and blue
// sites 80 % of the level green sites give, on a sensor whose black sits at
// `pedestal`. Site colour from the pattern's name, cell position by cell
// position.
std::vector<uint16_t> tinted_mosaic(const char* pattern, int width, int height, int pedestal = 0) {
  std::vector<uint16_t> f(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double level = 1200.0 + 1500.0 * (x + y) / (width + height);
      const char site = pattern[(y % 2) * 2 + (x % 2)];
      const double filter = site == 'r' ? 0.5 : site == 'b' ? 0.8 : 1.0;
      f[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(pedestal + level * filter);
    }
  return f;
}

// Mean blue, green and red of a BGR image away from a border.
std::array<double, 3> channel_means(const std::vector<uint8_t>& bgr, int width, int height,
                                    int border) {
  std::array<double, 3> sum{};
  for (int y = border; y < height - border; ++y)
    for (int x = border; x < width - border; ++x)
      for (int c = 0; c < 3; ++c) sum[c] += bgr[(static_cast<size_t>(y) * width + x) * 3 + c];
  const double n = static_cast<double>(width - 2 * border) * (height - 2 * border);
  for (double& v : sum) v /= n;
  return sum;
}

}  // namespace

// The white balance brings the tinted scene back to grey for every pattern
// (a wrong phase for it would leave a strong cast), and its output is the
// library's for the gains the library estimates.
TEST(NolcnvConvert, WhiteBalanceNeutralisesEveryPattern) {
  const Size s{96, 96};
  Tone t;
  t.black = 0;
  t.white = 4095;
  for (const PatternPhases& p : kPatterns) {
    SCOPED_TRACE(p.name);
    const auto frame = tinted_mosaic(p.name, s.width, s.height);
    Element e(s.width, s.height, "BGR");
    e.set("mode", "colour");
    e.set("method", "bilinear");
    e.set("pattern", p.name);
    e.set_tone(t);
    e.set("white-balance", "once");
    const auto out = convert_once(e, frame, s, "BGR");
    ASSERT_EQ(out.size(), static_cast<size_t>(3 * s.width * s.height));
    double sum[3] = {0, 0, 0};  // blue, green, red
    for (int y = 16; y < s.height - 16; ++y)
      for (int x = 16; x < s.width - 16; ++x)
        for (int c = 0; c < 3; ++c) sum[c] += out[(y * s.width + x) * 3 + c];
    EXPECT_NEAR(sum[2] / sum[1], 1.0, 0.03);
    EXPECT_NEAR(sum[0] / sum[1], 1.0, 0.03);

    const auto gains = library_gains(frame, s.width, s.height, 12, p.white_balance);
    ASSERT_GT(gains[0], 0);
    EXPECT_TRUE(same_bytes(
        out, colour_reference(frame, s.width, s.height, t, false, p.colour, {}, gains.data())));
  }
}

// A tinted scene on a lifted black: the estimate takes the black point off
// the samples first, as the converter does, so the wall comes out neutral
// with the library's gains for offset = black, with either demosaic. The
// estimate without the offset gives other gains (a cast) on this scene.
// Under auto-levels the offset is the black point auto-levels found (here
// the darkest sample, above the pedestal, so the wall is not the point).
TEST(NolcnvConvert, WhiteBalanceSubtractsTheBlackPoint) {
  const Size s{96, 96};
  const int pedestal = 600;
  struct Case {
    const char* method;
    bool auto_levels;
  };
  const Case cases[] = {{"hq", false}, {"bilinear", false}, {"hq", true}};
  for (const Case& c : cases)
    for (const PatternPhases& p : kPatterns) {
      SCOPED_TRACE(::testing::Message()
                   << c.method << " " << p.name << (c.auto_levels ? " auto-levels" : ""));
      const auto frame = tinted_mosaic(p.name, s.width, s.height, pedestal);
      Tone t;
      t.black = pedestal;
      Element e(s.width, s.height, "BGR");
      e.set("mode", "colour");
      e.set("method", c.method);
      e.set("pattern", p.name);
      e.set_tone(t);
      if (c.auto_levels) {
        // 0 and 100 percent: the darkest and the brightest sample.
        e.set("auto-levels", "true");
        e.set("auto-levels-low", "0");
        e.set("auto-levels-high", "100");
        t.black = *std::min_element(frame.begin(), frame.end());
        t.white = *std::max_element(frame.begin(), frame.end());
      }
      e.set("white-balance", "once");
      const auto out = convert_once(e, frame, s, "BGR");
      ASSERT_EQ(out.size(), static_cast<size_t>(3 * s.width * s.height));
      if (!c.auto_levels) {
        const auto mean = channel_means(out, s.width, s.height, 16);
        EXPECT_NEAR(mean[2], mean[1], 1.5) << "red against green";
        EXPECT_NEAR(mean[0], mean[1], 1.5) << "blue against green";
      }

      const auto gains = library_gains(frame, s.width, s.height, 12, p.white_balance, t.black);
      ASSERT_GT(gains[0], 0);
      const bool hq = std::string(c.method) == "hq";
      EXPECT_TRUE(same_bytes(
          out,
          hq ? colour_hq_reference(frame, s.width, s.height, t, false, p.hq, {}, gains.data())
             : colour_reference(frame, s.width, s.height, t, false, p.colour, {}, gains.data())));
      EXPECT_NE(library_gains(frame, s.width, s.height, 12, p.white_balance, 0), gains);
    }
}

// once keeps its gains for the frames after; off goes back to none.
TEST(NolcnvConvert, WhiteBalanceOnceKeepsItsGains) {
  const Size s{96, 96};
  const auto tinted = tinted_mosaic("rggb", s.width, s.height);
  const auto flat = random_frame(s.width, s.height, 12, 12);
  Element e(s.width, s.height, "BGR");
  e.set("mode", "colour");
  e.set("method", "bilinear");
  e.set("pattern", "rggb");
  e.set("white-balance", "once");
  Tone t;
  e.set_tone(t);
  convert_once(e, tinted, s, "BGR");
  const auto gains = library_gains(tinted, s.width, s.height, 12, 0);
  ASSERT_GT(gains[0], 0);
  EXPECT_TRUE(same_bytes(convert_once(e, flat, s, "BGR"),
                         colour_reference(flat, s.width, s.height, t, false, 0, {}, gains.data())));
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
  e.set("method", "bilinear");
  e.set("pattern", "rggb");
  e.set("white-balance", "continuous");
  e.set_tone(Tone{});
  const int neutral[3] = {100, 100, 100};
  EXPECT_TRUE(
      same_bytes(convert_once(e, frame, s, "BGR"),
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
  const Case cases[] = {{"grey", "GRAY8", "bilinear"},        {"grey", "BGR", "bilinear"},
                        {"grey", "BGRx", "bilinear"},         {"pseudo", "BGR", "bilinear"},
                        {"pseudo", "BGRx", "bilinear"},       {"colour", "BGR", "bilinear"},
                        {"colour-block", "BGRx", "bilinear"}, {"colour", "BGR", "hq"},
                        {"colour-block", "BGRx", "hq"}};
  const Size s{1024, 768};
  const auto frame = tinted_mosaic("grbg", s.width, s.height);
  for (const Case& c : cases)
    for (bool flip : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << c.mode << " " << c.format << " " << c.method << " flip " << flip);
      std::vector<uint8_t> images[2];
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
      ASSERT_FALSE(images[0].empty());
      EXPECT_TRUE(same_bytes(images[1], images[0]));
    }
}

// Rows 64 bytes longer than the samples, given by a video meta, convert to
// the bytes of the same frame without padding: in every input format and
// mode, flipped and mirrored, with auto-levels and white balance (whose
// estimate reads the padded rows too), at an odd offset.
TEST(NolcnvConvert, PaddedInputRowsGiveTheTightFramesBytes) {
  struct Case {
    const char* caps;  // a video/x-raw or video/x-bayer format
    int depth;
    const char* pattern;  // the property, for video/x-raw
    const char* mode;
    const char* format;
    const char* method;
    Orientation o;
    bool automatic;  // auto-levels and, in the colour modes, white balance
    size_t offset;
  };
  const Case cases[] = {
      {"GRAY16_LE", 12, "none", "grey", "GRAY8", "hq", {}, false, 0},
      {"GRAY16_LE", 12, "none", "grey", "BGRx", "hq", {true, true}, true, 1},
      {"GRAY16_LE", 12, "none", "pseudo", "BGR", "hq", {false, true}, false, 0},
      {"GRAY16_LE", 12, "gbrg", "colour", "BGR", "hq", {}, true, 0},
      {"GRAY16_LE", 16, "rggb", "colour", "BGR", "bilinear", {}, true, 1},
      {"GRAY16_LE", 12, "bggr", "colour-block", "BGRx", "bilinear", {true, false}, false, 0},
      {"GRAY8", 8, "none", "grey", "GRAY8", "hq", {}, true, 0},
      {"GRAY8", 8, "grbg", "colour", "BGR", "hq", {false, true}, true, 3},
      {"rggb", 8, "none", "colour-block", "BGRx", "hq", {}, true, 0},
      {"grbg12le", 12, "none", "colour", "BGR", "bilinear", {}, true, 0},
      {"grbg12le", 12, "none", "grey", "BGR", "hq", {true, false}, false, 1},
      {"gbrg16le", 16, "none", "colour", "BGR", "hq", {true, true}, true, 0},
      {"bggr14le", 14, "none", "colour-block", "BGRx", "hq", {}, true, 0},
  };
  const Size s{96, 96};
  for (const Case& c : cases) {
    const bool raw = std::string(c.caps) == "GRAY16_LE" || std::string(c.caps) == "GRAY8";
    const int bytes = c.depth == 8 ? 1 : 2;
    SCOPED_TRACE(::testing::Message()
                 << c.caps << " " << c.mode << " " << c.format << " " << c.method << " flip "
                 << c.o.flip << " mirror " << c.o.mirror << (c.automatic ? " automatic" : "")
                 << " offset " << c.offset);
    const std::string pattern = raw ? c.pattern : std::string(c.caps).substr(0, 4);
    auto frame = tinted_mosaic(pattern == "none" ? "rggb" : pattern.c_str(), s.width, s.height);
    for (auto& v : frame) v = static_cast<uint16_t>((uint32_t{v} << c.depth) >> 12);
    std::vector<uint8_t> images[2];
    for (int padded = 0; padded < 2; ++padded) {
      Element e(s.width, s.height, c.format,
                caps_of(raw ? "video/x-raw" : "video/x-bayer", c.caps, s));
      e.set("mode", c.mode);
      e.set("method", c.method);
      if (raw) {
        e.set("pattern", c.pattern);
        g_object_set(e.element(), "bits", c.depth, nullptr);
      }
      set_points(e, depth_tone(c.depth));
      e.set_orientation(c.o);
      if (c.automatic) {
        e.set("auto-levels", "true");
        e.set("white-balance", "once");
      }
      SampleLayout layout;
      layout.sample_bytes = bytes;
      if (padded) {
        layout.stride = static_cast<size_t>(bytes) * s.width + 64;
        layout.offset = c.offset;
        layout.meta = true;
        layout.meta_format = !raw         ? GST_VIDEO_FORMAT_ENCODED
                             : bytes == 1 ? GST_VIDEO_FORMAT_GRAY8
                                          : GST_VIDEO_FORMAT_GRAY16_LE;
      }
      images[padded] = rows_out(e, samples_buffer(frame, s.width, s.height, layout), c.format, s);
      ASSERT_FALSE(images[padded].empty()) << e.error();
      EXPECT_EQ(e.warning(), "");
    }
    EXPECT_TRUE(same_bytes(images[1], images[0]));
  }
}

// A tone narrower than the words (bits 12 of GRAY16_LE) takes the 16-bit
// estimate, which reads unpadded words: padded or misaligned rows are
// gathered for it in bands on the thread pool. On every band split, the
// gains and image are the library's for the tight frame.
TEST(NolcnvConvert, WhiteBalanceOfPaddedRowsOnEveryThreadCount) {
  const Size s{96, 70};  // rows that no task count here divides evenly
  Tone t;
  t.black = 0;
  t.white = 4095;
  const PatternPhases& p = kPatterns[0];
  // Red grows down the frame: the gains change with any band of rows.
  auto frame = tinted_mosaic(p.name, s.width, s.height);
  for (int y = 0; y < s.height; y += 2)
    for (int x = 0; x < s.width; x += 2)
      frame[static_cast<size_t>(y) * s.width + x] = static_cast<uint16_t>(
          frame[static_cast<size_t>(y) * s.width + x] * (0.6 + 2.4 * y / s.height));
  const auto gains = library_gains(frame, s.width, s.height, 12, p.white_balance);
  ASSERT_GT(gains[0], 0);
  const auto expected =
      colour_reference(frame, s.width, s.height, t, false, p.colour, {}, gains.data());
  for (const size_t offset : {size_t{0}, size_t{1}})
    for (const unsigned threads : {1u, 3u, 5u, 0u}) {
      SCOPED_TRACE(::testing::Message() << "offset " << offset << " threads " << threads);
      Element e(s.width, s.height, "BGR");
      e.set("mode", "colour");
      e.set("method", "bilinear");
      e.set("pattern", p.name);
      e.set_tone(t);
      e.set("white-balance", "once");
      g_object_set(e.element(), "threads", threads, nullptr);
      SampleLayout layout;
      layout.stride = 2 * static_cast<size_t>(s.width) + 64;
      layout.offset = offset;
      layout.meta = true;
      layout.meta_format = GST_VIDEO_FORMAT_GRAY16_LE;
      const auto out = rows_out(e, samples_buffer(frame, s.width, s.height, layout), "BGR", s);
      ASSERT_FALSE(out.empty()) << e.error();
      EXPECT_EQ(e.warning(), "");
      EXPECT_TRUE(same_bytes(out, expected));
    }
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
