// Colour entry points: the mode word, Bayer phase normalisation, refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "nolcnv.h"
#include "kernel_harness/frames.h"
#include "kernel_harness/records.h"
#include "kernel_harness/guarded_buffer.h"
#include "support/heap_harness.h"
#include "kernel_harness/isa_list.h"

namespace {

using nolcnv_test::GuardedBuffer;
using nolcnv_test::HashedColorlut;
using nolcnv_test::HeapHarness;
using nolcnv_test::IsaCap;
using nolcnv_test::isa_name;
using nolcnv_test::supported_isas;
using nolcnv_test::random_frame;

// Drives the colour conversion entry points with good and bad mode words, phases and sizes, and
// compares status, output bytes, frame and heap use with what is expected. Most tests go through
// call, which copies the frame into a guarded buffer, fills the output with this byte and reports
// what the entry point left behind. Expected images come from running the format's kernel
// directly, on a reordered frame when the phase is not 0. A refused call must leave the fill byte
// everywhere.
constexpr uint8_t kSentinel = 0xA5;

using Entry = int (*)(uint32_t, int32_t, int32_t, const uint16_t*, void*, const cnv_colorlut*);
// Both entry points share one signature, so the mode table can run through each of them; the phase
// and size tests use the first.
const Entry kEntries[] = {nolcnv_conv_buf_12tocol, nolcnv_conv_buf_12tocol_ex};

// Every value but CNV_COLOR_24 counts as 4 bytes, so callers must pass a format that is known to
// be good.
std::size_t pixel_bytes(uint32_t format) { return format == CNV_COLOR_24 ? 3 : 4; }

// What the format's kernel makes of a frame already in phase 0.
std::vector<uint8_t> kernel_image(uint32_t format, int32_t w, int32_t h,
                                  const std::vector<uint16_t>& frame, const cnv_colorlut* lut) {
  // Storage is in 32-bit words because the 32-bit kernel writes through a uint32_t pointer. The
  // 24-bit kernel needs less: an 8 by 6 image fills 144 of the 192 bytes, and the return below
  // cuts the rest off.
  std::vector<uint32_t> words(static_cast<std::size_t>(w) * h);
  auto* bytes = reinterpret_cast<uint8_t*>(words.data());
  if (format == CNV_COLOR_24)
    normal_bmp24_red(w, h, frame.data(), bytes, lut);
  else
    normal_bmp32_red(w, h, frame.data(), words.data(), lut);
  return {bytes, bytes + pixel_bytes(format) * w * h};
}

// The frame as phase 0 sees it: phase 1 exchanges the samples of every
// column pair, phase 3 the rows of every row pair, phase 2 both.
std::vector<uint16_t> reordered(const std::vector<uint16_t>& f, int32_t w, int32_t h, int phase) {
  // Width and height must be even, or the last row or column would have a partner outside the
  // frame.
  std::vector<uint16_t> out(f.size());
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      // Even indices pair with the next one and odd indices with the one before: 0 with 1, 2 with
      // 3. With w = 4 and phase 2, the pixel at row 0, column 2 is taken from row 1, column 3, so
      // out[2] is f[7].
      const int partner_r = r % 2 == 0 ? r + 1 : r - 1;
      const int partner_c = c % 2 == 0 ? c + 1 : c - 1;
      const int from_r = phase == 2 || phase == 3 ? partner_r : r;
      const int from_c = phase == 1 || phase == 2 ? partner_c : c;
      out[r * w + c] = f[from_r * w + from_c];
    }
  return out;
}

// One call with the frame and the output against guard pages on one side;
// output_bytes is the exact size the call may write.
struct Call {
  int status;
  // Holds every byte of the output buffer, including those that still carry the fill byte.
  std::vector<uint8_t> output;
  // False when the entry point wrote into its input, even though the image may be right.
  bool frame_unchanged;
};

// The default edge, After, puts the guard behind the buffers and catches running past the end;
// Before catches access ahead of the start.
Call call(Entry entry, uint32_t mode, int32_t w, int32_t h, const std::vector<uint16_t>& frame,
          const cnv_colorlut* lut, std::size_t output_bytes,
          GuardedBuffer::Edge edge = GuardedBuffer::Edge::After) {
  const std::size_t frame_bytes = frame.size() * sizeof(uint16_t);
  GuardedBuffer in(frame_bytes, edge);
  std::memcpy(in.data(), frame.data(), frame_bytes);
  GuardedBuffer out(output_bytes, edge);
  std::memset(out.data(), kSentinel, out.size());
  const int status = entry(mode, w, h, in.as<uint16_t>(), out.data(), lut);
  // The output is copied into the result here because both guarded buffers end with this function.
  return {status,
          {out.data(), out.data() + output_bytes},
          std::memcmp(in.data(), frame.data(), frame_bytes) == 0};
}

// ---- Mode word ----------------------------------------------------------

struct ModeCase {
  // The low byte is the format and the top byte the phase.
  uint32_t mode;
  int status;
  uint32_t format;  // meaningful with CNV_OK
};

// GoogleTest finds this overload by argument type and uses it to print a failing parameter.
// std::dec puts the stream back, since std::hex would otherwise stay in force for later numbers.
void PrintTo(const ModeCase& m, std::ostream* os) {
  *os << "mode 0x" << std::hex << m.mode << std::dec;
}

class ModeWord : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeWord, SelectsFormatAndPhaseOrRefuses) {
  const ModeCase m = GetParam();
  const int32_t w = 8, h = 6;
  HashedColorlut lut(12);
  const auto frame = random_frame(w, h, 12, 77);
  for (Entry entry : kEntries) {
    HeapHarness heap;
    // A refused mode has no usable format, so its output gets the larger size, 4 * 8 * 6 = 192
    // bytes, and all of it must stay untouched.
    const std::size_t bytes = m.status == CNV_OK ? pixel_bytes(m.format) * w * h : 4 * w * h;
    const Call c = call(entry, m.mode, w, h, frame, lut.get(), bytes);
    EXPECT_EQ(c.status, m.status);
    EXPECT_EQ(heap.allocations(), 0) << "phase 0 reads the frame itself";
    EXPECT_TRUE(c.frame_unchanged);
    // The plain frame is the right input for the kernel because every accepted mode in the table
    // counts as phase 0.
    if (m.status == CNV_OK)
      EXPECT_EQ(c.output, kernel_image(m.format, w, h, frame, lut.get()));
    else
      EXPECT_EQ(c.output, std::vector<uint8_t>(bytes, kSentinel));
  }
}

// The top byte is read as signed: 0x80, 0xFE and 0xFF are negative and count as phase 0, while
// 0x04 and 0x7F are above 3 and refused. The low byte must match a format exactly, so 0x10 passes
// but 0x11 does not.
INSTANTIATE_TEST_SUITE_P(Table, ModeWord,
                         ::testing::ValuesIn(std::vector<ModeCase>{
                             {0x00000000, CNV_OK, CNV_COLOR_24},
                             {0x80000000, CNV_OK, CNV_COLOR_24},  // negative phase counts as 0
                             {0xFE000000, CNV_OK, CNV_COLOR_24},
                             {0xFF000010, CNV_OK, CNV_COLOR_32},
                             {0x00000010, CNV_OK, CNV_COLOR_32},
                             {0x00000110, CNV_OK, CNV_COLOR_32},  // bits 8-23 ignored
                             {0x0000FF00, CNV_OK, CNV_COLOR_24},
                             {0x00FFFF10, CNV_OK, CNV_COLOR_32},
                             {0x00000001, CNV_ERR_ARG, 0},
                             {0x00000011, CNV_ERR_ARG, 0},
                             {0x00000020, CNV_ERR_ARG, 0},
                             {0x000000FF, CNV_ERR_ARG, 0},
                             {0x04000000, CNV_ERR_ARG, 0},  // phase 4
                             {0x7F000010, CNV_ERR_ARG, 0}}));

// Format 0x20 is unknown while phases 1 to 3 are valid, so the refusal must come from the format
// alone, before any work on the phase.
TEST(ColourEntry, BadFormatWithPhaseOneToThreeLeavesNoAllocation) {
  const int32_t w = 8, h = 8;
  HashedColorlut lut(12);
  const auto frame = random_frame(w, h, 12, 5);
  for (int phase = 1; phase <= 3; ++phase) {
    HeapHarness heap;
    const Call c = call(nolcnv_conv_buf_12tocol, CNV_COLOR_MODE(0x20, phase), w, h, frame,
                        lut.get(), 4 * w * h);
    EXPECT_EQ(c.status, CNV_ERR_ARG) << "phase " << phase;
    // A count of 0 live blocks would still allow a block taken and freed again; the next check
    // rules that out too.
    EXPECT_EQ(heap.live(), 0u);
    EXPECT_EQ(heap.allocations(), 0);
    EXPECT_EQ(c.output, std::vector<uint8_t>(4 * w * h, kSentinel));
  }
}

// ---- Phases ---------------------------------------------------------------

struct PhaseCase {
  uint32_t format;
  // Both must be even, as reordered needs whole pairs.
  int32_t width, height;
};

void PrintTo(const PhaseCase& p, std::ostream* os) {
  *os << "format 0x" << std::hex << p.format << std::dec << " " << p.width << "x" << p.height;
}

class Phase : public ::testing::TestWithParam<PhaseCase> {};

// Checks the result against two references: the kernel run directly on the reordered frame, and
// the entry point itself run with phase 0 on that same frame.
TEST_P(Phase, EqualsPhaseZeroOfTheReorderedFrame) {
  const PhaseCase p = GetParam();
  const int32_t w = p.width, h = p.height;
  // The samples use all 16 bits, so the tables must cover 16-bit indices.
  HashedColorlut lut(16);
  const auto frame = random_frame(w, h, 16, 900u + w + h);
  const std::size_t bytes = pixel_bytes(p.format) * w * h;
  for (nolcnv::Isa isa : supported_isas())
    for (int phase = 1; phase <= 3; ++phase)
      for (auto edge : {GuardedBuffer::Edge::After, GuardedBuffer::Edge::Before}) {
        SCOPED_TRACE(::testing::Message()
                     << isa_name(isa) << " phase " << phase << " " << w << "x" << h);
        // Lives to the end of the loop body, so both entry point calls and the reference kernel
        // run while the cap is in force.
        IsaCap cap(isa);
        const auto same = reordered(frame, w, h, phase);
        HeapHarness heap;
        const Call c = call(nolcnv_conv_buf_12tocol, CNV_COLOR_MODE(p.format, phase), w, h, frame,
                            lut.get(), bytes, edge);
        // Stops here on a bad status, as comparing the images would then only add noise.
        ASSERT_EQ(c.status, CNV_OK);
        EXPECT_TRUE(c.frame_unchanged);
        EXPECT_EQ(c.output, kernel_image(p.format, w, h, same, lut.get()));
        const Call zero = call(nolcnv_conv_buf_12tocol, CNV_COLOR_MODE(p.format, 0), w, h, same,
                               lut.get(), bytes, edge);
        EXPECT_EQ(c.output, zero.output);
        // Every form reads the frame in its own phase.
        EXPECT_EQ(heap.allocations(), 0);
      }
}

// The 24-bit list starts at 4 by 4 and the 32-bit list at 2 by 2, the smallest frames each format
// accepts.
INSTANTIATE_TEST_SUITE_P(Sizes, Phase,
                         ::testing::ValuesIn(std::vector<PhaseCase>{{CNV_COLOR_24, 4, 4},
                                                                    {CNV_COLOR_24, 8, 6},
                                                                    {CNV_COLOR_24, 64, 48},
                                                                    {CNV_COLOR_24, 6, 130},
                                                                    {CNV_COLOR_32, 2, 2},
                                                                    {CNV_COLOR_32, 2, 6},
                                                                    {CNV_COLOR_32, 8, 6},
                                                                    {CNV_COLOR_32, 64, 48}}));

TEST(ColourEntry, PhaseZeroLeavesTheFrameUnchanged) {
  HashedColorlut lut(12);
  const auto frame = random_frame(8, 8, 12, 3);
  for (uint32_t format : {uint32_t{CNV_COLOR_24}, uint32_t{CNV_COLOR_32}}) {
    const Call c = call(nolcnv_conv_buf_12tocol, CNV_COLOR_MODE(format, 0), 8, 8, frame, lut.get(),
                        pixel_bytes(format) * 64);
    EXPECT_EQ(c.status, CNV_OK);
    EXPECT_TRUE(c.frame_unchanged);
  }
}

// No form takes a scratch frame, so a heap that fails changes nothing.
TEST(ColourEntry, FailingHeapChangesNothing) {
  // With phases 1 to 3 the result must still be CNV_OK and the full image, which holds only while
  // the conversion can do without the heap.
  const int32_t w = 8, h = 6;
  HashedColorlut lut(12);
  const auto frame = random_frame(w, h, 12, 8);
  for (nolcnv::Isa isa : supported_isas())
    for (uint32_t format : {uint32_t{CNV_COLOR_24}, uint32_t{CNV_COLOR_32}})
      for (int phase = 1; phase <= 3; ++phase) {
        SCOPED_TRACE(::testing::Message() << isa_name(isa) << " phase " << phase);
        IsaCap cap(isa);
        HeapHarness heap(1);
        const std::size_t bytes = pixel_bytes(format) * w * h;
        const Call c = call(nolcnv_conv_buf_12tocol, CNV_COLOR_MODE(format, phase), w, h, frame,
                            lut.get(), bytes);
        EXPECT_EQ(c.status, CNV_OK);
        // Read before the reference image is built, so that the count covers the entry point call
        // only.
        EXPECT_EQ(heap.allocations(), 0);
        EXPECT_EQ(c.output, kernel_image(format, w, h, reordered(frame, w, h, phase), lut.get()));
      }
}

// ---- Sizes ----------------------------------------------------------------

struct SizeCase {
  uint32_t mode;
  int32_t width, height;
  // Whether refused or accepted as empty, the call must write nothing.
  int status;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << "mode 0x" << std::hex << c.mode << std::dec << " " << c.width << "x" << c.height;
}

class Sizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(Sizes, RefusedOrEmptyWithoutAllocatingOrWriting) {
  const SizeCase s = GetParam();
  HashedColorlut lut(12);
  // The frame and the output are larger than any size in the table, so a size accepted by mistake,
  // such as 4 by 5, would show up as changed bytes and not as an overrun.
  const auto frame = random_frame(16, 16, 12, 4);
  std::vector<uint8_t> out(4 * 16 * 16, kSentinel);
  HeapHarness heap;
  EXPECT_EQ(nolcnv_conv_buf_12tocol(s.mode, s.width, s.height, frame.data(), out.data(), lut.get()),
            s.status)
      << std::hex << s.mode << std::dec << " " << s.width << "x" << s.height;
  EXPECT_EQ(heap.allocations(), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(out.size(), kSentinel));
}

// Each format appears with phase 0 and with another phase, so the size rules are checked for both
// kinds of call.
constexpr uint32_t k24p0 = CNV_COLOR_MODE(CNV_COLOR_24, 0);
constexpr uint32_t k24p2 = CNV_COLOR_MODE(CNV_COLOR_24, 2);
constexpr uint32_t k32p0 = CNV_COLOR_MODE(CNV_COLOR_32, 0);
constexpr uint32_t k32p3 = CNV_COLOR_MODE(CNV_COLOR_32, 3);

// The rows fix the order of the checks: mode word first, then height, then the other size rules.
// So 3 by 0 is CNV_OK although 3 is odd, 0 by 4 is refused because there are rows to convert, and
// format 0x20 is refused even with height 0.
INSTANTIATE_TEST_SUITE_P(Table, Sizes,
                         ::testing::ValuesIn(std::vector<SizeCase>{
                             // Odd, or too small for the interpolation.
                             {k24p0, 3, 4, CNV_ERR_ARG},
                             {k24p0, 4, 5, CNV_ERR_ARG},
                             {k24p2, 5, 6, CNV_ERR_ARG},
                             {k24p2, 2, 4, CNV_ERR_ARG},
                             {k24p0, 4, 2, CNV_ERR_ARG},
                             {k24p2, 2, 2, CNV_ERR_ARG},
                             {k24p0, 0, 4, CNV_ERR_ARG},
                             {k24p2, -4, 4, CNV_ERR_ARG},
                             // Odd, or too small for the block kernel.
                             {k32p0, 1, 2, CNV_ERR_ARG},
                             {k32p3, 2, 1, CNV_ERR_ARG},
                             {k32p3, 3, 4, CNV_ERR_ARG},
                             {k32p0, 4, 3, CNV_ERR_ARG},
                             {k32p3, 0, 2, CNV_ERR_ARG},
                             {k32p0, -2, 2, CNV_ERR_ARG},
                             // height 0 or less: nothing to do.
                             {k24p0, 4, 0, CNV_OK},
                             {k24p2, 4, -2, CNV_OK},
                             {k24p2, 3, 0, CNV_OK},
                             {k32p0, -1, -1, CNV_OK},
                             {k32p3, 0, 0, CNV_OK},
                             // ... but the mode word is still checked.
                             {0x00000020, 4, 0, CNV_ERR_ARG},
                             {0x04000000, 4, 0, CNV_ERR_ARG}}));

// The frame and the table are null, and the first call also has odd sizes and a mode word the
// other entry points refuse. CNV_OK is still expected, so none of these arguments may be read or
// checked.
TEST(ColourEntry, Col16ToCol16DoesNothing) {
  std::vector<uint8_t> out(64, kSentinel);
  EXPECT_EQ(nolcnv_conv_buf_16tocol16(0x7F0000FF, 3, 5, nullptr, out.data(), nullptr), CNV_OK);
  EXPECT_EQ(nolcnv_conv_buf_16tocol16(0, 8, 8, nullptr, out.data(), nullptr), CNV_OK);
  EXPECT_EQ(out, std::vector<uint8_t>(64, kSentinel));
}

}  // namespace
