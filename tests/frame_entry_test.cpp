// The frame entry points against the 16-bit calls on frames the test packs
// itself (support/frame_model.h): every format, odd and even widths, tight
// and padded rows, every conversion and orientation, the image at its own
// stride and at a caller's, each form of the kernels, chunks of every size;
// the frame ends at a guard page and the image is surrounded by canaries.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kernel_harness/frames.h"
#include "kernel_harness/guarded_buffer.h"
#include "kernel_harness/isa_list.h"
#include "kernel_harness/large_calls.h"
#include "kernel_harness/records.h"
#include "frame/chunks.h"
#include "nolcnv.h"
#include "nolcnv_threads.h"
#include "support/frame_model.h"
#include "support/heap_harness.h"
#include "support/isa_skip.h"

namespace {

using namespace nolcnv_test;

constexpr uint8_t kCanary = 0xA5;
constexpr uint32_t kOrientations[] = {CNV_NORMAL, CNV_FLIP, CNV_MIRROR, CNV_FLIP | CNV_MIRROR};

// The conversions, with what their 16-bit call takes.
struct Conversion {
  uint32_t code;
  const char* name;
  bool colour;
  std::size_t pixel_bytes;
};

constexpr Conversion kConversions[] = {
    {CNV_TO_GREY8, "grey8", false, 1},       {CNV_TO_GREY24, "grey24", false, 3},
    {CNV_TO_GREY32, "grey32", false, 4},     {CNV_TO_PSEUDO24, "pseudo24", false, 3},
    {CNV_TO_PSEUDO32, "pseudo32", false, 4}, {CNV_TO_COLOUR24, "colour24", true, 3},
    {CNV_TO_COLOUR32, "colour32", true, 4},  {CNV_TO_HQ24, "hq24", true, 3},
    {CNV_TO_HQ32, "hq32", true, 4},
};

// The records of one depth: narrow tables of exactly that many bits up to
// 12, wide ones above (where a narrow table would have 2^14 or 2^16
// entries of its own, as fine: the refusal tests take the narrow ones).
struct Records {
  BwOwner grey;
  PseudoOwner pseudo;
  ColorOwner colour;
  explicit Records(int depth, uint32_t seed) {
    std::mt19937 rng(seed);
    const bool wide = depth > 12;
    const int32_t bits = wide ? 16 : depth;
    const int32_t flags = wide ? CNV_FLAG_WIDE_INDEX : 0;
    grey = BwOwner(create_bwlut(bits, 0, 255, flags));
    pseudo = PseudoOwner(create_pseudolut(bits, 0, 255, flags));
    colour = ColorOwner(create_colorlut(bits, 0, 255, flags));
    randomise(rng, *grey.p);
    randomise(rng, *pseudo.p);
    hash_tables(*colour.p);
  }
  const void* of(const Conversion& c) const {
    if (c.colour) return colour.p;
    return c.code >= CNV_TO_PSEUDO24 ? static_cast<const void*>(pseudo.p) : grey.p;
  }
};

std::size_t padded4(std::size_t n) { return (n + 3) / 4 * 4; }

// The 16-bit call's own row stride.
std::size_t own_stride(const Conversion& c, int32_t width) {
  const std::size_t row = c.pixel_bytes * std::size_t(width);
  const bool padded =
      c.code == CNV_TO_GREY8 || c.code == CNV_TO_GREY24 || c.code == CNV_TO_PSEUDO24;
  return padded ? padded4(row) : row;
}

// The 16-bit call of a conversion on words: its status and its image.
struct Image {
  int status;
  std::vector<uint8_t> bytes;
};

Image sixteen_bit(const Conversion& c, uint32_t orientation, int pattern,
                  const std::vector<uint16_t>& words, int32_t w, int32_t h, const void* lut) {
  Image out{CNV_ERR_ARG, std::vector<uint8_t>(own_stride(c, w) * std::size_t(h), kCanary)};
  uint8_t* o = out.bytes.data();
  const uint16_t* f = words.data();
  const auto mode = int32_t(orientation);
  const auto* grey = static_cast<const cnv_bwlut*>(lut);
  const auto* pseudo = static_cast<const cnv_pseudolut*>(lut);
  const auto* colour = static_cast<const cnv_colorlut*>(lut);
  if (c.colour && (pattern < 0 || orientation != 0)) return out;
  switch (c.code) {
    case CNV_TO_GREY8: out.status = nolcnv_conv_buf_12to8(mode, w, h, f, o, grey); break;
    case CNV_TO_GREY24: out.status = nolcnv_conv_buf_12to24(mode, w, h, f, o, grey); break;
    case CNV_TO_GREY32:
      out.status = nolcnv_conv_buf_12to32(mode, w, h, f, reinterpret_cast<uint32_t*>(o), grey);
      break;
    case CNV_TO_PSEUDO24:
      out.status = nolcnv_conv_buf_12topseudo(CNV_PSEUDO_24 | mode, w, h, f, o, pseudo);
      break;
    case CNV_TO_PSEUDO32:
      out.status = nolcnv_conv_buf_12topseudo(CNV_PSEUDO_32 | mode, w, h, f, o, pseudo);
      break;
    case CNV_TO_COLOUR24:
    case CNV_TO_COLOUR32:
      out.status = nolcnv_conv_buf_12tocol(
          CNV_COLOR_MODE(c.code == CNV_TO_COLOUR24 ? CNV_COLOR_24 : CNV_COLOR_32,
                         model_colour_phase(pattern)),
          w, h, f, o, colour);
      break;
    default:
      out.status = nolcnv_conv_buf_12tocol_hq(
          CNV_COLOR_MODE(c.code == CNV_TO_HQ24 ? CNV_COLOR_24 : CNV_COLOR_32, pattern), w, h, f, o,
          colour);
      break;
  }
  return out;
}

// A packed frame whose last byte sits against a guard page, or `tail` bytes
// before it (one: a frame of 16-bit words at an odd address).
struct PackedFrame {
  std::vector<uint16_t> samples;
  GuardedBuffer bytes;
  cnv_frame frame;

  PackedFrame(const ModelFormat& f, int32_t w, int32_t h, int64_t stride, uint32_t seed,
              std::size_t tail = 0)
      : PackedFrame(f, random_frame(w, h, f.depth, seed), w, h, stride, seed, tail) {}

 private:
  PackedFrame(const ModelFormat& f, std::vector<uint16_t> s, int32_t w, int32_t h, int64_t stride,
              uint32_t seed, std::size_t tail)
      : PackedFrame(std::move(s), model_pack_seeded(f, s, w, h, stride, seed), f, w, h, stride,
                    tail) {}
  PackedFrame(std::vector<uint16_t>&& s, const std::vector<uint8_t>& packed, const ModelFormat& f,
              int32_t w, int32_t h, int64_t stride, std::size_t tail)
      : samples(std::move(s)), bytes(packed.size() + tail) {
    if (!packed.empty()) std::memcpy(bytes.data(), packed.data(), packed.size());
    frame = {bytes.data(), w, h, stride, f.code, 0};
  }
  static std::vector<uint8_t> model_pack_seeded(const ModelFormat& f,
                                                const std::vector<uint16_t>& s, int32_t w,
                                                int32_t h, int64_t stride, uint32_t seed) {
    std::mt19937 rng(seed);
    return model_pack(f, s, w, h, stride, rng);
  }
};

// A caller's image: stride 0 or above, canary everywhere, a canary tail
// after the last row, against a guard page.
struct CallerImage {
  static constexpr std::size_t kTail = 64;
  std::size_t stride, row_pixels, size;
  int32_t height;
  mutable GuardedBuffer buffer;

  CallerImage(const Conversion& c, int32_t w, int32_t h, int64_t caller_stride)
      : stride(caller_stride ? std::size_t(caller_stride) : own_stride(c, w)),
        row_pixels(c.pixel_bytes * std::size_t(w)),
        size(stride * std::size_t(h) + kTail),
        height(h),
        buffer(size) {
    std::memset(buffer.data(), kCanary, size);
  }
  cnv_image image(int64_t caller_stride) { return {buffer.data(), caller_stride}; }

  // Empty when the buffer holds `expected` as the caller asked for it; else
  // the first difference.
  std::string differs(const Image& expected, bool own) const {
    const uint8_t* b = buffer.data();
    const std::size_t exp_stride = expected.bytes.size() / std::size_t(height ? height : 1);
    for (std::size_t i = 0; i < size; ++i) {
      const std::size_t r = i / stride, x = i % stride;
      uint8_t want = kCanary;
      if (r < std::size_t(height) && (own || x < row_pixels))
        want = expected.bytes[r * exp_stride + x];
      if (b[i] != want) {
        std::ostringstream s;
        s << "byte " << i << " (row " << r << ", byte " << x << ") is " << int(b[i])
          << ", expected " << int(want);
        return s.str();
      }
    }
    return {};
  }
};

// Runs one case and compares; empty when alike.
std::string one_case(const ModelFormat& f, const Conversion& c, uint32_t orientation,
                     const PackedFrame& pf, const Records& rec, int64_t image_stride,
                     cnv_runner runner = nullptr, void* pool = nullptr) {
  const int32_t w = pf.frame.width, h = pf.frame.height;
  const Image want = sixteen_bit(c, orientation, f.pattern, pf.samples, w, h, rec.of(c));
  CallerImage out(c, w, h, image_stride);
  const cnv_image image = out.image(image_stride);
  const int status =
      nolcnv_convert_frame(c.code | orientation, &pf.frame, rec.of(c), &image, runner, pool);
  std::ostringstream where;
  where << f.genicam_or_v4l2_name << " " << w << "x" << h << " stride " << pf.frame.stride << " "
        << c.name << " orientation " << orientation << " image stride " << image_stride << ": ";
  if (status != want.status)
    return where.str() + "status " + std::to_string(status) + ", the 16-bit call's " +
           std::to_string(want.status);
  if (status != CNV_OK) {
    for (std::size_t i = 0; i < out.size; ++i)
      if (out.buffer.data()[i] != kCanary) return where.str() + "refused but wrote";
    return {};
  }
  const std::string d = out.differs(want, image_stride == 0);
  return d.empty() ? d : where.str() + d;
}

// Widths of a format: an odd and an even one, or for CSI-2 two that are
// whole groups, one an odd number of them.
std::vector<int32_t> widths_of(const ModelFormat& f) {
  if (f.packing == ModelPacking::kCsi2)
    return f.depth == 10 ? std::vector<int32_t>{36, 40} : std::vector<int32_t>{18, 20};
  return {19, 20};
}

// How much of a frame a task unpacks at a time: the defaults (rows whole,
// demosaic steps as large as the stack scratch holds), or pieces of a few
// pixels and steps of a few rows, so that small frames take many of each.
struct Steps {
  int32_t piece_pixels, step_rows;
};
constexpr Steps kSteps[] = {{0, 0}, {3, 2}, {16, 4}};

class StepCap {
 public:
  explicit StepCap(Steps s) { nolcnv::frame::set_steps_for_testing(s.piece_pixels, s.step_rows); }
  ~StepCap() { nolcnv::frame::set_steps_for_testing(0, 0); }
  StepCap(const StepCap&) = delete;
  StepCap& operator=(const StepCap&) = delete;
};

class EveryFormat : public ::testing::TestWithParam<std::tuple<nolcnv::Isa, ModelFormat>> {
 protected:
  void SetUp() override { NOLCNV_SKIP_UNLESS_CPU_HAS(isa()); }
  nolcnv::Isa isa() const { return std::get<0>(GetParam()); }
  const ModelFormat& format() const { return std::get<1>(GetParam()); }
};

std::string set_and_format(
    const ::testing::TestParamInfo<std::tuple<nolcnv::Isa, ModelFormat>>& p) {
  return std::string(isa_name(std::get<0>(p.param))) + "_" +
         std::get<1>(p.param).genicam_or_v4l2_name;
}

// The whole table for one format, in one set's forms.
TEST_P(EveryFormat, ConvertsAsTheSixteenBitCallOnItsSamples) {
  const ModelFormat& f = format();
  const Records rec(f.depth, f.code);
  const IsaCap cap(isa());
  // Rows an odd number of bytes apart, and an even one: 16-bit words read
  // in place or through scratch.
  for (const int32_t w : widths_of(f))
    for (const int64_t pad : {int64_t{-1}, int64_t{3}, int64_t{64}}) {
      const int32_t h = 10;
      const int64_t stride = pad < 0 ? 0 : int64_t(model_row_bytes(f, w)) + pad;
      const PackedFrame pf(f, w, h, stride, f.code ^ uint32_t(w * 977 + pad));
      for (const Steps steps : kSteps) {
        const StepCap cap_steps(steps);
        for (const Conversion& c : kConversions)
          for (const uint32_t o : kOrientations) {
            if (c.colour && o != CNV_NORMAL) continue;
            for (const int64_t image_stride :
                 {int64_t{0}, int64_t(c.pixel_bytes * std::size_t(w) + 5)})
              ASSERT_EQ(one_case(f, c, o, pf, rec, image_stride), "")
                  << "pieces of " << steps.piece_pixels << ", steps of " << steps.step_rows;
          }
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat,
                         ::testing::Combine(::testing::ValuesIn(all_isas()),
                                            ::testing::ValuesIn(model_formats())),
                         set_and_format);

// The parallel split on the pool gives the calling thread's bytes, with
// frames of several bands, in small steps and in the defaults.
TEST(FrameEntry, ThePoolGivesTheCallingThreadsImage) {
  nolcnv_threads* pool = nolcnv_threads_create(4);
  ASSERT_NE(pool, nullptr);
  for (const ModelFormat& f : model_formats()) {
    const Records rec(f.depth, f.code + 1);
    const int32_t w = f.packing == ModelPacking::kCsi2 ? 640 : 642, h = 410;
    for (const int64_t stride : {int64_t{0}, int64_t(model_row_bytes(f, w)) + 64}) {
      const PackedFrame pf(f, w, h, stride, f.code * 3 + uint32_t(stride));
      for (const Steps steps : {kSteps[0], kSteps[1]})
        for (const uint32_t code : {CNV_TO_GREY8 | CNV_FLIP, CNV_TO_PSEUDO32 | CNV_MIRROR,
                                    CNV_TO_COLOUR24, CNV_TO_COLOUR32, CNV_TO_HQ24}) {
          const Conversion* c = nullptr;
          for (const Conversion& k : kConversions)
            if (k.code == (code & ~0xFFu)) c = &k;
          if (c->colour && !f.bayer()) continue;
          const StepCap cap_steps(steps);
          ASSERT_EQ(one_case(f, *c, code & 0xFF, pf, rec, 0, nolcnv_threads_run, pool), "")
              << "pieces of " << steps.piece_pixels;
          ASSERT_EQ(one_case(f, *c, code & 0xFF, pf, rec, int64_t(c->pixel_bytes) * w + 3,
                             nolcnv_threads_run, pool),
                    "")
              << "pieces of " << steps.piece_pixels;
        }
    }
  }
  nolcnv_threads_destroy(pool);
}

const ModelFormat& format_named(const char* name) {
  for (const ModelFormat& m : model_formats())
    if (std::string(m.genicam_or_v4l2_name) == name) return m;
  std::abort();
}

// Calls that stream their image (every call counts as large here) still
// give the 16-bit call's bytes and write nothing else, tight or padded, the
// image's rows whole cache lines apart or not.
TEST(FrameEntry, StreamedImagesAreTheSixteenBitCallsImages) {
  const StreamEverything streaming;
  for (const char* name : {"Mono12p", "BayerRG12p", "BayerGB16", "Mono16", "SGRBG12P"}) {
    const ModelFormat* f = nullptr;
    for (const ModelFormat& m : model_formats())
      if (std::string(m.genicam_or_v4l2_name) == name) f = &m;
    ASSERT_NE(f, nullptr);
    const Records rec(f->depth, 5);
    for (const int64_t stride : {int64_t{0}, int64_t(model_row_bytes(*f, 96)) + 64}) {
      const PackedFrame pf(*f, 96, 12, stride, 17);
      for (const Conversion& c : kConversions)
        for (const uint32_t o : kOrientations) {
          if (c.colour && o != CNV_NORMAL) continue;
          for (const int64_t pad : {0, 16, 64})
            ASSERT_EQ(one_case(*f, c, o, pf, rec, pad ? int64_t(c.pixel_bytes) * 96 + pad : 0), "");
        }
    }
  }
}

// 16-bit words at an odd address cannot be read in place: the frame entry
// reads them through scratch, tight or padded, alike.
TEST(FrameEntry, WordsAtAnOddAddressGiveTheSixteenBitCallsImage) {
  for (const char* name : {"BayerGR16", "Mono16"}) {
    const ModelFormat& f = format_named(name);
    const Records rec(f.depth, 2);
    for (const int64_t stride : {int64_t{0}, int64_t(model_row_bytes(f, 20)) + 64}) {
      const PackedFrame pf(f, 20, 10, stride, 23, 1);
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(pf.frame.data) % 2, 1u);
      for (const Conversion& c : kConversions) {
        if (c.colour && !f.bayer()) continue;
        for (const int64_t image_stride : {int64_t{0}, int64_t(c.pixel_bytes) * 20 + 5})
          ASSERT_EQ(one_case(f, c, 0, pf, rec, image_stride), "");
      }
    }
  }
}

// Grey and pseudo-colour rows of many whole blocks, the last ending at the
// frame's last byte (against the guard page), and with a few pixels after
// them, in every mono format: small calls, and calls large enough to stream
// and to take a colour table (and, with 16-bit records, too wide for one);
// in each set's forms.
TEST(FrameEntry, LongRowsOfEveryMonoFormat) {
  for (const nolcnv::Isa isa : supported_isas())
    for (const bool large : {false, true}) {
      const IsaCap cap(isa);
      std::optional<StreamEverything> streaming;
      std::optional<ColourTableEverywhere> colour_table;
      if (large) {
        streaming.emplace();
        colour_table.emplace();
      }
      for (const ModelFormat& f : model_formats()) {
        if (f.bayer()) continue;
        for (const int depth : {f.depth, 16})
          for (const int32_t w : {64, 84})
            for (const int64_t pad : {int64_t{-1}, int64_t{7}}) {
              const int64_t stride = pad < 0 ? 0 : int64_t(model_row_bytes(f, w)) + pad;
              const Records rec(depth, f.code + 7);
              const PackedFrame pf(f, w, 5, stride, f.code ^ uint32_t(w + pad));
              for (const Conversion& c : kConversions)
                for (const uint32_t o : kOrientations) {
                  if (c.colour) continue;
                  ASSERT_EQ(one_case(f, c, o, pf, rec, 0), "")
                      << isa_name(isa) << (large ? ", large" : ", small");
                  ASSERT_EQ(one_case(f, c, o, pf, rec, int64_t(c.pixel_bytes) * w + 16), "")
                      << isa_name(isa) << (large ? ", large" : ", small");
                }
            }
      }
    }
}

// The grey and pseudo-colour conversions of any frame allocate nothing;
// the demosaics of frames wider than a task's stack scratch take their
// window from the heap, and a heap that fails gives CNV_ERR_NOMEM.
TEST(FrameEntry, WideFramesUseTheHeapOnlyForTheDemosaicsAndReportItsFailure) {
  const ModelFormat& f = format_named("BayerRG12p");
  const Records rec(f.depth, 9);
  const int32_t w = 40000, h = 6;
  const PackedFrame pf(f, w, h, 0, 3);
  for (const Conversion& c : kConversions) {
    {
      const HeapHarness heap;
      ASSERT_EQ(one_case(f, c, 0, pf, rec, 0), "");
      EXPECT_EQ(heap.allocations() > 0, c.colour) << c.name;
      EXPECT_EQ(heap.live(), 0u);
    }
    if (!c.colour) continue;
    const HeapHarness failing(1);
    CallerImage out(c, w, h, 0);
    const cnv_image image = out.image(0);
    EXPECT_EQ(nolcnv_convert_frame(c.code, &pf.frame, rec.of(c), &image, nullptr, nullptr),
              CNV_ERR_NOMEM);
    EXPECT_EQ(failing.live(), 0u);
  }
}

// ---- Refusals ---------------------------------------------------------------

struct Refusal {
  const char* what;
  uint32_t conversion;
  const char* format;
  int32_t width, height;
  int64_t stride;        // -1: one byte short of a packed row
  int64_t image_stride;  // -1: one byte short of a row's pixels
  uint32_t reserved;
  int record_bits;  // 0: the format's depth
};

constexpr int64_t kShort = -1000;

const Refusal kRefusals[] = {
    {"unknown conversion", 0xA00, "Mono12p", 8, 4, 0, 0, 0, 0},
    {"no conversion", 0, "Mono12p", 8, 4, 0, 0, 0, 0},
    {"bits above the conversion", CNV_TO_GREY8 | 0x10000, "Mono12p", 8, 4, 0, 0, 0, 0},
    {"a grey mode bit that is no orientation", CNV_TO_GREY8 | 0x02, "Mono12p", 8, 4, 0, 0, 0, 0},
    {"colour with a flip", CNV_TO_COLOUR24 | CNV_FLIP, "BayerRG12p", 8, 4, 0, 0, 0, 0},
    {"colour with a mirror", CNV_TO_HQ24 | CNV_MIRROR, "BayerRG12p", 8, 4, 0, 0, 0, 0},
    {"colour of a mono format", CNV_TO_COLOUR32, "Mono12p", 8, 4, 0, 0, 0, 0},
    {"gradient-corrected colour of a mono format", CNV_TO_HQ24, "Mono16", 8, 4, 0, 0, 0, 0},
    {"a negative stride", CNV_TO_GREY8, "Mono12p", 8, 4, -16, 0, 0, 0},
    {"a stride short of a packed row", CNV_TO_GREY8, "Mono12p", 9, 4, kShort, 0, 0, 0},
    {"a stride short of an odd Packed row", CNV_TO_GREY8, "Mono12Packed", 9, 4, kShort, 0, 0, 0},
    {"a negative image stride", CNV_TO_GREY24, "Mono8", 8, 4, 0, -24, 0, 0},
    {"an image stride short of a row", CNV_TO_GREY24, "Mono8", 8, 4, 0, kShort, 0, 0},
    {"an image stride short of a colour row", CNV_TO_HQ32, "BayerBG8", 8, 4, 0, kShort, 0, 0},
    {"a nonzero reserved field", CNV_TO_GREY8, "Mono8", 8, 4, 0, 0, 1, 0},
    {"a narrow record of fewer bits", CNV_TO_GREY8, "Mono12p", 8, 4, 0, 0, 0, 10},
    {"a narrow colour record of fewer bits", CNV_TO_COLOUR24, "BayerGR16", 8, 4, 0, 0, 0, 12},
    {"a narrow pseudo-colour record of fewer bits", CNV_TO_PSEUDO24, "Mono14", 8, 4, 0, 0, 0, 12},
    {"a size the 16-bit call refuses", CNV_TO_COLOUR24, "BayerRG12", 2, 4, 0, 0, 0, 0},
    {"an odd width for colour", CNV_TO_COLOUR32, "BayerRG12Packed", 9, 4, 0, 0, 0, 0},
    {"an odd height for the demosaic", CNV_TO_HQ24, "BayerRG10p", 8, 5, 0, 0, 0, 0},
    {"no rows for the demosaic", CNV_TO_HQ24, "BayerRG10p", 8, 0, 0, 0, 0, 0},
    {"a RAW10 width of part of a group", CNV_TO_GREY8, "Y10P", 10, 4, 0, 0, 0, 0},
    {"a RAW12 width of part of a group", CNV_TO_GREY8, "SRGGB12P", 9, 4, 0, 0, 0, 0},
    {"a negative width", CNV_TO_GREY8, "Mono8", -8, 4, 0, 0, 0, 0},
    {"a negative height", CNV_TO_GREY8, "Mono8", 8, -4, 0, 0, 0, 0},
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.what; }

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, WithNothingWritten) {
  const Refusal& r = GetParam();
  const ModelFormat& f = format_named(r.format);
  const int bits = r.record_bits ? r.record_bits : (f.depth > 12 ? 16 : f.depth);
  const int32_t flags = r.record_bits == 0 && f.depth > 12 ? CNV_FLAG_WIDE_INDEX : 0;
  BwOwner grey(create_bwlut(bits, 0, 255, flags));
  PseudoOwner pseudo(create_pseudolut(bits, 0, 255, flags));
  ColorOwner colour(create_colorlut(bits, 0, 255, flags));
  const void* lut = (r.conversion & 0xFF00) >= CNV_TO_COLOUR24 ? static_cast<const void*>(colour.p)
                    : (r.conversion & 0xFF00) >= CNV_TO_PSEUDO24
                        ? static_cast<const void*>(pseudo.p)
                        : grey.p;
  const int32_t w = r.width > 0 ? r.width : 8;
  int64_t stride = r.stride;
  if (stride == kShort) stride = int64_t(model_row_bytes(f, w)) - 1;
  std::vector<uint8_t> bytes(4096, 0x3C);
  std::vector<uint8_t> image(8192, kCanary);
  std::size_t pixel_bytes = 4;
  for (const Conversion& c : kConversions)
    if (c.code == (r.conversion & 0xFF00)) pixel_bytes = c.pixel_bytes;
  int64_t image_stride = r.image_stride;
  if (image_stride == kShort) image_stride = int64_t(pixel_bytes) * w - 1;
  const cnv_frame frame{bytes.data(), r.width, r.height, stride, f.code, r.reserved};
  const cnv_image out{image.data(), image_stride};
  EXPECT_EQ(nolcnv_convert_frame(r.conversion, &frame, lut, &out, nullptr, nullptr), CNV_ERR_ARG);
  for (uint8_t b : image) ASSERT_EQ(b, kCanary);
}

INSTANTIATE_TEST_SUITE_P(Cases, Refused, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& param) {
                           std::string n;
                           for (const char* p = param.param.what; *p; ++p)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

TEST(FrameEntry, RefusesUnknownFormats) {
  BwOwner grey(create_bwlut(16, 0, 255, CNV_FLAG_WIDE_INDEX));
  std::vector<uint8_t> bytes(256), image(256, kCanary);
  const cnv_image out{image.data(), 0};
  // Mono8s and RGB8 are PFNC formats this library does not read.
  for (const uint32_t code : {0u, 1u, 0x01080002u, 0x02180014u, 0xFFFFFFFFu}) {
    const cnv_frame frame{bytes.data(), 4, 4, 0, code, 0};
    EXPECT_EQ(nolcnv_convert_frame(CNV_TO_GREY8, &frame, grey.p, &out, nullptr, nullptr),
              CNV_ERR_ARG);
    uint64_t n = 7;
    EXPECT_EQ(nolcnv_frame_bytes(&frame, &n), CNV_ERR_ARG);
    EXPECT_EQ(n, 7u);
  }
  for (uint8_t b : image) ASSERT_EQ(b, kCanary);
}

// Sizes are computed in 64 bits: frames and images no pointer can span are
// refused before anything is read.
TEST(FrameEntry, RefusesFramesAndImagesBeyondAPointer) {
  BwOwner grey(create_bwlut(16, 0, 255, CNV_FLAG_WIDE_INDEX));
  uint8_t byte = 0;
  uint8_t image = kCanary;
  const int32_t big = std::numeric_limits<int32_t>::max();
  const cnv_image own{&image, 0};
  const cnv_frame tall{&byte, 1, big, std::numeric_limits<int64_t>::max() / 2, CNV_PF_MONO16, 0};
  EXPECT_EQ(nolcnv_convert_frame(CNV_TO_GREY8, &tall, grey.p, &own, nullptr, nullptr), CNV_ERR_ARG);
  uint64_t n = 0;
  EXPECT_EQ(nolcnv_frame_bytes(&tall, &n), CNV_ERR_ARG);
  // The frame fits (4.6e18 bytes), its 32-bit image (four times that) does
  // not.
  const cnv_frame wide{&byte, big, big, 0, CNV_PF_MONO8, 0};
  EXPECT_EQ(nolcnv_frame_bytes(&wide, &n), CNV_OK);
  EXPECT_EQ(n, uint64_t(big) * uint64_t(big));
  EXPECT_EQ(nolcnv_convert_frame(CNV_TO_GREY32, &wide, grey.p, &own, nullptr, nullptr),
            CNV_ERR_ARG);
  const cnv_image strided{&image, std::numeric_limits<int64_t>::max() / 4};
  const cnv_frame two{&byte, 1, 8, 0, CNV_PF_MONO8, 0};
  EXPECT_EQ(nolcnv_convert_frame(CNV_TO_GREY8, &two, grey.p, &strided, nullptr, nullptr),
            CNV_ERR_ARG);
  EXPECT_EQ(image, kCanary);
}

// A frame without samples converts as the 16-bit call of that size: grey
// writes nothing, the demosaics refuse.
TEST(FrameEntry, EmptyFramesAreTheSixteenBitCallsOwn) {
  const Records rec(12, 1);
  const ModelFormat& f = format_named("BayerRG12p");
  uint8_t image = kCanary;
  const cnv_image out{&image, 0};
  for (const auto& [w, h] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{0, 0}})
    for (const Conversion& c : kConversions) {
      const cnv_frame frame{&image, w, h, 0, f.code, 0};
      const Image want = sixteen_bit(c, 0, f.pattern, {}, w, h, rec.of(c));
      EXPECT_EQ(nolcnv_convert_frame(c.code, &frame, rec.of(c), &out, nullptr, nullptr),
                want.status)
          << c.name << " " << w << "x" << h;
      EXPECT_EQ(image, kCanary);
    }
}

// ---- Frame sizes and names -----------------------------------------------------

TEST(FrameEntry, FrameBytesAreWhatThePackedFrameOccupies) {
  std::mt19937 rng(4);
  for (const ModelFormat& f : model_formats())
    for (const int32_t w : {4, 12, 20, 36, 5, 7})
      for (const int32_t h : {1, 3})
        for (const int64_t pad : {int64_t{-1}, int64_t{0}, int64_t{9}}) {
          if (!model_width_ok(f, w)) continue;
          const int64_t stride = pad < 0 ? 0 : int64_t(model_row_bytes(f, w)) + pad;
          const std::vector<uint16_t> s = random_frame(w, h, f.depth, 1);
          const cnv_frame frame{nullptr, w, h, stride, f.code, 0};
          uint64_t n = 0;
          ASSERT_EQ(nolcnv_frame_bytes(&frame, &n), CNV_OK);
          EXPECT_EQ(n, model_pack(f, s, w, h, stride, rng).size())
              << f.genicam_or_v4l2_name << " " << w << "x" << h << " stride " << stride;
        }
}

TEST(PixelFormatNames, RoundTripEveryGenicamAndV4l2Name) {
  for (const ModelFormat& f : model_formats()) {
    const char* name = nolcnv_pixel_format_name(f.code);
    ASSERT_NE(name, nullptr) << f.genicam_or_v4l2_name;
    EXPECT_STREQ(name, f.genicam_or_v4l2_name);
    EXPECT_EQ(nolcnv_pixel_format_from_name(f.genicam_or_v4l2_name), f.code);
    std::string lower = f.genicam_or_v4l2_name, upper = lower;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(nolcnv_pixel_format_from_name(lower.c_str()), f.code) << lower;
    EXPECT_EQ(nolcnv_pixel_format_from_name(upper.c_str()), f.code) << upper;
    int32_t bits = 0, pattern = 99;
    EXPECT_EQ(nolcnv_pixel_format_info(f.code, &bits, &pattern), CNV_OK);
    EXPECT_EQ(bits, f.depth);
    EXPECT_EQ(pattern, f.pattern);
  }
  EXPECT_EQ(model_formats().size(), 51u);
}

TEST(PixelFormatNames, UnknownNamesAndCodes) {
  for (const char* name : {"", "Mono", "Mono12pp", "Mono12 ", "BayerRG12P_", "RGB8", "GREY", "Y16"})
    EXPECT_EQ(nolcnv_pixel_format_from_name(name), 0u) << name;
  EXPECT_EQ(nolcnv_pixel_format_from_name(nullptr), 0u);
  EXPECT_EQ(nolcnv_pixel_format_name(0), nullptr);
  EXPECT_EQ(nolcnv_pixel_format_name(0x02180014u), nullptr);
  int32_t bits = 7;
  EXPECT_EQ(nolcnv_pixel_format_info(0, &bits, nullptr), CNV_ERR_ARG);
  EXPECT_EQ(bits, 7);
  EXPECT_EQ(nolcnv_pixel_format_info(CNV_PF_MONO12P, nullptr, nullptr), CNV_OK);
}

// ---- White balance --------------------------------------------------------------

struct Gains {
  int status;
  int16_t red = kUnset, green = kUnset, blue = kUnset;
  static constexpr int16_t kUnset = 0x5A5A;
  bool operator==(const Gains&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Gains& g) {
  return os << "{" << std::hex << g.status << std::dec << " " << g.red << " " << g.green << " "
            << g.blue << "}";
}

// The smooth scene re-filtered to the format's pattern and depth.
std::vector<uint16_t> scene_of(const ModelFormat& f, int32_t w, int32_t h) {
  return balanced_scene_as(f.pattern, f.depth, w, h);
}

// How a frame's rows lie in memory: back to back, or `pad` bytes apart
// after each row's samples, at an address `tail` bytes before the guard
// page's (one: 16-bit words at an odd address). The last row's samples end
// at the guard page, or the tail's byte before it.
struct WbLayout {
  const char* what;
  int64_t pad;  // -1: tight
  std::size_t tail;
};

constexpr WbLayout kWbLayouts[] = {
    {"tight", -1, 0},          {"odd stride", 5, 0},
    {"padded", 64, 0},         {"odd address", -1, 1},
    {"padded at an odd address", 64, 1},
};

// The factors of every Bayer format in one set's forms, at each layout, on
// the calling thread and on the pool, against the plain 16-bit call on the
// format's samples. Padded 16-bit words are read in place at their stride,
// the others are unpacked.
using FrameWhiteBalanceForms = PerSet;

TEST_P(FrameWhiteBalanceForms, EveryBayerFormatGivesTheSixteenBitCallsFactors) {
  nolcnv_threads* pool = nolcnv_threads_create(3);
  ASSERT_NE(pool, nullptr);
  std::mt19937 rng(8);
  for (const ModelFormat& f : model_formats()) {
    if (!f.bayer()) continue;
    ColorOwner rec(create_colorlut(f.depth, 0, 255, 0));
    // Cells per row pair a whole number of each set's lanes, and not.
    for (const auto& [w, h] : {std::pair{64, 48}, std::pair{84, 62}, std::pair{520, 300}}) {
      const std::vector<uint16_t> s = scene_of(f, w, h);
      for (const WbLayout& layout : kWbLayouts) {
        const int64_t stride = layout.pad < 0 ? 0 : int64_t(model_row_bytes(f, w)) + layout.pad;
        const std::vector<uint8_t> packed = model_pack(f, s, w, h, stride, rng);
        GuardedBuffer bytes(packed.size() + layout.tail);
        std::memcpy(bytes.data(), packed.data(), packed.size());
        const cnv_frame frame{bytes.data(), w, h, stride, f.code, 0};
        const uint32_t mode = CNV_COLOR_MODE(0, model_balance_phase(f.pattern));
        for (const auto& [low, high, offset] :
             {std::tuple{5, 95, 0}, std::tuple{20, 80, 16}, std::tuple{0, 100, -7}}) {
          Gains want{}, got{}, par{};
          {
            const IsaCap plain(nolcnv::Isa::kScalar);
            want.status = nolcnv_whitebalance(mode, w, h, s.data(), rec.p, low, high, offset,
                                              &want.red, &want.green, &want.blue);
          }
          const IsaCap cap(GetParam());
          got.status = nolcnv_whitebalance_frame(&frame, rec.p, low, high, offset, &got.red,
                                                 &got.green, &got.blue, nullptr, nullptr);
          par.status = nolcnv_whitebalance_frame(&frame, rec.p, low, high, offset, &par.red,
                                                 &par.green, &par.blue, nolcnv_threads_run, pool);
          ASSERT_EQ(got, want) << f.genicam_or_v4l2_name << " " << w << "x" << h << " "
                               << layout.what << " stride " << stride;
          ASSERT_EQ(par, want) << f.genicam_or_v4l2_name << " " << w << "x" << h << " "
                               << layout.what << " on the pool";
        }
      }
    }
  }
  nolcnv_threads_destroy(pool);
}

INSTANTIATE_TEST_SUITE_P(Sets, FrameWhiteBalanceForms, ::testing::ValuesIn(all_isas()), set_name);

// 16-bit words at an even stride and address are read where they lie; an
// odd stride or address, or bits to mask, takes an unpacked copy.
TEST(FrameWhiteBalance, PaddedWordsAreReadInPlace) {
  struct Case {
    const char* format;
    WbLayout layout;
    bool copies;
  } cases[] = {
      {"BayerRG16", kWbLayouts[0], false}, {"BayerRG16", kWbLayouts[2], false},
      {"BayerRG16", kWbLayouts[1], true},  {"BayerRG16", kWbLayouts[3], true},
      {"BayerRG16", kWbLayouts[4], true},  {"BayerRG12", kWbLayouts[2], true},
  };
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    const ModelFormat& f = format_named(c.format);
    ColorOwner rec(create_colorlut(f.depth, 0, 255, 0));
    const int32_t w = 256, h = 96;
    const int64_t stride = c.layout.pad < 0 ? 0 : int64_t(model_row_bytes(f, w)) + c.layout.pad;
    const std::vector<uint8_t> packed = model_pack(f, scene_of(f, w, h), w, h, stride, rng);
    GuardedBuffer bytes(packed.size() + c.layout.tail);
    std::memcpy(bytes.data(), packed.data(), packed.size());
    const cnv_frame frame{bytes.data(), w, h, stride, f.code, 0};
    const HeapHarness heap;
    Gains g{};
    EXPECT_EQ(nolcnv_whitebalance_frame(&frame, rec.p, 5, 95, 0, &g.red, &g.green, &g.blue,
                                        nullptr, nullptr),
              CNV_OK)
        << c.format << " " << c.layout.what;
    EXPECT_EQ(heap.allocations() > 0, c.copies) << c.format << " " << c.layout.what;
    EXPECT_EQ(heap.live(), 0u);
  }
}

TEST(FrameWhiteBalance, RefusalsLeaveTheResults) {
  ColorOwner rec12(create_colorlut(12, 0, 255, 0));
  ColorOwner rec10(create_colorlut(10, 0, 255, 0));
  std::vector<uint8_t> bytes(64 * 48 * 2, 0x40);
  struct Case {
    const char* what;
    cnv_frame frame;
    const cnv_colorlut* lut;
    int status;
  } cases[] = {
      {"mono", {bytes.data(), 64, 48, 0, CNV_PF_MONO12, 0}, rec12.p, CNV_ERR_ARG},
      {"narrow record", {bytes.data(), 64, 48, 0, CNV_PF_BAYERRG12, 0}, rec10.p, CNV_ERR_ARG},
      {"reserved", {bytes.data(), 64, 48, 0, CNV_PF_BAYERRG12, 2}, rec12.p, CNV_ERR_ARG},
      {"short stride", {bytes.data(), 64, 48, 95, CNV_PF_BAYERRG12P, 0}, rec12.p, CNV_ERR_ARG},
      {"one row", {bytes.data(), 64, 1, 0, CNV_PF_BAYERRG12P, 0}, rec12.p, CNV_ERR_ARG},
      {"too few rows", {bytes.data(), 64, 31, 0, CNV_PF_BAYERRG12P, 0}, rec12.p, CNV_ERR_WB},
      {"flat frame", {bytes.data(), 64, 48, 0, CNV_PF_BAYERRG12P, 0}, rec12.p, CNV_ERR_WB},
  };
  for (const Case& c : cases) {
    Gains g{};
    EXPECT_EQ(nolcnv_whitebalance_frame(&c.frame, c.lut, 5, 95, 0, &g.red, &g.green, &g.blue,
                                        nullptr, nullptr),
              c.status)
        << c.what;
    EXPECT_EQ(g.red, Gains::kUnset) << c.what;
    EXPECT_EQ(g.green, Gains::kUnset) << c.what;
    EXPECT_EQ(g.blue, Gains::kUnset) << c.what;
  }
  // The unpacked frame's allocation failing.
  const ModelFormat& f = format_named("BayerGB12Packed");
  const std::vector<uint16_t> s = scene_of(f, 64, 48);
  std::mt19937 rng(2);
  const std::vector<uint8_t> packed = model_pack(f, s, 64, 48, 0, rng);
  const cnv_frame frame{packed.data(), 64, 48, 0, f.code, 0};
  const HeapHarness failing(1);
  Gains g{};
  EXPECT_EQ(nolcnv_whitebalance_frame(&frame, rec12.p, 5, 95, 0, &g.red, &g.green, &g.blue, nullptr,
                                      nullptr),
            CNV_ERR_NOMEM);
  EXPECT_EQ(g.red, Gains::kUnset);
  EXPECT_EQ(failing.live(), 0u);
}

// Runners that break their contract: a band skipped, an index beyond the
// bands, a failure after running them all. Each gives CNV_ERR_RUNNER, and
// nothing outside the image is written.
enum class Breach { kSkipLast, kStrayIndex, kFailAfterAll };

struct BadRunner {
  Breach breach;
};

int bad_runner(void* opaque, uint32_t count, void (*task)(void*, uint32_t), void* task_opaque) {
  const Breach b = static_cast<BadRunner*>(opaque)->breach;
  for (uint32_t i = 0; i < count; ++i)
    if (b != Breach::kSkipLast || i + 1 < count) task(task_opaque, i);
  if (b == Breach::kStrayIndex) task(task_opaque, count + 7);
  return b == Breach::kFailAfterAll ? 1 : 0;
}

TEST(FrameEntry, ARunnerThatBreaksItsContractGivesCnvErrRunner) {
  const ModelFormat& f = format_named("BayerGR12p");
  const Records rec(f.depth, 4);
  const int32_t w = 640, h = 410;
  const PackedFrame pf(f, w, h, 0, 6);
  for (const Breach b : {Breach::kSkipLast, Breach::kStrayIndex, Breach::kFailAfterAll}) {
    BadRunner runner{b};
    for (const uint32_t code : {CNV_TO_GREY8, CNV_TO_PSEUDO24, CNV_TO_COLOUR24, CNV_TO_HQ32}) {
      const Conversion* c = nullptr;
      for (const Conversion& k : kConversions)
        if (k.code == code) c = &k;
      CallerImage out(*c, w, h, 0);
      const cnv_image image = out.image(0);
      EXPECT_EQ(nolcnv_convert_frame(code, &pf.frame, rec.of(*c), &image, bad_runner, &runner),
                CNV_ERR_RUNNER)
          << c->name << " breach " << int(b);
      const uint8_t* tail = out.buffer.data() + out.stride * std::size_t(h);
      for (std::size_t i = 0; i < CallerImage::kTail; ++i) ASSERT_EQ(tail[i], kCanary);
    }
    int16_t red = 7, green = 7, blue = 7;
    const std::vector<uint16_t> s = scene_of(f, w, h);
    std::mt19937 rng(1);
    const std::vector<uint8_t> packed = model_pack(f, s, w, h, 0, rng);
    const cnv_frame frame{packed.data(), w, h, 0, f.code, 0};
    EXPECT_EQ(nolcnv_whitebalance_frame(&frame, rec.colour.p, 5, 95, 0, &red, &green, &blue,
                                        bad_runner, &runner),
              CNV_ERR_RUNNER);
    EXPECT_EQ(red, 7);
  }
}

}  // namespace
