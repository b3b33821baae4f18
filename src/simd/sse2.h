// The SSE2 vocabulary (the x86-64 baseline): 16-byte integer and double
// vectors, each operation named for what it does to which lanes, so that an
// algorithm written once over a width struct (V128 here, avx2::V256,
// avx512::V512, ...) compiles for every set. Lane types in the names: u8,
// u16, u32, u64 for wrapping or unsigned operations, i16 and i32 where the
// sign matters, f64 for doubles. Byte shifts, byte shuffles and unpacks work
// within each 16-byte block of a wider vector, as the instructions do.
#pragma once

#include "simd/intrinsics.h"

#include <cstdint>
#include <cstring>

#include "simd/target.h"

NOLCNV_TARGET_BEGIN(sse2)
namespace nolcnv::simd {

// Lane k (0 to 3) of four 16-bit values read as one 64-bit word, the first
// in the low bits, each by its shortest form: a 32-bit shift clears the bits
// above. Where each value is a load of its own, the loads bound a loop of
// table reads; four to a load, they do not.
template <int k>
NOLCNV_SIMD_INLINE uint32_t lane16(uint64_t w) {
  static_assert(k >= 0 && k < 4);
  if constexpr (k == 0)
    return static_cast<uint16_t>(w);
  else if constexpr (k == 1)
    return static_cast<uint32_t>(w) >> 16;
  else if constexpr (k == 2)
    return static_cast<uint16_t>(w >> 32);
  else
    return static_cast<uint32_t>(w >> 48);
}

// Unaligned scalar loads and stores, by memcpy (one mov each).
NOLCNV_SIMD_INLINE uint64_t load_u64(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
NOLCNV_SIMD_INLINE void store_u64(void* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }
NOLCNV_SIMD_INLINE void store_u32(void* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

namespace sse2 {

struct V128 {
  using V = __m128i;
  using D = __m128d;
  static constexpr int kBytes = 16;
  static constexpr int kLanesU16 = kBytes / 2;
  static constexpr int kLanesU32 = kBytes / 4;

  // Loads and stores: unaligned; aligned (kBytes); streaming, around the
  // caches (aligned, and the call that used them ends with a store fence).
  NOLCNV_SIMD_INLINE static V load(const void* p) {
    return _mm_loadu_si128(static_cast<const V*>(p));
  }
  NOLCNV_SIMD_INLINE static V load_aligned(const void* p) {
    return _mm_load_si128(static_cast<const V*>(p));
  }
  NOLCNV_SIMD_INLINE static void store(void* p, V v) { _mm_storeu_si128(static_cast<V*>(p), v); }
  NOLCNV_SIMD_INLINE static void store_aligned(void* p, V v) {
    _mm_store_si128(static_cast<V*>(p), v);
  }
  NOLCNV_SIMD_INLINE static void store_stream(void* p, V v) {
    _mm_stream_si128(static_cast<V*>(p), v);
  }
  template <bool kStream>
  NOLCNV_SIMD_INLINE static void store_or_stream(void* p, V v) {
    if constexpr (kStream)
      store_stream(p, v);
    else
      store(p, v);
  }

  // Constants and scalars. from_u32/from_u64 put a value in lane 0 and
  // clear the rest; to_u32/to_u64 read lane 0.
  NOLCNV_SIMD_INLINE static V zero() { return _mm_setzero_si128(); }
  NOLCNV_SIMD_INLINE static V set1_u8(uint8_t v) { return _mm_set1_epi8(static_cast<char>(v)); }
  NOLCNV_SIMD_INLINE static V set1_u16(uint16_t v) {
    return _mm_set1_epi16(static_cast<int16_t>(v));
  }
  NOLCNV_SIMD_INLINE static V set1_u32(uint32_t v) {
    return _mm_set1_epi32(static_cast<int32_t>(v));
  }
  NOLCNV_SIMD_INLINE static V set1_u64(uint64_t v) {
    return _mm_set1_epi64x(static_cast<long long>(v));
  }
  NOLCNV_SIMD_INLINE static V from_u32(uint32_t v) {
    return _mm_cvtsi32_si128(static_cast<int>(v));
  }
  NOLCNV_SIMD_INLINE static V from_u64(uint64_t v) {
    return _mm_cvtsi64_si128(static_cast<long long>(v));
  }
  NOLCNV_SIMD_INLINE static uint32_t to_u32(V v) {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  }
  NOLCNV_SIMD_INLINE static uint64_t to_u64(V v) {
    return static_cast<uint64_t>(_mm_cvtsi128_si64(v));
  }
  // Lane i of v replaced by x.
  template <int i>
  NOLCNV_SIMD_INLINE static V insert_u16(V v, uint32_t x) {
    return _mm_insert_epi16(v, static_cast<int>(x), i);
  }

  // Lane arithmetic.
  NOLCNV_SIMD_INLINE static V add_u16(V a, V b) { return _mm_add_epi16(a, b); }
  NOLCNV_SIMD_INLINE static V sub_u16(V a, V b) { return _mm_sub_epi16(a, b); }
  NOLCNV_SIMD_INLINE static V add_u32(V a, V b) { return _mm_add_epi32(a, b); }
  NOLCNV_SIMD_INLINE static V sub_u32(V a, V b) { return _mm_sub_epi32(a, b); }
  NOLCNV_SIMD_INLINE static V add_u64(V a, V b) { return _mm_add_epi64(a, b); }
  NOLCNV_SIMD_INLINE static V sub_u64(V a, V b) { return _mm_sub_epi64(a, b); }
  // a - b, 0 where b is larger.
  NOLCNV_SIMD_INLINE static V sub_sat_u16(V a, V b) { return _mm_subs_epu16(a, b); }
  // (a + b + 1) >> 1 without overflow.
  NOLCNV_SIMD_INLINE static V avg_u16(V a, V b) { return _mm_avg_epu16(a, b); }
  NOLCNV_SIMD_INLINE static V min_i16(V a, V b) { return _mm_min_epi16(a, b); }
  NOLCNV_SIMD_INLINE static V max_i16(V a, V b) { return _mm_max_epi16(a, b); }

  // Bits.
  NOLCNV_SIMD_INLINE static V and_(V a, V b) { return _mm_and_si128(a, b); }
  NOLCNV_SIMD_INLINE static V or_(V a, V b) { return _mm_or_si128(a, b); }
  NOLCNV_SIMD_INLINE static V xor_(V a, V b) { return _mm_xor_si128(a, b); }
  // ~a & b.
  NOLCNV_SIMD_INLINE static V andnot(V a, V b) { return _mm_andnot_si128(a, b); }

  // Shifts of every lane by n bits; shr_u16_by by the count in the low 64
  // bits of `count`.
  template <int n>
  NOLCNV_SIMD_INLINE static V shl_u16(V v) {
    return _mm_slli_epi16(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V shr_u16(V v) {
    return _mm_srli_epi16(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V sar_i16(V v) {
    return _mm_srai_epi16(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V shl_u32(V v) {
    return _mm_slli_epi32(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V shr_u32(V v) {
    return _mm_srli_epi32(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V sar_i32(V v) {
    return _mm_srai_epi32(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V shl_u64(V v) {
    return _mm_slli_epi64(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V shr_u64(V v) {
    return _mm_srli_epi64(v, n);
  }
  NOLCNV_SIMD_INLINE static V shr_u16_by(V v, __m128i count) { return _mm_srl_epi16(v, count); }
  // The 16-byte block moved up (towards lane 15) or down by n bytes, zeros
  // shifted in.
  template <int n>
  NOLCNV_SIMD_INLINE static V shl_bytes(V v) {
    return _mm_slli_si128(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V shr_bytes(V v) {
    return _mm_srli_si128(v, n);
  }

  // Comparisons: all ones in each lane where true.
  NOLCNV_SIMD_INLINE static V eq_u16(V a, V b) { return _mm_cmpeq_epi16(a, b); }
  NOLCNV_SIMD_INLINE static V eq_u32(V a, V b) { return _mm_cmpeq_epi32(a, b); }
  NOLCNV_SIMD_INLINE static V gt_i32(V a, V b) { return _mm_cmpgt_epi32(a, b); }
  // Bit k: the top bit of byte k.
  NOLCNV_SIMD_INLINE static uint32_t movemask_u8(V v) {
    return static_cast<uint32_t>(_mm_movemask_epi8(v));
  }

  // Interleaving the low or the high halves of a and b, a's lane first;
  // packing two vectors of 32-bit lanes into 16-bit ones with signed
  // saturation.
  NOLCNV_SIMD_INLINE static V unpacklo_u8(V a, V b) { return _mm_unpacklo_epi8(a, b); }
  NOLCNV_SIMD_INLINE static V unpackhi_u8(V a, V b) { return _mm_unpackhi_epi8(a, b); }
  NOLCNV_SIMD_INLINE static V unpacklo_u16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
  NOLCNV_SIMD_INLINE static V unpackhi_u16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
  NOLCNV_SIMD_INLINE static V unpacklo_u32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
  NOLCNV_SIMD_INLINE static V unpackhi_u32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
  NOLCNV_SIMD_INLINE static V unpacklo_u64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
  NOLCNV_SIMD_INLINE static V unpackhi_u64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
  NOLCNV_SIMD_INLINE static V packs_i32(V a, V b) { return _mm_packs_epi32(a, b); }

  // Doubles, and the same bits seen as either.
  NOLCNV_SIMD_INLINE static D as_f64(V v) { return _mm_castsi128_pd(v); }
  NOLCNV_SIMD_INLINE static V as_int(D v) { return _mm_castpd_si128(v); }
  NOLCNV_SIMD_INLINE static void store_aligned_f64(double* p, D v) { _mm_store_pd(p, v); }
  NOLCNV_SIMD_INLINE static D zero_f64() { return _mm_setzero_pd(); }
  NOLCNV_SIMD_INLINE static D set1_f64(double v) { return _mm_set1_pd(v); }
  NOLCNV_SIMD_INLINE static D add_f64(D a, D b) { return _mm_add_pd(a, b); }
  NOLCNV_SIMD_INLINE static D sub_f64(D a, D b) { return _mm_sub_pd(a, b); }
  NOLCNV_SIMD_INLINE static D mul_f64(D a, D b) { return _mm_mul_pd(a, b); }
  NOLCNV_SIMD_INLINE static D div_f64(D a, D b) { return _mm_div_pd(a, b); }
  NOLCNV_SIMD_INLINE static D max_f64(D a, D b) { return _mm_max_pd(a, b); }
  NOLCNV_SIMD_INLINE static D and_f64(D a, D b) { return _mm_and_pd(a, b); }
  NOLCNV_SIMD_INLINE static D ge_f64(D a, D b) { return _mm_cmpge_pd(a, b); }
  NOLCNV_SIMD_INLINE static D lt_f64(D a, D b) { return _mm_cmplt_pd(a, b); }
  // The low two doubles truncated to 32-bit integers (lanes 0 and 1), and
  // two 32-bit integers (lanes 0 and 1) as doubles.
  NOLCNV_SIMD_INLINE static V trunc_f64_to_i32(D v) { return _mm_cvttpd_epi32(v); }
  NOLCNV_SIMD_INLINE static D i32_to_f64(V v) { return _mm_cvtepi32_pd(v); }
};

}  // namespace sse2
}  // namespace nolcnv::simd
NOLCNV_TARGET_END()
