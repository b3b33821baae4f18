// Fast forms of the bilinear Bayer interpolation: the table indices of a
// run of columns are computed in 16-bit vector lanes into a small index row
// that stays in L1, then each pixel takes its three table reads. The
// indices are those of the plain kernel (bayer_interpolate.cpp), exactly.
//
// With W[c] = 3q(R[c]) + q(D[c]) over the red rows R, D and V[c] likewise
// over the blue rows, every interior index is a 3:1 blend of two of them:
// red 3W[x] + W[x-2] at even x and 3W[x-1] + W[x+1] at odd x, blue
// 3V[x-1] + V[x+1] at even x and 3V[x] + V[x-2] at odd x. Each term is at
// most 16 * 4095, so every sum fits an unsigned 16-bit lane.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/word_lanes.h"
#include "bayer/bayer.h"
#include "nolcnv.h"

namespace {

using nolcnv::Tables;

using nolcnv::Exchange;
using nolcnv::Isa;
using nolcnv::Pixel24;
using nolcnv::Pixel32;

// The rows one output row reads, named as in the plain kernel's row.
struct Rows {
  const uint16_t* near_red;
  const uint16_t* far_red;
  const uint16_t* blue;
  const uint16_t* far_blue;
};

// Columns whose indices are computed before their pixels are written; the
// last run of a row may be up to twice as long, so that it still holds a
// whole vector.
constexpr int32_t kRun = 256;

struct IndexRow {
  uint16_t blue[2 * kRun];
  uint16_t green[2 * kRun];
  uint16_t red[2 * kRun];
};

// Column c of the row as the native phase sees it.
template <bool kSwapColumns>
uint32_t at(const uint16_t* row, int32_t c) {
  return row[kSwapColumns ? c ^ 1 : c];
}

constexpr uint32_t q(uint32_t v) { return v >> 4; }

// One column by the plain kernel's expressions: the edge columns, and the
// few interior columns that no whole vector covers.
template <bool kSwapColumns>
void column_index(int32_t width, const Rows& rows, int32_t x, IndexRow& idx, int32_t i) {
  const auto R = [&](int32_t c) { return at<kSwapColumns>(rows.near_red, c); };
  const auto D = [&](int32_t c) { return at<kSwapColumns>(rows.far_red, c); };
  const auto B = [&](int32_t c) { return at<kSwapColumns>(rows.blue, c); };
  const auto A = [&](int32_t c) { return at<kSwapColumns>(rows.far_blue, c); };
  const int32_t last = width - 1;
  uint32_t b, g, r;
  if (x == 0) {
    b = (3 * B(1) + A(1)) >> 2;
    g = (3 * B(0) + A(0)) >> 2;
    r = (3 * R(0) + D(0)) >> 2;
  } else if (x == last) {
    b = (9 * B(last) + 3 * B(last - 2) + 3 * A(last) + A(last - 2)) >> 4;
    g = (R(last) + B(last - 1)) >> 1;
    r = (3 * R(last - 1) + D(last - 1)) >> 2;
  } else if (x % 2 == 1) {
    const int32_t xb = x == 1 ? 1 : x - 2;
    b = 9 * q(B(x)) + 3 * q(B(xb)) + 3 * q(A(x)) + q(A(xb));
    g = (B(x - 1) + R(x)) >> 1;
    r = 9 * q(R(x - 1)) + 3 * q(R(x + 1)) + 3 * q(D(x - 1)) + q(D(x + 1));
  } else {
    b = 9 * q(B(x - 1)) + 3 * q(B(x + 1)) + 3 * q(A(x - 1)) + q(A(x + 1));
    g = (R(x - 1) + B(x)) >> 1;
    r = 9 * q(R(x)) + 3 * q(D(x)) + 3 * q(R(x - 2)) + q(D(x - 2));
  }
  idx.blue[i] = static_cast<uint16_t>(b);
  idx.green[i] = static_cast<uint16_t>(g);
  idx.red[i] = static_cast<uint16_t>(r);
}

// Indices of columns [x, end) into blue, green, red. x is even and at
// least 2, end - x a positive multiple of the lane count, and
// end + 2 <= width: a vector at x reads columns x - 2 to x + lanes + 1.
using VectorIndices = void (*)(const Rows&, int32_t x, int32_t end, uint16_t* blue,
                               uint16_t* green, uint16_t* red);

// ---- SSE2: 8 columns per step ----------------------------------------------

template <bool kSwapColumns>
__m128i load_sse2(const uint16_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if constexpr (kSwapColumns) return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
  return v;
}

inline __m128i times3_sse2(__m128i v) { return _mm_add_epi16(_mm_add_epi16(v, v), v); }

// 3q(near) + q(far).
inline __m128i blend_sse2(__m128i near, __m128i far) {
  return _mm_add_epi16(times3_sse2(_mm_srli_epi16(near, 4)), _mm_srli_epi16(far, 4));
}

// Even columns sit in the low half of each 32-bit lane, odd in the high.
inline __m128i even_odd_sse2(__m128i even, __m128i odd) {
  // Two masks, not and/andnot of one: andnot overwrites its mask operand,
  // which then costs a copy every use.
  const __m128i low = _mm_set1_epi32(0xFFFF);
  const __m128i high = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
  return _mm_or_si128(_mm_and_si128(even, low), _mm_and_si128(odd, high));
}

// U as in the AVX2 form below: W in the even lanes, V in the odd.
template <bool kSwapColumns>
inline __m128i u_sse2(const Rows& rows, int32_t x) {
  return blend_sse2(even_odd_sse2(load_sse2<kSwapColumns>(rows.near_red + x),
                                  load_sse2<kSwapColumns>(rows.blue + x)),
                    even_odd_sse2(load_sse2<kSwapColumns>(rows.far_red + x),
                                  load_sse2<kSwapColumns>(rows.far_blue + x)));
}

// The 8 lanes that start `lanes` columns into `now`, from `now` and the
// vector after it.
template <int kLanes>
inline __m128i lanes_on_sse2(__m128i now, __m128i after) {
  return _mm_or_si128(_mm_srli_si128(now, 2 * kLanes), _mm_slli_si128(after, 16 - 2 * kLanes));
}

// One step at x from U at x - 2 (um), x (u0) and W at x + 2 in the even
// lanes of wp.
template <bool kSwapColumns>
inline void step_sse2(const Rows& rows, int32_t x, __m128i um, __m128i u0, __m128i wp,
                      uint16_t* blue, uint16_t* green, uint16_t* red) {
  const __m128i one = _mm_set1_epi16(1);
  const __m128i rm = load_sse2<kSwapColumns>(rows.near_red + x - 2);
  const __m128i r0 = load_sse2<kSwapColumns>(rows.near_red + x);
  const __m128i b0 = load_sse2<kSwapColumns>(rows.blue + x);
  const __m128i u03 = times3_sse2(u0);
  const __m128i mixed = _mm_add_epi16(u03, um);
  const __m128i r = even_odd_sse2(mixed, _mm_slli_epi32(_mm_add_epi16(u03, wp), 16));
  const __m128i b = even_odd_sse2(_mm_srli_epi32(_mm_add_epi16(times3_sse2(um), u0), 16), mixed);
  // Green pairs R[x-1] with B[x] at even x and B[x-1] with R[x] at odd x;
  // (s + t) >> 1 is the rounded-up mean less the low bit of s ^ t.
  const __m128i s = _mm_or_si128(_mm_srli_epi32(rm, 16), _mm_slli_epi32(b0, 16));
  const __m128i t = even_odd_sse2(b0, r0);
  const __m128i g = _mm_sub_epi16(_mm_avg_epu16(s, t), _mm_and_si128(_mm_xor_si128(s, t), one));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(blue), b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(green), g);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(red), r);
}

// Each step takes U of the step after it, once, for its own W at x + 2 and
// for that step's U at x - 2; the last step, which may not read that far,
// blends its W at x + 2 from the rows.
template <bool kSwapColumns>
void indices_sse2(const Rows& rows, int32_t x, int32_t end, uint16_t* blue, uint16_t* green,
                  uint16_t* red) {
  const Rows local = rows;  // the index stores cannot be taken to change it
  __m128i um = u_sse2<kSwapColumns>(local, x - 2);
  __m128i u0 = u_sse2<kSwapColumns>(local, x);
  for (; x + 8 < end; x += 8, blue += 8, green += 8, red += 8) {
    const __m128i next = u_sse2<kSwapColumns>(local, x + 8);
    step_sse2<kSwapColumns>(local, x, um, u0, lanes_on_sse2<2>(u0, next), blue, green, red);
    um = lanes_on_sse2<6>(u0, next);
    u0 = next;
  }
  const __m128i wp = blend_sse2(load_sse2<kSwapColumns>(local.near_red + x + 2),
                                load_sse2<kSwapColumns>(local.far_red + x + 2));
  step_sse2<kSwapColumns>(local, x, um, u0, wp, blue, green, red);
}

// ---- AVX2: 16 columns per step ---------------------------------------------

template <bool kSwapColumns>
NOLCNV_TARGET_AVX2 __m256i load_avx2(const uint16_t* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  if constexpr (kSwapColumns) {
    const __m256i pairs = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                           2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    return _mm256_shuffle_epi8(v, pairs);
  }
  return v;
}

NOLCNV_TARGET_AVX2 inline __m256i times3_avx2(__m256i v) {
  return _mm256_add_epi16(_mm256_add_epi16(v, v), v);
}

NOLCNV_TARGET_AVX2 inline __m256i blend_avx2(__m256i near, __m256i far) {
  return _mm256_add_epi16(times3_avx2(_mm256_srli_epi16(near, 4)), _mm256_srli_epi16(far, 4));
}

// The 16 columns that start two to the left of this step, from the lanes of
// this step and of the step before.
NOLCNV_TARGET_AVX2 inline __m256i two_left_avx2(__m256i before, __m256i now) {
  return _mm256_alignr_epi8(now, _mm256_permute2x128_si256(before, now, 0x21), 12);
}

// Red reads W only at even columns and blue V only at odd ones, so one
// vector U holds both: W in the even lanes, V in the odd. Per pair of lanes
// k (columns x + 2k and x + 2k + 1), with U0 at x, Um at x - 2 and Wp = W
// at x + 2: red is 3 U0 + Um (even) and 3 U0 + Wp moved up a lane (odd);
// blue is 3 Um + U0 moved down a lane (even) and 3 U0 + Um (odd).
template <bool kSwapColumns>
NOLCNV_TARGET_AVX2 inline __m256i u_avx2(const Rows& rows, int32_t x) {
  const __m256i near = _mm256_blend_epi16(load_avx2<kSwapColumns>(rows.near_red + x),
                                          load_avx2<kSwapColumns>(rows.blue + x), 0xAA);
  const __m256i far = _mm256_blend_epi16(load_avx2<kSwapColumns>(rows.far_red + x),
                                         load_avx2<kSwapColumns>(rows.far_blue + x), 0xAA);
  return blend_avx2(near, far);
}

// One step at x; returns its U0, from which the step after it takes its Um
// instead of from four more loads. The first step of a call has no step
// before it and blends Um from the rows.
template <bool kSwapColumns, bool kFirst>
NOLCNV_TARGET_AVX2 inline __m256i step_avx2(const Rows rows, int32_t x, __m256i before,
                                            uint16_t* blue, uint16_t* green, uint16_t* red) {
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i rm = load_avx2<kSwapColumns>(rows.near_red + x - 2);
  const __m256i r0 = load_avx2<kSwapColumns>(rows.near_red + x);
  const __m256i b0 = load_avx2<kSwapColumns>(rows.blue + x);
  const __m256i u0 = u_avx2<kSwapColumns>(rows, x);
  const __m256i um = kFirst ? u_avx2<kSwapColumns>(rows, x - 2) : two_left_avx2(before, u0);
  const __m256i wp = blend_avx2(load_avx2<kSwapColumns>(rows.near_red + x + 2),
                                load_avx2<kSwapColumns>(rows.far_red + x + 2));
  const __m256i u03 = times3_avx2(u0);
  const __m256i mixed = _mm256_add_epi16(u03, um);
  // 0xAA takes the odd columns from the second operand.
  const __m256i r =
      _mm256_blend_epi16(mixed, _mm256_slli_epi32(_mm256_add_epi16(u03, wp), 16), 0xAA);
  const __m256i b = _mm256_blend_epi16(
      _mm256_srli_epi32(_mm256_add_epi16(times3_avx2(um), u0), 16), mixed, 0xAA);
  const __m256i s = _mm256_or_si256(_mm256_srli_epi32(rm, 16), _mm256_slli_epi32(b0, 16));
  const __m256i t = _mm256_blend_epi16(b0, r0, 0xAA);
  const __m256i g =
      _mm256_sub_epi16(_mm256_avg_epu16(s, t), _mm256_and_si256(_mm256_xor_si256(s, t), one));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(blue), b);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(green), g);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(red), r);
  return u0;
}

template <bool kSwapColumns>
NOLCNV_TARGET_AVX2 void indices_avx2(const Rows& rows, int32_t x, int32_t end, uint16_t* blue,
                                     uint16_t* green, uint16_t* red) {
  const Rows local = rows;  // the index stores cannot be taken to change it
  __m256i before =
      step_avx2<kSwapColumns, true>(local, x, _mm256_setzero_si256(), blue, green, red);
  for (x += 16, blue += 16, green += 16, red += 16; x < end;
       x += 16, blue += 16, green += 16, red += 16)
    before = step_avx2<kSwapColumns, false>(local, x, before, blue, green, red);
}

// ---- Pixels from the index row ---------------------------------------------

// Pixels [0, n) of a run from its index row. Every pixel is one 4-byte
// store; in the 24-bit image its fourth byte lands on the next pixel, which
// is written after it, so only the last pixel of a row is stored bytewise.
template <typename Pixel>
void put_pixels(int32_t n, bool row_end, const IndexRow& idx, const Tables& t, uint8_t* out) {
  // Locals, so that the byte stores cannot be taken to change them.
  const uint8_t* const red = t.red;
  const uint8_t* const green = t.green;
  const uint8_t* const blue = t.blue;
  const uint16_t* const ib = idx.blue;
  const uint16_t* const ig = idx.green;
  const uint16_t* const ir = idx.red;
  const int32_t whole = Pixel::kBytes == Pixel24::kBytes && row_end ? n - 1 : n;
  for (int32_t i = 0; i < whole; ++i) {
    const uint32_t w = Pixel32::word(blue[ib[i]], green[ig[i]], red[ir[i]]);
    std::memcpy(out + static_cast<std::size_t>(i) * Pixel::kBytes, &w, sizeof w);
  }
  for (int32_t i = whole; i < n; ++i)
    Pixel::put(out + static_cast<std::size_t>(i) * Pixel::kBytes, blue[ib[i]], green[ig[i]],
               red[ir[i]]);
}

// The channels of a group of pixels, in the byte order of a pixel: blue,
// green, red (and the zero byte of the 32-bit pixel).
struct Channels {
  const uint8_t* table[3];
  const uint16_t* index[3];
  Channels(const Tables& t, const IndexRow& idx, int32_t i)
      : table{t.blue, t.green, t.red}, index{idx.blue + i, idx.green + i, idx.red + i} {}
};

// SSE2 has no byte inserts: the bytes of a pixel are built in a general
// register, each table byte loaded straight into its low or second byte and
// pushed up by shifts, so that a byte costs its index load and its table
// load and little else. The byte names %h and %b exist for rax-rdx only
// (Q), and an instruction naming a second byte cannot address through
// r8-r15 (R for the tables and the index). The asm reads the tables
// undeclared: the clobber keeps the compiler from moving stores across it.

// The tables and the column of the index row of a group of 8 pixels. The
// asm reads every index through the row pointer and the column, two
// registers, at constant offsets: as separate memory operands they would
// need an address register each where nothing is optimised.
struct Group {
  const uint8_t* table[3];  // blue, green, red
  const IndexRow* row;
  std::size_t at;
};

constexpr int32_t kGroupSse2 = 8;

// Where pixel k's index of a channel lies in the index row, less the column
// of the group (each asm addresses it as row + offset + 2 * at).
template <int32_t k>
constexpr std::size_t kBlueAt = offsetof(IndexRow, blue) + k * sizeof(uint16_t);
template <int32_t k>
constexpr std::size_t kGreenAt = offsetof(IndexRow, green) + k * sizeof(uint16_t);
template <int32_t k>
constexpr std::size_t kRedAt = offsetof(IndexRow, red) + k * sizeof(uint16_t);

// The 0x00RRGGBB word of pixel k of a group. The index row is read
// undeclared as well; its address is an operand, so it escapes to the asm.
template <int32_t k>
inline uint32_t pixel_word(const Group& c) {
  uint64_t r, i;
  asm("movzwl %c[ir](%[row],%[at],2), %k[i]\n\t"
      "movzbl (%[red],%[i]), %k[r]\n\t"
      "shll $16, %k[r]\n\t"
      "movzwl %c[ig](%[row],%[at],2), %k[i]\n\t"
      "movb (%[g],%[i]), %h[r]\n\t"
      "movzwl %c[ib](%[row],%[at],2), %k[i]\n\t"
      "movb (%[b],%[i]), %b[r]"
      : [r] "=&Q"(r), [i] "=&R"(i)
      : [row] "r"(c.row), [at] "r"(c.at), [ib] "i"(kBlueAt<k>), [ig] "i"(kGreenAt<k>),
        [ir] "i"(kRedAt<k>), [b] "R"(c.table[0]), [g] "R"(c.table[1]), [red] "R"(c.table[2])
      : "memory");
  return static_cast<uint32_t>(r);
}

// Pixels k and k + 1 of a group as the 8 bytes b g r 0 b g r 0. The movzbl
// of the second red clears the bytes above it and the shifts clear the
// zero bytes. (Building the 24-bit pixels eight bytes at a time this way,
// eight byte merges a word, ran slower than a word per pixel.)
template <int32_t k>
inline uint64_t pixel_pair(const Group& c) {
  uint64_t r, i;
  asm("movzwl %c[r1](%[row],%[at],2), %k[i]\n\t"
      "movzbl (%[red],%[i]), %k[r]\n\t"
      "shlq $16, %[r]\n\t"
      "movzwl %c[g1](%[row],%[at],2), %k[i]\n\t"
      "movb (%[g],%[i]), %h[r]\n\t"
      "movzwl %c[b1](%[row],%[at],2), %k[i]\n\t"
      "movb (%[b],%[i]), %b[r]\n\t"
      "shlq $16, %[r]\n\t"
      "movzwl %c[r0](%[row],%[at],2), %k[i]\n\t"
      "movb (%[red],%[i]), %b[r]\n\t"
      "shlq $16, %[r]\n\t"
      "movzwl %c[g0](%[row],%[at],2), %k[i]\n\t"
      "movb (%[g],%[i]), %h[r]\n\t"
      "movzwl %c[b0](%[row],%[at],2), %k[i]\n\t"
      "movb (%[b],%[i]), %b[r]"
      : [r] "=&Q"(r), [i] "=&R"(i)
      : [row] "r"(c.row), [at] "r"(c.at), [b0] "i"(kBlueAt<k>), [g0] "i"(kGreenAt<k>),
        [r0] "i"(kRedAt<k>), [b1] "i"(kBlueAt<k + 1>), [g1] "i"(kGreenAt<k + 1>),
        [r1] "i"(kRedAt<k + 1>), [b] "R"(c.table[0]), [g] "R"(c.table[1]), [red] "R"(c.table[2])
      : "memory");
  return r;
}

// A group of 8 pixels. The 24-bit pixel words overlap, each writing the
// first byte of the next; the last one instead ends at the group's end and
// begins with the red byte of the pixel before it.
template <typename Pixel, int32_t... k>
inline void group_sse2(const Group& c, uint8_t* out, std::integer_sequence<int32_t, k...>) {
  if constexpr (Pixel::kBytes == Pixel24::kBytes) {
    constexpr int32_t kLast = kGroupSse2 - 1;
    uint32_t w = 0;
    ((w = pixel_word<k>(c), std::memcpy(out + Pixel24::kBytes * k, &w, sizeof w)), ...);
    static_assert(sizeof...(k) == kLast);
    w = w >> 16 | pixel_word<kLast>(c) << 8;
    std::memcpy(out + Pixel24::kBytes * kGroupSse2 - sizeof w, &w, sizeof w);
  } else {
    uint64_t w = 0;
    ((w = pixel_pair<2 * k>(c), std::memcpy(out + 2 * Pixel32::kBytes * k, &w, sizeof w)), ...);
  }
}

template <typename Pixel>
void put_pixels_sse2(int32_t n, bool row_end, const IndexRow& idx, const Tables& t,
                     uint8_t* out) {
  // Seven overlapping words and the last, or four pairs.
  constexpr int32_t kSteps = Pixel::kBytes == Pixel24::kBytes ? kGroupSse2 - 1 : kGroupSse2 / 2;
  if (n < kGroupSse2) return put_pixels<Pixel>(n, row_end, idx, t, out);
  Group c{{t.blue, t.green, t.red}, &idx, 0};
  // The last group moves back to end at n and rewrites a few pixels with
  // the same bytes.
  const std::size_t last = static_cast<std::size_t>(n - kGroupSse2);
  for (;; c.at += kGroupSse2, out += kGroupSse2 * Pixel::kBytes) {
    if (c.at > last) {
      out -= (c.at - last) * Pixel::kBytes;
      c.at = last;
    }
    group_sse2<Pixel>(c, out, std::make_integer_sequence<int32_t, kSteps>{});
    if (c.at == last) break;
  }
}

// Byte p of the image bytes of a group that starts at the channels' column;
// the indices come four to a load.
template <std::size_t kBytes, int32_t p>
NOLCNV_TARGET_AVX2 inline uint32_t group_byte(const Channels c) {
  constexpr int32_t pixel = p / static_cast<int32_t>(kBytes);
  constexpr int32_t channel = p % static_cast<int32_t>(kBytes);
  if constexpr (channel == 3) {
    return 0;
  } else {
    constexpr int32_t lane = pixel % 4;
    uint64_t w;
    std::memcpy(&w, c.index[channel] + (pixel - lane), sizeof w);
    const uint64_t i = nolcnv::lane16_avx2<lane>(w);
    return c.table[channel][i];
  }
}

// AVX2 (and with it SSE4.1): each table byte is inserted straight into its
// place in a 16-byte vector; a group of 16 pixels makes 3 or 4 vectors,
// with no shifting or merging of bytes in general registers.
constexpr int32_t kGroup = 16;

template <std::size_t kBytes, int32_t first, int32_t... j>
NOLCNV_TARGET_AVX2 inline __m128i vector16(const Channels c, std::integer_sequence<int32_t, j...>) {
  __m128i v = _mm_cvtsi32_si128(static_cast<int32_t>(group_byte<kBytes, first>(c)));
  // The zero byte of a 32-bit pixel is already zero.
  ((v = (first + j + 1) % kBytes == 3
            ? v
            : _mm_insert_epi8(v, static_cast<int32_t>(group_byte<kBytes, first + j + 1>(c)),
                              j + 1)),
   ...);
  return v;
}

template <typename Pixel, int32_t... v>
NOLCNV_TARGET_AVX2 inline void group_avx2(const Channels c, uint8_t* out,
                                          std::integer_sequence<int32_t, v...>) {
  ((_mm_storeu_si128(
       reinterpret_cast<__m128i*>(out + 16 * v),
       vector16<Pixel::kBytes, 16 * v>(c, std::make_integer_sequence<int32_t, 15>{}))),
   ...);
}

template <typename Pixel>
NOLCNV_TARGET_AVX2 void put_pixels_avx2(int32_t n, bool row_end, const IndexRow& idx,
                                        const Tables& t, uint8_t* out) {
  constexpr int32_t kVectors = static_cast<int32_t>(Pixel::kBytes);
  if (n < kGroup) return put_pixels<Pixel>(n, row_end, idx, t, out);
  const Tables tables = t;  // a local: the vector stores cannot be taken to change it
  // The last group moves back to end at n and rewrites a few pixels with
  // the same bytes.
  for (int32_t i = 0;; i += kGroup) {
    if (i > n - kGroup) i = n - kGroup;
    group_avx2<Pixel>(Channels(tables, idx, i), out + static_cast<std::size_t>(i) * Pixel::kBytes,
                      std::make_integer_sequence<int32_t, kVectors>{});
    if (i == n - kGroup) break;
  }
}

// ---- Rows and frames ---------------------------------------------------------

using PutPixels = void (*)(int32_t n, bool row_end, const IndexRow& idx, const Tables& t,
                           uint8_t* out);

struct Form {
  VectorIndices indices;
  PutPixels put;
  int32_t lanes;
};

template <typename Pixel, bool kSwapColumns>
Form form_for(Isa isa) {
  // Measured: with the indices read four at a time, byte inserts beat the
  // register words (three byte merges a pixel) for both pixel sizes.
  if (isa == Isa::kAvx2) return {indices_avx2<kSwapColumns>, put_pixels_avx2<Pixel>, 16};
  return {indices_sse2<kSwapColumns>, put_pixels_sse2<Pixel>, 8};
}

template <typename Pixel, bool kSwapColumns>
void fast_row(int32_t width, const Rows& rows, const Form& form, const Tables& t,
              uint8_t* out) {
  IndexRow idx;
  for (int32_t start = 0; start < width;) {
    const int32_t end = width - start < 2 * kRun ? width : start + kRun;
    // Vectors cover columns 2 to width - 3; the last one of a row may
    // overlap the one before it.
    const int32_t lo = start < 2 ? 2 : start;
    const int32_t hi = end < width - 2 ? end : width - 2;
    int32_t rest = lo;
    if (hi - lo >= form.lanes) {
      const int32_t whole = lo + ((hi - lo) & -form.lanes);  // lanes: a power of two
      const int32_t o = lo - start;
      form.indices(rows, lo, whole, idx.blue + o, idx.green + o, idx.red + o);
      if (whole < hi) {
        const int32_t x = hi - form.lanes, ox = x - start;
        form.indices(rows, x, hi, idx.blue + ox, idx.green + ox, idx.red + ox);
      }
      rest = hi;
    }
    for (int32_t x = start; x < lo && x < end; ++x)
      column_index<kSwapColumns>(width, rows, x, idx, x - start);
    for (int32_t x = rest; x < end; ++x) column_index<kSwapColumns>(width, rows, x, idx, x - start);
    form.put(end - start, end == width, idx, t,
             out + static_cast<std::size_t>(start) * Pixel::kBytes);
    start = end;
  }
}

// The plain kernel's walk over row pairs, on the frame's rows in the native
// phase: with the rows exchanged, native row r is frame row r ^ 1.
template <typename Pixel, int32_t first_pair_m, bool kSwapColumns>
void fast_interpolate(Isa isa, int32_t width, int32_t height, const uint16_t* frame,
                      bool swap_rows, uint8_t* output, const cnv_colorlut* colorlut) {
  const Form form = form_for<Pixel, kSwapColumns>(isa);
  const Tables t(*colorlut);
  const std::size_t out_stride = static_cast<std::size_t>(width) * Pixel::kBytes;
  const int32_t flip = swap_rows ? 1 : 0;
  const auto row = [&](int32_t r) { return frame + static_cast<std::size_t>(r ^ flip) * width; };

  for (int32_t y = 0; y < height; y += 2) {
    const auto [a, d, n, f, m] = nolcnv::pair_rows(y, height, first_pair_m);
    uint8_t* out = output + static_cast<std::size_t>(y) * out_stride;
    fast_row<Pixel, kSwapColumns>(width, {row(y), row(d), row(y + 1), row(a)}, form, t, out);
    fast_row<Pixel, kSwapColumns>(width, {row(n), row(m), row(y + 1), row(f)}, form, t,
                                  out + out_stride);
  }
}

template <typename Pixel, int32_t first_pair_m>
void dispatch(Isa isa, int32_t width, int32_t height, const uint16_t* frame, uint8_t* output,
              const cnv_colorlut* colorlut, Exchange exchange) {
  if (height <= 0 || !nolcnv::bayer_size_ok(width, height, nolcnv::kInterpolateMinSize)) return;
  if (exchange.columns)
    fast_interpolate<Pixel, first_pair_m, true>(isa, width, height, frame, exchange.rows, output,
                                                colorlut);
  else
    fast_interpolate<Pixel, first_pair_m, false>(isa, width, height, frame, exchange.rows,
                                                 output, colorlut);
}

}  // namespace

namespace nolcnv {

void fast_interpolate_bmp24(Isa isa, int32_t width, int32_t height, const uint16_t* frame,
                            uint8_t* output, const cnv_colorlut* colorlut, Exchange exchange) {
  dispatch<Pixel24, 2>(isa, width, height, frame, output, colorlut, exchange);
}

void fast_interpolate_bmp32(Isa isa, int32_t width, int32_t height, const uint16_t* frame,
                            uint8_t* output, const cnv_colorlut* colorlut, Exchange exchange) {
  dispatch<Pixel32, 0>(isa, width, height, frame, output, colorlut, exchange);
}

}  // namespace nolcnv
