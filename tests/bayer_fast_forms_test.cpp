// Every fast form of the Bayer kernels and of the colour entry point against
// the plain form, byte for byte, with the frame and the output against
// guard pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "nolcnv.h"
#include "support/colour_fixture.h"
#include "support/guarded_buffer.h"
#include "support/isa_forms.h"
#include "support/large_calls.h"

namespace {

using nolcnv::Isa;
using nolcnv_test::GuardedBuffer;
using nolcnv_test::HashedColorlut;
using nolcnv_test::IsaCap;
using nolcnv_test::isa_name;
using nolcnv_test::random_frame;
using nolcnv_test::StreamEverything;
using nolcnv_test::supported_isas;

constexpr uint8_t kSentinel = 0xA5;

// One way into the Bayer code: an exported kernel, or the entry point with
// a mode word.
struct Conversion {
  const char* name;
  std::size_t pixel_bytes;
  int32_t min_size;
  void (*run)(uint32_t mode, int32_t w, int32_t h, const uint16_t* frame, uint8_t* out,
              const cnv_colorlut* lut);
};

const Conversion kKernels[] = {
    {"normal_bmp24_red", 3, 4,
     [](uint32_t, int32_t w, int32_t h, const uint16_t* f, uint8_t* o, const cnv_colorlut* l) {
       normal_bmp24_red(w, h, f, o, l);
     }},
    {"c_normal_bmp32_red", 4, 4,
     [](uint32_t, int32_t w, int32_t h, const uint16_t* f, uint8_t* o, const cnv_colorlut* l) {
       c_normal_bmp32_red(w, h, f, reinterpret_cast<uint32_t*>(o), l);
     }},
    {"normal_bmp32_red", 4, 2,
     [](uint32_t, int32_t w, int32_t h, const uint16_t* f, uint8_t* o, const cnv_colorlut* l) {
       normal_bmp32_red(w, h, f, reinterpret_cast<uint32_t*>(o), l);
     }},
};

const Conversion kEntries[] = {
    {"colour 24-bit", 3, 4,
     [](uint32_t mode, int32_t w, int32_t h, const uint16_t* f, uint8_t* o,
        const cnv_colorlut* l) {
       EXPECT_EQ(nolcnv_conv_buf_12tocol(mode | CNV_COLOR_24, w, h, f, o, l), CNV_OK);
     }},
    {"colour 32-bit", 4, 2,
     [](uint32_t mode, int32_t w, int32_t h, const uint16_t* f, uint8_t* o,
        const cnv_colorlut* l) {
       EXPECT_EQ(nolcnv_conv_buf_12tocol(mode | CNV_COLOR_32, w, h, f, o, l), CNV_OK);
     }},
};

// The output of one form, with the frame and the output each against a
// guard page on the given side.
std::vector<uint8_t> image(const Conversion& c, Isa isa, uint32_t mode, int32_t w, int32_t h,
                           const std::vector<uint16_t>& frame, const cnv_colorlut* lut,
                           GuardedBuffer::Edge edge) {
  IsaCap cap(isa);
  GuardedBuffer in(frame.size() * sizeof(uint16_t), edge);
  std::memcpy(in.data(), frame.data(), in.size());
  GuardedBuffer out(c.pixel_bytes * w * h, edge);
  std::memset(out.data(), kSentinel, out.size());
  c.run(mode, w, h, in.as<uint16_t>(), out.data(), lut);
  EXPECT_EQ(std::memcmp(in.data(), frame.data(), in.size()), 0) << "frame written";
  return {out.data(), out.data() + out.size()};
}

// Compares every fast form with the plain one; reports the first pixel that
// differs.
void expect_forms_agree(const Conversion& c, uint32_t mode, int32_t w, int32_t h, int bits,
                        const cnv_colorlut* lut) {
  const auto frame = random_frame(w, h, bits, 31u * w + 7u * h + mode + bits);
  for (auto edge : {GuardedBuffer::Edge::After, GuardedBuffer::Edge::Before}) {
    const auto plain = image(c, Isa::kScalar, mode, w, h, frame, lut, edge);
    for (Isa isa : supported_isas()) {
      if (isa == Isa::kScalar) continue;
      const auto fast = image(c, isa, mode, w, h, frame, lut, edge);
      ASSERT_EQ(fast.size(), plain.size());
      for (std::size_t b = 0; b < fast.size(); ++b) {
        const std::size_t px = b / c.pixel_bytes;
        ASSERT_EQ(fast[b], plain[b])
            << c.name << " " << isa_name(isa) << " phase " << (mode >> CNV_PHASE_SHIFT) << " "
            << w << "x" << h << " " << bits << "-bit: row " << px / w << " column " << px % w
            << " byte " << b % c.pixel_bytes;
      }
    }
  }
}

struct Size {
  int32_t width, height;
};

void PrintTo(const Size& s, std::ostream* os) { *os << s.width << "x" << s.height; }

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

class FastForms : public ::testing::TestWithParam<Size> {};

TEST_P(FastForms, KernelsMatchThePlainForm) {
  const Size s = GetParam();
  for (int bits : {12, 16}) {
    HashedColorlut lut(bits);
    for (const Conversion& c : kKernels)
      if (s.width >= c.min_size && s.height >= c.min_size)
        expect_forms_agree(c, 0, s.width, s.height, bits, lut.get());
  }
}

TEST_P(FastForms, EntryPointsMatchThePlainFormInEveryPhase) {
  const Size s = GetParam();
  for (int bits : {12, 16}) {
    HashedColorlut lut(bits);
    for (const Conversion& c : kEntries)
      if (s.width >= c.min_size && s.height >= c.min_size)
        for (uint32_t phase = 0; phase <= 3; ++phase)
          expect_forms_agree(c, CNV_COLOR_MODE(0, phase), s.width, s.height, bits, lut.get());
  }
}

INSTANTIATE_TEST_SUITE_P(Small, FastForms, ::testing::ValuesIn(small_sizes()));

// Rows longer than one run of the index row, and sizes of no special shape;
// 154 ends a row with a run that is not a whole number of vector steps.
INSTANTIATE_TEST_SUITE_P(Large, FastForms,
                         ::testing::Values(Size{2048, 16}, Size{642, 482}, Size{514, 6},
                                           Size{1030, 4}, Size{770, 8}, Size{154, 6}));

// Extreme samples: the largest index sums and the green mean of two odd
// 16-bit samples, where a rounding mean would differ.
TEST(FastForms, ExtremeSamplesMatchThePlainForm) {
  HashedColorlut lut(16);
  const int32_t w = 68, h = 8;
  for (uint16_t a : {uint16_t{0xFFFF}, uint16_t{0xFFFE}, uint16_t{1}})
    for (uint16_t b : {uint16_t{0xFFFF}, uint16_t{0}, uint16_t{0x8001}}) {
      std::vector<uint16_t> frame(static_cast<std::size_t>(w) * h);
      for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = (i / 3) % 2 ? a : b;
      const auto check = [&](const Conversion& c) {
        const auto edge = GuardedBuffer::Edge::After;
        const auto plain = image(c, Isa::kScalar, 0, w, h, frame, lut.get(), edge);
        for (Isa isa : supported_isas())
          EXPECT_EQ(image(c, isa, 0, w, h, frame, lut.get(), edge), plain)
              << c.name << " " << isa_name(isa) << " " << a << "/" << b;
      };
      for (const Conversion& c : kKernels) check(c);
      for (const Conversion& c : kEntries) check(c);
    }
}

// Large calls stream the block image where its rows are whole cache lines
// (widths a multiple of 16). Every call counts as large here, and the output
// starts at each 8-byte offset from a line, so that the cells before the
// first whole line and after the last one vary; nothing around the image
// may change.
TEST(FastForms, StreamedBlockImagesMatchThePlainForm) {
  constexpr std::ptrdiff_t kLine = 64;
  const StreamEverything streaming;
  HashedColorlut lut(12);
  for (int32_t w : {32, 48, 144, 160, 2064})
    for (int32_t h : {2, 6}) {
      const auto frame = random_frame(w, h, 12, 5u * w + h);
      const std::size_t bytes = 4 * static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
      for (std::ptrdiff_t offset = 0; offset < std::ptrdiff_t{kLine}; offset += 8)
        for (uint32_t phase = 0; phase <= 3; ++phase) {
          const uint32_t mode = CNV_COLOR_MODE(CNV_COLOR_32, phase);
          const auto run = [&](Isa isa) {
            IsaCap cap(isa);
            // Line-aligned (the guard page ends it), then offset.
            GuardedBuffer out(bytes + kLine);
            std::memset(out.data(), kSentinel, out.size());
            EXPECT_EQ(
                nolcnv_conv_buf_12tocol(mode, w, h, frame.data(), out.data() + offset, lut.get()),
                CNV_OK);
            return std::vector<uint8_t>(out.data(), out.data() + out.size());
          };
          const auto plain = run(Isa::kScalar);
          const auto end = plain.begin() + offset + static_cast<std::ptrdiff_t>(bytes);
          EXPECT_EQ(std::count(plain.begin(), plain.begin() + offset, kSentinel), offset);
          EXPECT_EQ(std::count(end, plain.end(), kSentinel), kLine - offset);
          for (Isa isa : supported_isas())
            EXPECT_EQ(run(isa), plain) << isa_name(isa) << " " << w << "x" << h << " phase "
                                       << phase << " offset " << offset;
        }
    }
}

}  // namespace
