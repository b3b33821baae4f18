// The instruction-set limit through the public entry points: every limit
// gives the bytes and factors of the CPU's best set, the set in use is the
// limit clamped to the CPU's, and any other name changes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel_harness/records.h"
#include "nolcnv.h"

namespace {

using namespace nolcnv_test;
using Bytes = std::vector<uint8_t>;

// Ordered from the lowest set to the highest: rank() returns the index, and the clamping check
// compares these indices.
constexpr const char* kNames[] = {"scalar", "sse2", "avx2", "avx512"};
// Wide enough for a colour table in the pseudo-colour call, with rows that
// end in a part of a vector in every set.
constexpr int32_t kWidth = 270, kHeight = 130;

// A Bayer scene the white balance accepts: a smooth ramp with a colour
// cast and a little noise on every site.
std::vector<uint16_t> scene() {
  std::vector<uint16_t> f(std::size_t(kWidth) * kHeight);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      // A fixed seed and unsigned arithmetic, where wrapping is well defined, give the same noise
      // on every run.
      seed = seed * 1103515245u + 12345u;
      // The largest ramp step is 269 * 5 + 129 * 3 = 1732, below 1800, so the remainder never
      // wraps and the ramp has no jump. The base runs from 900 to 2632.
      const int32_t base = 900 + (x * 5 + y * 3) % 1800;
      // Sites with even row and column are raised by a quarter, sites with both odd lowered by a
      // quarter, and the other two kept. With noise of 0 to 63 added, values stay between 675 and
      // 3353, inside the 12-bit range.
      const int32_t cast = (y % 2 == 0 && x % 2 == 0) ? base * 5 / 4
                           : (y % 2 && x % 2)         ? base * 3 / 4
                                                      : base;
      f[std::size_t(y) * kWidth + std::size_t(x)] = uint16_t(cast + int32_t(seed >> 26));
    }
  return f;
}

// Owns one 12-bit record of each kind, each with its own range and curve. The pseudo-colour record
// is set up through its embedded lut, by the same call as the grey one.
struct Records {
  BwOwner grey{create_bwlut(12, 0, 255, 0)};
  PseudoOwner pseudo{create_pseudolut(12, 0, 255, 0)};
  ColorOwner colour{create_colorlut(12, 0, 255, 0)};
  Records() {
    nolcnv_convert_set_ex(grey.p, 150, 3900, 0, 1.7);
    nolcnv_convert_set_ex(&pseudo.p->lut, 80, 4000, CNV_MODE_INVERT, 0.8);
    nolcnv_convert_set_col_ex(colour.p, 100, 120, 90, 3800, 3900, 4000, 0, 2.2, 100.0);
  }
};

// One library call wrapped so that all of them can be compared alike. The callable sizes the
// output itself, so the caller may pass an empty vector.
struct Conversion {
  const char* name;
  // The bytes a call writes, and its status, on the shared frame.
  std::function<int(const std::vector<uint16_t>&, const Records&, Bytes&)> call;
};

const std::vector<Conversion>& conversions() {
  // Built once and returned in the same order each time, which lets the test below pair results
  // with conversions by index.
  static const std::vector<Conversion> all = {
      {"grey 8-bit",
       [](const auto& f, const Records& r, Bytes& out) {
         out.assign(std::size_t(kWidth + 2) * kHeight, 0);  // rows padded to 4 bytes
         return nolcnv_conv_buf_12to8(CNV_NORMAL, kWidth, kHeight, f.data(), out.data(), r.grey.p);
       }},
      {"grey 32-bit mirrored",
       [](const auto& f, const Records& r, Bytes& out) {
         out.assign(std::size_t(4) * kWidth * kHeight, 0);
         return nolcnv_conv_buf_12to32(CNV_MIRROR, kWidth, kHeight, f.data(),
                                       reinterpret_cast<uint32_t*>(out.data()), r.grey.p);
       }},
      {"pseudo-colour 24-bit flipped",
       [](const auto& f, const Records& r, Bytes& out) {
         // A row has 3 * 270 = 810 pixel bytes and is padded to 812, hence two more bytes for each
         // row.
         out.assign(std::size_t(3) * kWidth * kHeight + 2 * kHeight, 0);
         return nolcnv_conv_buf_12topseudo(CNV_PSEUDO_24 | CNV_FLIP, kWidth, kHeight, f.data(),
                                           out.data(), r.pseudo.p);
       }},
      {"bilinear colour 24-bit, phase 1",
       [](const auto& f, const Records& r, Bytes& out) {
         out.assign(std::size_t(3) * kWidth * kHeight, 0);
         return nolcnv_conv_buf_12tocol(CNV_COLOR_MODE(CNV_COLOR_24, 1), kWidth, kHeight, f.data(),
                                        out.data(), r.colour.p);
       }},
      {"bilinear colour 32-bit, phase 2",
       [](const auto& f, const Records& r, Bytes& out) {
         out.assign(std::size_t(4) * kWidth * kHeight, 0);
         return nolcnv_conv_buf_12tocol(CNV_COLOR_MODE(CNV_COLOR_32, 2), kWidth, kHeight, f.data(),
                                        out.data(), r.colour.p);
       }},
      {"hq colour 24-bit, GBRG",
       [](const auto& f, const Records& r, Bytes& out) {
         out.assign(std::size_t(3) * kWidth * kHeight, 0);
         return nolcnv_conv_buf_12tocol_hq(CNV_COLOR_MODE(CNV_COLOR_24, CNV_BAYER_GBRG), kWidth,
                                           kHeight, f.data(), out.data(), r.colour.p);
       }},
      {"hq colour 32-bit, RGGB",
       [](const auto& f, const Records& r, Bytes& out) {
         out.assign(std::size_t(4) * kWidth * kHeight, 0);
         return nolcnv_conv_buf_12tocol_hq(CNV_COLOR_MODE(CNV_COLOR_32, CNV_BAYER_RGGB), kWidth,
                                           kHeight, f.data(), out.data(), r.colour.p);
       }},
      {"white balance, phase 0",
       [](const auto& f, const Records& r, Bytes& out) {
         // The factors start at -1, so one that is not written shows as such in the result. They
         // are then copied out as raw bytes, so the white balance goes through the same comparison
         // as the images.
         int16_t gains[3] = {-1, -1, -1};
         const int status = nolcnv_whitebalance(0, kWidth, kHeight, f.data(), r.colour.p, 5, 95, 0,
                                                &gains[0], &gains[1], &gains[2]);
         out.assign(reinterpret_cast<const uint8_t*>(gains),
                    reinterpret_cast<const uint8_t*>(gains) + sizeof gains);
         return status;
       }},
  };
  return all;
}

class IsaLimit : public ::testing::Test {
 protected:
  // The limit outlives a test, so it is raised to the top name again, even after a failed
  // assertion. The next test's best_set() relies on this, as it reads the set in use.
  void TearDown() override { EXPECT_EQ(nolcnv_set_isa_limit("avx512"), CNV_OK); }
};

// The CPU's best set, from the library itself: the default limit limits
// nothing.
std::string best_set() { return nolcnv_active_isa(); }

std::size_t rank(const std::string& name) {
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    if (name == kNames[i]) return i;
  // ADD_FAILURE records the failure without leaving the function, so a value must still be
  // returned.
  ADD_FAILURE() << "not a set's name: " << name;
  return 0;
}

// The wanted bytes are produced first, before any limit is set, and so come from the CPU's best
// set. Every conversion is then repeated under each name on the same frame and records.
TEST_F(IsaLimit, EveryLimitGivesTheBestSetsBytes) {
  const std::string best = best_set();
  const std::vector<uint16_t> frame = scene();
  const Records records;
  ASSERT_TRUE(records.grey.p && records.pseudo.p && records.colour.p);
  std::vector<Bytes> want;
  for (const Conversion& c : conversions()) {
    want.emplace_back();
    ASSERT_EQ(c.call(frame, records, want.back()), CNV_OK) << c.name;
  }
  for (const char* name : kNames) {
    ASSERT_EQ(nolcnv_set_isa_limit(name), CNV_OK) << name;
    // A set above the CPU's means the CPU's best.
    const std::string active = nolcnv_active_isa();
    // On a CPU whose best is avx2, the limits scalar and sse2 are reported as they are, while avx2
    // and avx512 both give avx2.
    EXPECT_EQ(active, rank(name) < rank(best) ? name : best) << name;
    for (std::size_t i = 0; i < conversions().size(); ++i) {
      const Conversion& c = conversions()[i];
      Bytes got;
      EXPECT_EQ(c.call(frame, records, got), CNV_OK) << c.name << " under " << name;
      EXPECT_TRUE(got == want[i]) << c.name << " under " << name << " (" << active << ")";
    }
  }
}

TEST_F(IsaLimit, OtherNamesAreRefusedAndChangeNothing) {
  const std::string best = best_set();
  // Many are near misses in case, spacing, prefix or punctuation, so a name has to match exactly.
  const char* const refused[] = {"",      "SSE2",   "Avx2", "avx",    "avx512f", "avx512 ",
                                 " sse2", "sse2\n", "sse3", "sse4.2", "avx-512", "neon",
                                 "plain", "c",      "best", "none",   "0",       "scalar,sse2"};
  // Starting from sse2 shows that a refusal does not lift a lower limit, starting from avx512 that
  // it does not impose one.
  for (const char* limit : {"sse2", "avx512"}) {
    ASSERT_EQ(nolcnv_set_isa_limit(limit), CNV_OK);
    const std::string before = nolcnv_active_isa();
    // sse2 can be expected by name because every x86-64 CPU has it.
    EXPECT_EQ(before, std::string(limit) == "sse2" ? "sse2" : best);
    EXPECT_EQ(nolcnv_set_isa_limit(nullptr), CNV_ERR_ARG);
    EXPECT_EQ(nolcnv_active_isa(), before) << "after NULL";
    for (const char* name : refused) {
      EXPECT_EQ(nolcnv_set_isa_limit(name), CNV_ERR_ARG) << "'" << name << "'";
      EXPECT_EQ(nolcnv_active_isa(), before) << "after '" << name << "'";
    }
  }
}

// Start and stop leave the limit as it is.
TEST_F(IsaLimit, OutlivesStartAndStop) {
  // Scalar is below the best set of any x86-64 CPU, so a start or stop that reset the limit would
  // be visible.
  ASSERT_EQ(nolcnv_set_isa_limit("scalar"), CNV_OK);
  nolcnv_initlib();
  EXPECT_STREQ(nolcnv_active_isa(), "scalar");
  nolcnv_exitlib();
  EXPECT_STREQ(nolcnv_active_isa(), "scalar");
}

}  // namespace
