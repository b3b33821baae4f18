// Differential fuzzing of the fast forms, on the kernel-family table the
// form tests use (tests/kernel_harness). The input picks a family and one of its
// functions (entry point or exported worker), now and then a random mode
// word, the frame's size, samples and alignment, the record's depth and
// curve or raw table bytes, and whether the streaming and colour-table
// paths are taken; every form this CPU supports then runs the call and must
// return the plain form's status and factors and leave exactly the plain
// form's bytes. Frame and image end at a guard page, and the bytes before
// them are poisoned while a form runs, so AddressSanitizer sees an access
// past either end; the bytes before the image are also checked untouched.
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/streaming.h"
#include "kernel_harness/compare.h"
#include "nolcnv.h"

namespace {

using namespace nolcnv_test;

// Enough pixels for long rows and for a colour table, few enough that a
// run stays quick.
constexpr std::size_t kMaxPixels = 1 << 17;
constexpr std::size_t kMaxHead = 31;

// AddressSanitizer faults any access to a poisoned head but to its last few
// bytes: it guards whole 8-byte granules only, and the buffer's first byte
// may share one with them.
void poison(uint8_t* bytes, std::size_t n, bool on) {
  if (on)
    ASAN_POISON_MEMORY_REGION(bytes, n);
  else
    ASAN_UNPOISON_MEMORY_REGION(bytes, n);
}

// The tone table the samples index, writable.
cnv_bwlut* tone_of(Input& in) { return const_cast<cnv_bwlut*>(in.tone()); }

// A curve from the settings, then now and then random bytes in the whole
// table, margin included.
void shape_table(FuzzedDataProvider& in, cnv_bwlut& curve, std::mt19937& rng) {
  const int32_t top = curve.levels - 1;
  const int32_t lo = in.ConsumeIntegralInRange(-2, top + 1);
  const int32_t hi = in.ConsumeIntegralInRange(-2, top + 2);
  const int32_t mode = in.ConsumeBool() ? CNV_MODE_INVERT : 0;
  const double gamma = in.ConsumeFloatingPointInRange(0.1, 4.0);
  nolcnv_convert_set_ex(&curve, lo, hi, mode, gamma);
  if (!in.ConsumeBool()) return;
  const std::size_t entries =
      static_cast<std::size_t>(curve.wide_index ? CNV_WIDE_ENTRIES : curve.levels) +
      CNV_TABLE_MARGIN;
  for (std::size_t i = 0; i < entries; ++i) curve.table[i] = static_cast<uint8_t>(rng());
}

void fill_frame(FuzzedDataProvider& in, std::vector<uint16_t>& frame, uint32_t top,
                std::mt19937& rng) {
  const uint32_t span = top + 1;
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:  // uniform
      for (uint16_t& v : frame) v = static_cast<uint16_t>(rng() % span);
      break;
    case 1: {  // one value
      const auto v = static_cast<uint16_t>(in.ConsumeIntegralInRange<uint32_t>(0, top));
      for (uint16_t& s : frame) s = v;
      break;
    }
    case 2:  // the extremes
      for (uint16_t& v : frame) v = static_cast<uint16_t>(rng() % 2 ? top : 0);
      break;
    case 3: {  // a narrow band
      const uint32_t base = in.ConsumeIntegralInRange<uint32_t>(0, top);
      for (uint16_t& v : frame) v = static_cast<uint16_t>((base + rng() % 64) % span);
      break;
    }
    default: {  // the input's own words, repeated
      const std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(2 * frame.size());
      if (raw.size() < 2) {
        for (uint16_t& v : frame) v = static_cast<uint16_t>(rng() % span);
        break;
      }
      const std::size_t words = raw.size() / 2;
      for (std::size_t i = 0; i < frame.size(); ++i) {
        const std::size_t k = 2 * (i % words);
        frame[i] = static_cast<uint16_t>((raw[k] | raw[k + 1] << 8) % span);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::vector<Family>& table = families();
  const Family& family = table[in.ConsumeIntegralInRange<std::size_t>(0, table.size() - 1)];
  const Route& route =
      family.routes[in.ConsumeIntegralInRange<std::size_t>(0, family.routes.size() - 1)];
  int32_t mode = family.mode;
  if (route.entry && in.ConsumeIntegralInRange(0, 15) == 0) mode = in.ConsumeIntegral<int32_t>();
  const bool colourish = family.kind == Kind::kColour || family.kind == Kind::kWhiteBalance;
  // Long rows now and then; colour sizes mostly even; white balance needs
  // 32 rows or more for any cell.
  const int32_t max_width = in.ConsumeIntegralInRange(0, 7) == 0 ? 4100 : 300;
  int32_t width = in.ConsumeIntegralInRange<int32_t>(-1, max_width);
  int32_t height =
      in.ConsumeIntegralInRange<int32_t>(-1, family.kind == Kind::kWhiteBalance ? 140 : 40);
  if (colourish && in.ConsumeIntegralInRange(0, 7) != 0) {
    width &= ~1;
    height &= ~1;
  }
  if (width > 0 && height > 0 && std::size_t(width) * std::size_t(height) > kMaxPixels) return 0;

  const int32_t bits = in.ConsumeIntegralInRange(colourish ? 8 : 1, 16);
  const bool wide = in.ConsumeBool();
  const bool margin_samples = in.ConsumeIntegralInRange(0, 7) == 0;
  const bool stream = in.ConsumeBool();
  const bool colour_table = in.ConsumeBool();
  Placement where;
  where.frame_head = 2 * in.ConsumeIntegralInRange<std::size_t>(0, kMaxHead / 2);
  where.out_head = in.ConsumeIntegralInRange<std::size_t>(0, kMaxHead);
  where.guard = poison;
  const uint32_t seed = in.ConsumeIntegral<uint32_t>();
  std::mt19937 rng(seed);

  Input input = make_input(family.kind, {width, height, bits, wide, seed});
  if (!input.ok()) return 0;
  input.low = in.ConsumeIntegralInRange(-1, 60);
  input.high = in.ConsumeIntegralInRange(40, 120);
  input.offset = in.ConsumeIntegralInRange(-300, 300);
  // Samples a narrow table has entries for, and now and then its margin
  // too (the colour conversions' tables must cover every sample).
  uint32_t top = 0xFFFF;
  if (cnv_bwlut* curve = tone_of(input)) {
    shape_table(in, *curve, rng);
    if (input.colour.p) {
      shape_table(in, input.colour->red, rng);
      shape_table(in, input.colour->blue, rng);
    }
    if (!wide) top = static_cast<uint32_t>(curve->levels - 1);
    if (!wide && margin_samples && family.kind != Kind::kColour)
      top = std::min<uint32_t>(top + CNV_TABLE_MARGIN, 0xFFFF);
  }
  fill_frame(in, input.frame, top, rng);

  nolcnv::set_streaming_threshold_for_testing(stream ? 0 : CNV_STREAMING_BYTES);
  nolcnv::set_colour_streaming_threshold_for_testing(stream ? 0 : CNV_COLOUR_STREAMING_BYTES);
  nolcnv::set_colour_table_min_pixels_for_testing(colour_table ? 1 : CNV_COLOUR_TABLE_MIN_PIXELS);
  const std::string difference = compare_forms(family, route, input, mode, where);
  if (!difference.empty()) {
    std::fprintf(stderr, "forms_fuzz: %s\n", difference.c_str());
    std::abort();
  }
  return 0;
}
