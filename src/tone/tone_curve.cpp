#include "tone/tone_curve.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "core/heap.h"

extern "C" {
NOLCNV_API uint8_t bDosRGBGamma = 0;
}

namespace nolcnv {
namespace {

constexpr int kFullBits = 16;
constexpr double kSrgbThreshold = 0.00304;  // not the published 0.0031308
constexpr double kSrgbLinearSlope = 12.92;
constexpr double kSrgbExponent = 2.4;
constexpr double kSrgbScale = 1.055;
constexpr double kSrgbOffset = 0.055;

struct Geometry {
  bool entries16;
  int32_t per_level;  // r: entries per level
  int32_t entries;    // computed entries
  std::size_t bytes;  // whole table
  double scale;       // S
  int32_t top;        // T
  int32_t half;       // H
};

bool geometry_of(const cnv_bwlut& c, Geometry& g) {
  g.entries16 = (c.flags & CNV_FLAG_16BIT_ENTRIES) != 0;
  const bool wide = c.wide_index != 0;
  g.bytes = table_bytes(c.bits, wide, g.entries16);
  if (g.bytes == 0 || c.levels != (int32_t{1} << c.bits)) return false;
  g.per_level = wide ? int32_t{1} << (kFullBits - c.bits) : 1;
  g.entries = wide ? CNV_WIDE_ENTRIES : c.levels;
  if (!g.entries16) {
    g.scale = 256.0;
    g.top = 255;
    g.half = 128;
  } else {
    g.scale = wide ? double(CNV_WIDE_ENTRIES) : double(c.levels);
    g.top = wide ? CNV_WIDE_ENTRIES - g.per_level : c.levels - 1;
    g.half = 32768;
  }
  return true;
}

// Truncation toward zero to int32. Values the conversion cannot represent
// (NaN, infinities, beyond the 32-bit range) become INT32_MIN, the value
// x86's truncating conversion yields for them.
int32_t truncate_to_int32(double y) {
  if (!(y > -2147483649.0 && y < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(y);
}

double curve_value(double x, double exponent, double scale) {
  if (bDosRGBGamma != 0) {
    if (x <= kSrgbThreshold) return scale * kSrgbLinearSlope * x;
    return (std::pow(x, 1.0 / kSrgbExponent) * kSrgbScale - kSrgbOffset) * scale;
  }
  return std::pow(x, exponent) * scale;
}

// The block fill of 16-bit entries behind memsetw, inline so that the fills
// of one level each make no call.
inline void fill_words(uint8_t* dest, uint16_t w, std::size_t count) {
  const uint64_t four = w * uint64_t{0x0001000100010001};
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) std::memcpy(dest + 2 * i, &four, 8);
  for (; i < count; ++i) std::memcpy(dest + 2 * i, &w, 2);
}

void fill_levels(uint8_t* table, const Geometry& g, int32_t first, int32_t count, int32_t value) {
  if (count <= 0) return;
  const std::size_t start = std::size_t(first) * std::size_t(g.per_level);
  const std::size_t n = std::size_t(count) * std::size_t(g.per_level);
  if (g.entries16)
    fill_words(table + 2 * start, static_cast<uint16_t>(value), n);
  else if (n == 1)
    table[start] = static_cast<uint8_t>(value);
  else
    std::memset(table + start, value & 0xFF, n);
}

// One level's entries, written by a fill whose size the compiler knows
// for the common shapes (narrow tables, and wide 12-bit ones), so that the
// level loop holds no branch or loop of its own beside its pow call:
// measured, 15 % less time for wide 12-bit tables and for 16-bit entries,
// 7 % for narrow 8-bit ones.
template <bool kEntries16, int32_t kPerLevel>
struct FixedFill {
  static constexpr std::size_t kBytes = (kEntries16 ? 2 : 1) * std::size_t{kPerLevel};
  static constexpr std::size_t kVector = sizeof(__m128i);
  static_assert(kBytes <= 2 || kBytes % kVector == 0);
  uint8_t* table;
  void operator()(int32_t level, int32_t value) const {
    uint8_t* at = table + kBytes * std::size_t(level);
    if constexpr (kBytes == 1) {
      *at = static_cast<uint8_t>(value);
    } else if constexpr (kBytes == 2) {
      const auto w = static_cast<uint16_t>(value);
      std::memcpy(at, &w, 2);
    } else {
      const __m128i v = kEntries16 ? _mm_set1_epi16(static_cast<short>(value))
                                   : _mm_set1_epi8(static_cast<char>(value));
      for (std::size_t i = 0; i < kBytes; i += kVector)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i), v);
    }
  }
};

// Any other shape: the general block fill.
struct AnyFill {
  uint8_t* table;
  const Geometry& g;
  void operator()(int32_t level, int32_t value) const { fill_levels(table, g, level, 1, value); }
};

struct Midpoints {
  int32_t f;
  int32_t g;
};

// The levels min to max - 1 through the curve; returns f and g as they
// stand after the last level.
template <class Fill>
Midpoints curve_levels(const Fill& fill, const Geometry& g, int32_t min, int32_t max,
                       double exponent) {
  const double step = 1.0 / double(max - min);
  const uint32_t mask = g.entries16 ? 0xFFFFu : 0xFFu;
  double x = 0.0;
  Midpoints m{2, 0};
  for (int32_t level = min; level < max; ++level) {
    const double y = curve_value(x, exponent, g.scale);
    const int32_t v = int32_t(uint32_t(truncate_to_int32(y)) & mask);
    fill(level, v);
    if (v < g.half) m.f = level;
    if (v > g.half && m.g == 0) m.g = level;
    x = x + step;
  }
  return m;
}

constexpr int32_t kWide12PerLevel = 16;  // 2^(16 - 12)

Midpoints curve_levels(uint8_t* scratch, const Geometry& g, int32_t min, int32_t max,
                       double exponent) {
  if (g.per_level == 1)
    return g.entries16 ? curve_levels(FixedFill<true, 1>{scratch}, g, min, max, exponent)
                       : curve_levels(FixedFill<false, 1>{scratch}, g, min, max, exponent);
  if (g.per_level == kWide12PerLevel)
    return g.entries16
               ? curve_levels(FixedFill<true, kWide12PerLevel>{scratch}, g, min, max, exponent)
               : curve_levels(FixedFill<false, kWide12PerLevel>{scratch}, g, min, max, exponent);
  return curve_levels(AnyFill{scratch, g}, g, min, max, exponent);
}

}  // namespace

std::size_t table_entries(int32_t bits, bool wide_index, bool entries16) {
  if (bits < 1 || bits > kFullBits) return 0;
  if (entries16 && bits < CNV_MIN_16BIT_BITS) return 0;
  return wide_index ? CNV_WIDE_ENTRIES : std::size_t{1} << bits;
}

std::size_t table_bytes(int32_t bits, bool wide_index, bool entries16) {
  const std::size_t entries = table_entries(bits, wide_index, entries16);
  return entries == 0 ? 0 : entries * (entries16 ? 2 : 1) + CNV_TABLE_MARGIN;
}

void clamp_points(int32_t levels, int32_t& min, int32_t& max) {
  if (max >= levels) max = levels - 1;
  if (max <= 0) max = 1;
  if (min < 0) min = 0;
  if (min >= max) min = max - 1;
}

bool compute_table(cnv_bwlut* curve) {
  Geometry g;
  if (!geometry_of(*curve, g)) return false;
  auto* scratch = static_cast<uint8_t*>(heap_alloc(g.bytes));
  if (!scratch) return false;

  // Fields an application wrote itself are bounded here, not stored.
  int32_t min = curve->min;
  int32_t max = curve->max;
  clamp_points(curve->levels, min, max);

  const double exponent = 1.0 / curve->gamma;
  fill_levels(scratch, g, 0, min + 1, 0);
  Midpoints m = curve_levels(scratch, g, min, max, exponent);
  if (max == min + 1 && m.g == 0) m.g = max;
  fill_levels(scratch, g, max, curve->levels - max, g.top);
  const int32_t mid = (m.f + m.g) / 2;

  if (curve->mode & CNV_MODE_INVERT) {
    if (g.entries16) {
      for (int32_t i = 0; i < g.entries; ++i) {
        uint16_t e;
        std::memcpy(&e, scratch + 2 * i, 2);
        e = uint16_t(g.top - e);
        std::memcpy(scratch + 2 * i, &e, 2);
      }
    } else {
      for (int32_t i = 0; i < g.entries; ++i) scratch[i] = uint8_t(g.top - scratch[i]);
    }
  }
  // The margin is never computed; it is cleared so no table carries
  // indeterminate bytes.
  const std::size_t computed = g.bytes - CNV_TABLE_MARGIN;
  std::memset(scratch + computed, 0, CNV_TABLE_MARGIN);

  std::memcpy(curve->table, scratch, g.bytes);
  curve->mid = mid;
  heap_free(scratch);
  return true;
}

}  // namespace nolcnv

extern "C" {

NOLCNV_API void convert_set(cnv_bwlut* curve) { nolcnv::compute_table(curve); }

NOLCNV_API void memsetw(void* dest, int value, uint32_t count) {
  nolcnv::fill_words(static_cast<uint8_t*>(dest), static_cast<uint16_t>(value), count);
}

}  // extern "C"
