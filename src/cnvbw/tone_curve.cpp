/*
 * Builds a brightness lookup table: levels up to a lower point give 0, levels from an upper point
 * give the top value, and a power or sRGB-like curve runs between them. The layout is worked out
 * first, from bit depth, index width and entry size, and every later step takes its sizes from it.
 * The table is filled, optionally inverted and padded in a scratch buffer, then copied to the
 * caller's structure with its mid level.
 */
#include "cnvbw/tone_curve.h"

#include <cmath>
#include <cstring>

#include "cnvbw/heap.h"

extern "C" {
// Read for each curve value while a table is built, so it must be set before convert_set; tables
// already built keep their contents.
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
  int32_t per_level;   // r: entries per level
  int32_t entries;     // computed entries
  std::size_t bytes;   // whole table
  double scale;        // S
  int32_t top;         // T
  int32_t half;        // H
};

// Returns false for an unsupported depth or when levels is not 2^bits. With a wide index each
// level owns a run of equal entries: 12 bits give 1 << 4 = 16 per level.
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
  // Written as a negated range test so that NaN, which fails both comparisons, is caught too.
  if (!(y > -2147483649.0 && y < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(y);
}

double curve_value(double x, double exponent, double scale) {
  // The sRGB-like branch ignores exponent, so gamma has no effect while the flag is set.
  if (bDosRGBGamma != 0) {
    if (x <= kSrgbThreshold) return scale * kSrgbLinearSlope * x;
    return (std::pow(x, 1.0 / kSrgbExponent) * kSrgbScale - kSrgbOffset) * scale;
  }
  return std::pow(x, exponent) * scale;
}

// The block fill of 16-bit entries behind memsetw, inline so that the fills
// of one level each make no call.
inline void fill_words(uint8_t* dest, uint16_t w, std::size_t count) {
  // The multiplication copies w into all four words: 0x1234 becomes 0x1234123412341234. The memcpy
  // stores let dest be unaligned.
  const uint64_t four = w * uint64_t{0x0001000100010001};
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) std::memcpy(dest + 2 * i, &four, 8);
  for (; i < count; ++i) std::memcpy(dest + 2 * i, &w, 2);
}

// first and count are in levels, not entries: with 16 entries per level, level 2 covers entries 32
// to 47.
void fill_levels(uint8_t* table, const Geometry& g, int32_t first, int32_t count,
                 int32_t value) {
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

}  // namespace

std::size_t table_bytes(int32_t bits, bool wide_index, bool entries16) {
  if (bits < 1 || bits > kFullBits) return 0;
  if (entries16 && bits < CNV_MIN_16BIT_BITS) return 0;
  const std::size_t entries = wide_index ? CNV_WIDE_ENTRIES : std::size_t{1} << bits;
  return entries * (entries16 ? 2 : 1) + CNV_TABLE_MARGIN;
}

// max is settled before min, which depends on it. For two or more levels the result satisfies 0 <=
// min < max < levels: 300 and 300 with 256 levels become 254 and 255.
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
  const double step = 1.0 / double(max - min);
  fill_levels(scratch, g, 0, min + 1, 0);

  double x = 0.0;
  int32_t f = 2;
  int32_t g_first = 0;
  const uint32_t mask = g.entries16 ? 0xFFFFu : 0xFFu;
  for (int32_t level = min; level < max; ++level) {
    const double y = curve_value(x, exponent, g.scale);
    // INT32_MIN has its low 16 bits clear, so an unrepresentable value is stored as 0.
    const int32_t v = int32_t(uint32_t(truncate_to_int32(y)) & mask);
    fill_levels(scratch, g, level, 1, v);
    // f ends as the last level below half, g_first as the first above it; a value equal to half
    // moves neither. For 8-bit entries, gamma 1, min 0 and max 255, these are 127 and 129, so mid
    // is 128.
    if (v < g.half) f = level;
    if (v > g.half && g_first == 0) g_first = level;
    // The running sum carries its rounding into the entries; computing x by multiplication could
    // change some of them.
    x = x + step;
  }
  // Here the loop ran only once, at x = 0, and found no level above half.
  if (max == min + 1 && g_first == 0) g_first = max;
  fill_levels(scratch, g, max, curve->levels - max, g.top);
  const int32_t mid = (f + g_first) / 2;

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

  // Reached only after every check has passed, so a failure leaves the old table and mid in place.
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
