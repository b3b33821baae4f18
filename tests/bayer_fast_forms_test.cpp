// Every fast form of the Bayer kernels and of the colour entry point against
// the plain form, byte for byte, with the frame and the output against
// guard pages; each test once per set, skipped where the CPU lacks it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "bayer/bayer_forms.h"
#include "bayer/hq_forms.h"
#include "core/streaming.h"
#include "kernel_harness/compare.h"
#include "kernel_harness/frames.h"
#include "kernel_harness/large_calls.h"
#include "nolcnv.h"
#include "support/isa_skip.h"

namespace {

using namespace nolcnv_test;
using Edge = GuardedBuffer::Edge;
using nolcnv::Isa;

struct Size {
  int32_t width, height;
};

void PrintTo(const Size& s, std::ostream* os) { *os << s.width << "x" << s.height; }

// Every function of the colour families that fits the size (`entries`: the
// entry point in every phase, else the exported kernels), on 12-bit narrow
// and 16-bit wide tables, with frame and image against a guard page after
// them and before them.
void expect_forms_agree(Isa isa, const Size& s, bool entries) {
  for (const int bits : {12, 16}) {
    Input in = make_input(Kind::kColour, {s.width, s.height, bits, bits > 12,
                                          31u * uint32_t(s.width) + 7u * uint32_t(s.height)});
    ASSERT_TRUE(in.ok());
    for (const Family* f : families_of(Kind::kColour))
      for (const Route& r : f->routes)
        if (r.entry == entries && r.fits(s.width, s.height))
          for (const Edge edge : {Edge::After, Edge::Before}) {
            Placement where;
            where.frame_edge = where.out_edge = edge;
            ASSERT_EQ(compare_form(isa, *f, r, in, where), "") << bits << "-bit";
          }
  }
}

// Every even width with a few heights, every even height with a few widths.
std::vector<Size> small_sizes() {
  std::vector<Size> out;
  for (int32_t w = 2; w <= 40; w += 2)
    for (int32_t h : {2, 4, 6, 10, 40}) out.push_back({w, h});
  for (int32_t h = 8; h <= 38; h += 2)
    if (h != 10)
      for (int32_t w : {4, 18, 34}) out.push_back({w, h});
  return out;
}

class FastForms : public ::testing::TestWithParam<std::tuple<Isa, Size>> {
 protected:
  void SetUp() override { NOLCNV_SKIP_UNLESS_CPU_HAS(isa()); }
  Isa isa() const { return std::get<0>(GetParam()); }
  const Size& size() const { return std::get<1>(GetParam()); }
};

TEST_P(FastForms, KernelsMatchThePlainForm) { expect_forms_agree(isa(), size(), false); }

TEST_P(FastForms, EntryPointsMatchThePlainFormInEveryPhase) {
  expect_forms_agree(isa(), size(), true);
}

std::string set_and_size(const ::testing::TestParamInfo<std::tuple<Isa, Size>>& p) {
  const Size& s = std::get<1>(p.param);
  return std::string(isa_name(std::get<0>(p.param))) + "_" + std::to_string(s.width) + "x" +
         std::to_string(s.height);
}

INSTANTIATE_TEST_SUITE_P(Small, FastForms,
                         ::testing::Combine(::testing::ValuesIn(fast_isas()),
                                            ::testing::ValuesIn(small_sizes())),
                         set_and_size);

// Rows longer than one run of the index row, and sizes of no special shape;
// 154 ends a row with a run that is not a whole number of vector steps.
INSTANTIATE_TEST_SUITE_P(Large, FastForms,
                         ::testing::Combine(::testing::ValuesIn(fast_isas()),
                                            ::testing::Values(Size{2048, 16}, Size{642, 482},
                                                              Size{514, 6}, Size{1030, 4},
                                                              Size{770, 8}, Size{154, 6})),
                         set_and_size);

using FastFormsOfSet = PerSet;
INSTANTIATE_TEST_SUITE_P(Sets, FastFormsOfSet, ::testing::ValuesIn(fast_isas()), set_name);

// Extreme samples: the largest index sums and the green mean of two odd
// 16-bit samples, where a rounding mean would differ.
TEST_P(FastFormsOfSet, ExtremeSamplesMatchThePlainForm) {
  Input in = make_input(Kind::kColour, {68, 8, 16, true, 1});
  ASSERT_TRUE(in.ok());
  for (uint16_t a : {uint16_t{0xFFFF}, uint16_t{0xFFFE}, uint16_t{1}})
    for (uint16_t b : {uint16_t{0xFFFF}, uint16_t{0}, uint16_t{0x8001}}) {
      for (std::size_t i = 0; i < in.frame.size(); ++i) in.frame[i] = (i / 3) % 2 ? a : b;
      for (const char* name :
           {"bayer24", "bayer32", "block32", "colour24/phase0", "colour32/phase0"}) {
        const Family& f = *find_family(name);
        EXPECT_EQ(compare_form(GetParam(), f, f.routes[0], in), "") << a << "/" << b;
      }
    }
}

// Large calls stream the block image where its rows are whole cache lines
// (widths a multiple of 16). Every call counts as large here, and the output
// starts at each 8-byte offset from a line, so that the cells before the
// first whole line and after the last one vary; nothing around the image
// may change.
TEST_P(FastFormsOfSet, StreamedBlockImagesMatchThePlainForm) {
  constexpr std::size_t kLine = 64;
  const StreamEverything streaming;
  Input in = make_input(Kind::kColour, {1, 1, 12, false, 1});
  ASSERT_TRUE(in.ok());
  for (int32_t w : {32, 48, 144, 160, 2064})
    for (int32_t h : {2, 6}) {
      new_frame(in, w, h, 5u * uint32_t(w) + uint32_t(h));
      // The image's rows are whole lines, so the buffer, which the guard
      // page ends, starts on one.
      for (std::size_t offset = 0; offset < kLine; offset += 8)
        for (int phase = 0; phase <= 3; ++phase) {
          const Family& f = *find_family("colour32/phase" + std::to_string(phase));
          Placement where;
          where.out_head = offset;
          where.out_tail = kLine - offset;
          EXPECT_EQ(compare_form(GetParam(), f, f.routes[0], in, where), "") << "offset " << offset;
        }
    }
}

// Large calls of the interpolated and the gradient-corrected demosaics
// stream the groups of their pixel writer that start on a 16-byte boundary
// and store the rest. Every call counts as large here; the image starts at
// each of a few offsets from a boundary and its rows at varying ones (widths
// whose rows are not whole vectors), and nothing around it may change.
TEST_P(FastFormsOfSet, StreamedInterpolatedImagesMatchThePlainForm) {
  constexpr std::size_t kAlign = 16;
  const StreamEverything streaming;
  for (const Size s : {Size{32, 6}, Size{34, 4}, Size{154, 6}, Size{2064, 2}}) {
    Input in = make_input(Kind::kColour, {s.width, s.height, 12, false, 7u * uint32_t(s.width)});
    ASSERT_TRUE(in.ok());
    for (const std::size_t offset : {0, 1, 4, 8, 12}) {
      for (const char* name :
           {"colour24/phase0", "colour24/phase1", "colour24/phase2", "colour24/phase3", "hq24/rggb",
            "hq24/gbrg", "hq32/grbg", "hq32/bggr"}) {
        const Family& f = *find_family(name);
        const std::size_t pixel = f.name.rfind("hq32", 0) == 0 ? 4 : 3;
        const std::size_t image = pixel * std::size_t(s.width) * std::size_t(s.height);
        // The buffer ends on a page: the tail puts the image's start at offset.
        Placement where;
        where.out_head = kAlign;
        where.out_tail = (2 * kAlign - (image + offset) % kAlign) % kAlign + kAlign;
        for (const Route& r : f.routes) {
          if (!r.fits(s.width, s.height)) continue;
          EXPECT_EQ(compare_form(GetParam(), f, r, in, where), "")
              << s.width << "x" << s.height << " offset " << offset;
        }
      }
    }
  }
}

// The kernels of the frame entry, each form by its table.
struct KernelOf {
  const char* name;
  nolcnv::BayerKernel (*of)(Isa);
  std::size_t pixel_bytes;
};

const KernelOf kKernels[] = {
    {"interpolate24", [](Isa i) { return nolcnv::bayer_table().forms(i).interpolate24; }, 3},
    {"interpolate32", [](Isa i) { return nolcnv::bayer_table().forms(i).interpolate32; }, 4},
    {"block32", [](Isa i) { return nolcnv::bayer_table().forms(i).block32; }, 4},
    {"hq24", [](Isa i) { return nolcnv::hq_table().forms(i).hq24; }, 3},
    {"hq32", [](Isa i) { return nolcnv::hq_table().forms(i).hq32; }, 4},
};

// How a call lays out and writes a frame: its rows frame_pad words and
// image_pad bytes beyond their samples and pixels, streamed or not, and
// whether the caller vouches for narrow samples.
struct Layout {
  std::size_t frame_pad, image_pad;
  bool stream, narrow;
};

// A kernel's image of a frame in a layout, in two ranges (the second
// first). The frame's last sample and the image's last pixel sit against a
// guard page, and the frame's padding holds a sample of its own. Empty when
// the rows are `want` (tight) and every padding byte is still the canary.
std::string strided(nolcnv::BayerKernel kernel, const KernelOf& k, const std::vector<uint16_t>& f,
                    const Size& s, const cnv_colorlut* lut, nolcnv::Exchange exchange,
                    const Layout& l, const std::vector<uint8_t>& want) {
  const std::size_t w = std::size_t(s.width), h = std::size_t(s.height);
  const std::size_t in_stride = w + l.frame_pad, row = k.pixel_bytes * w,
                    out_stride = row + l.image_pad;
  GuardedBuffer frame(((h - 1) * in_stride + w) * sizeof(uint16_t));
  uint16_t* words = frame.as<uint16_t>();
  for (std::size_t i = 0; i < (h - 1) * in_stride + w; ++i) words[i] = 0x0ABC;
  for (std::size_t r = 0; r < h; ++r) std::memcpy(words + r * in_stride, &f[r * w], 2 * w);
  GuardedBuffer image((h - 1) * out_stride + row);
  std::memset(image.data(), kCanary, image.size());
  nolcnv::BayerCall call =
      nolcnv::tight_call(s.width, s.height, words, image.data(), lut, exchange, k.pixel_bytes);
  call.frame_stride = in_stride;
  call.image_stride = out_stride;
  call.stream = l.stream;
  call.narrow = l.narrow;
  const int32_t split = s.height / 4 * 2;
  kernel(call, {split, s.height - split});
  kernel(call, {0, split});
  if (l.stream) nolcnv::stream_fence();
  for (std::size_t i = 0; i < image.size(); ++i) {
    const std::size_t r = i / out_stride, x = i % out_stride;
    const uint8_t expected = x < row ? want[r * row + x] : kCanary;
    if (image.data()[i] != expected) {
      std::ostringstream o;
      o << k.name << " " << s.width << "x" << s.height << " exchange " << exchange.rows
        << exchange.columns << ", frame padding " << l.frame_pad << " words, image padding "
        << l.image_pad << (l.stream ? ", streamed" : "") << (l.narrow ? ", narrow" : "")
        << ": byte " << x << " of row " << r;
      return o.str();
    }
  }
  return {};
}

// Every kernel of the set, and its plain form, at padded strides gives the
// plain form's tight image, in every exchange, streamed or not, told the
// (12-bit) samples are narrow or not, and writes nothing between the rows.
// 2064 pixels of 4 bytes with 64 bytes between the rows: rows whole cache
// lines apart, which the block kernel streams.
TEST_P(FastFormsOfSet, KernelsReadAndWriteAtTheirRowStrides) {
  ColorOwner lut(create_colorlut(12, 0, 255, 0));
  ASSERT_NE(lut.p, nullptr);
  hash_tables(*lut.p);
  for (const Size s : {Size{34, 6}, Size{154, 8}, Size{2064, 4}}) {
    const std::vector<uint16_t> f = random_frame(s.width, s.height, 12, uint32_t(s.width));
    for (const KernelOf& k : kKernels)
      for (int e = 0; e < 4; ++e) {
        const nolcnv::Exchange exchange{(e & 2) != 0, (e & 1) != 0};
        std::vector<uint8_t> want(k.pixel_bytes * std::size_t(s.width) * std::size_t(s.height));
        k.of(Isa::kScalar)(nolcnv::tight_call(s.width, s.height, f.data(), want.data(), lut.p,
                                              exchange, k.pixel_bytes),
                           {0, s.height});
        for (const Isa isa : {Isa::kScalar, GetParam()})
          for (const std::size_t frame_pad : {0, 3, 32})
            for (const std::size_t image_pad : {0, 5, 64})
              for (const bool stream : {false, true})
                for (const bool narrow : {false, true})
                  ASSERT_EQ(strided(k.of(isa), k, f, s, lut.p, exchange,
                                    {frame_pad, image_pad, stream, narrow}, want),
                            "")
                      << isa_name(isa);
      }
  }
}

}  // namespace
