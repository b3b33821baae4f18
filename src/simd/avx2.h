// The AVX2 vocabulary (with BMI1): the SSE2 operations on 16-byte vectors
// plus the SSSE3 and SSE4.1 ones (byte shuffles and inserts, blends,
// unsigned minima), and the same names on 32-byte vectors, whose byte
// shuffles, byte shifts and unpacks work within each 16-byte half.
#pragma once

#include "simd/intrinsics.h"

#include <cstdint>

#include "simd/sse2.h"
#include "simd/target.h"

NOLCNV_TARGET_BEGIN(avx2)
namespace nolcnv::simd::avx2 {

// Bits [start, start + len) of w, by one bit-field extract.
NOLCNV_SIMD_INLINE uint64_t bits_u64(uint64_t w, unsigned start, unsigned len) {
  return _bextr_u64(w, start, len);
}

// simd::lane16 with the middle lanes by one bit-field extract each, where a
// copy and one or two shifts take more.
template <int k>
NOLCNV_SIMD_INLINE uint64_t lane16(uint64_t w) {
  if constexpr (k == 1 || k == 2)
    return _bextr_u64(w, 16 * k, 16);
  else
    return simd::lane16<k>(w);
}

struct V128 : sse2::V128 {
  using Half = V128;  // no smaller vector: a 16-byte one is its own half
  // The 16 bytes at p in every 16-byte block (here the one).
  NOLCNV_SIMD_INLINE static V load_u8x16_each(const void* p) { return load(p); }

  template <int i>
  NOLCNV_SIMD_INLINE static V insert_u8(V v, uint32_t x) {
    return _mm_insert_epi8(v, static_cast<int>(x), i);
  }
  template <int i>
  NOLCNV_SIMD_INLINE static V insert_u32(V v, uint32_t x) {
    return _mm_insert_epi32(v, static_cast<int>(x), i);
  }
  template <int i>
  NOLCNV_SIMD_INLINE static V insert_u64(V v, uint64_t x) {
    return _mm_insert_epi64(v, static_cast<long long>(x), i);
  }
  // Byte k of the result is byte idx[k] & 15 of v, or 0 where idx[k] has
  // its top bit set.
  NOLCNV_SIMD_INLINE static V shuffle_u8(V v, V idx) { return _mm_shuffle_epi8(v, idx); }
  // Bytes n to n + 15 of the 32 bytes lo, hi (lo first).
  template <int n>
  NOLCNV_SIMD_INLINE static V align_bytes(V hi, V lo) {
    return _mm_alignr_epi8(hi, lo, n);
  }
  // Lane k from b where bit k of mask is set, else from a.
  template <int mask>
  NOLCNV_SIMD_INLINE static V blend_u16(V a, V b) {
    return _mm_blend_epi16(a, b, mask);
  }
  NOLCNV_SIMD_INLINE static V min_u16(V a, V b) { return _mm_min_epu16(a, b); }
  NOLCNV_SIMD_INLINE static V max_u16(V a, V b) { return _mm_max_epu16(a, b); }
  NOLCNV_SIMD_INLINE static V min_i32(V a, V b) { return _mm_min_epi32(a, b); }
  NOLCNV_SIMD_INLINE static V max_i32(V a, V b) { return _mm_max_epi32(a, b); }
  NOLCNV_SIMD_INLINE static V mullo_u32(V a, V b) { return _mm_mullo_epi32(a, b); }
  // 32-bit lanes to 16-bit ones with unsigned saturation.
  NOLCNV_SIMD_INLINE static V packus_i32(V a, V b) { return _mm_packus_epi32(a, b); }
  // Whether a & b has no bit set.
  NOLCNV_SIMD_INLINE static bool test_zero(V a, V b) { return _mm_testz_si128(a, b) != 0; }
  // 32-bit lanes gathered from base + 4 * idx.
  NOLCNV_SIMD_INLINE static V gather_u32(const void* base, V idx) {
    return _mm_i32gather_epi32(static_cast<const int*>(base), idx, 4);
  }
};

struct V256 {
  using V = __m256i;
  using D = __m256d;
  using F = __m256;
  using Half = V128;
  using H = __m128i;
  static constexpr int kBytes = 32;
  static constexpr int kLanesU16 = kBytes / 2;
  static constexpr int kLanesU32 = kBytes / 4;

  NOLCNV_SIMD_INLINE static V load(const void* p) {
    return _mm256_loadu_si256(static_cast<const V*>(p));
  }
  NOLCNV_SIMD_INLINE static V load_aligned(const void* p) {
    return _mm256_load_si256(static_cast<const V*>(p));
  }
  NOLCNV_SIMD_INLINE static void store(void* p, V v) { _mm256_storeu_si256(static_cast<V*>(p), v); }
  NOLCNV_SIMD_INLINE static void store_aligned(void* p, V v) {
    _mm256_store_si256(static_cast<V*>(p), v);
  }
  NOLCNV_SIMD_INLINE static void store_stream(void* p, V v) {
    _mm256_stream_si256(static_cast<V*>(p), v);
  }
  template <bool kStream>
  NOLCNV_SIMD_INLINE static void store_or_stream(void* p, V v) {
    if constexpr (kStream)
      store_stream(p, v);
    else
      store(p, v);
  }

  NOLCNV_SIMD_INLINE static V zero() { return _mm256_setzero_si256(); }
  NOLCNV_SIMD_INLINE static V set1_u8(uint8_t v) { return _mm256_set1_epi8(static_cast<char>(v)); }
  NOLCNV_SIMD_INLINE static V set1_u16(uint16_t v) {
    return _mm256_set1_epi16(static_cast<int16_t>(v));
  }
  NOLCNV_SIMD_INLINE static V set1_u32(uint32_t v) {
    return _mm256_set1_epi32(static_cast<int32_t>(v));
  }
  NOLCNV_SIMD_INLINE static V set1_u64(uint64_t v) {
    return _mm256_set1_epi64x(static_cast<long long>(v));
  }
  // The 16 bytes at p in both halves.
  NOLCNV_SIMD_INLINE static V load_u8x16_each(const void* p) {
    return _mm256_broadcastsi128_si256(V128::load(p));
  }

  // Halves: the lower, the upper, two made one, one in both.
  NOLCNV_SIMD_INLINE static H lower(V v) { return _mm256_castsi256_si128(v); }
  NOLCNV_SIMD_INLINE static H upper(V v) { return _mm256_extracti128_si256(v, 1); }
  NOLCNV_SIMD_INLINE static V combine(H lo, H hi) { return _mm256_setr_m128i(lo, hi); }
  NOLCNV_SIMD_INLINE static V broadcast_half(H h) { return _mm256_broadcastsi128_si256(h); }
  // now's upper half, then after's lower one: the middle of the two.
  NOLCNV_SIMD_INLINE static V upper_lower(V now, V after) {
    return _mm256_permute2x128_si256(now, after, 0x21);
  }

  NOLCNV_SIMD_INLINE static V add_u16(V a, V b) { return _mm256_add_epi16(a, b); }
  NOLCNV_SIMD_INLINE static V sub_u16(V a, V b) { return _mm256_sub_epi16(a, b); }
  NOLCNV_SIMD_INLINE static V add_u32(V a, V b) { return _mm256_add_epi32(a, b); }
  NOLCNV_SIMD_INLINE static V sub_u32(V a, V b) { return _mm256_sub_epi32(a, b); }
  NOLCNV_SIMD_INLINE static V add_u64(V a, V b) { return _mm256_add_epi64(a, b); }
  NOLCNV_SIMD_INLINE static V sub_u64(V a, V b) { return _mm256_sub_epi64(a, b); }
  NOLCNV_SIMD_INLINE static V sub_sat_u16(V a, V b) { return _mm256_subs_epu16(a, b); }
  NOLCNV_SIMD_INLINE static V avg_u16(V a, V b) { return _mm256_avg_epu16(a, b); }
  NOLCNV_SIMD_INLINE static V min_i16(V a, V b) { return _mm256_min_epi16(a, b); }
  NOLCNV_SIMD_INLINE static V max_i16(V a, V b) { return _mm256_max_epi16(a, b); }
  NOLCNV_SIMD_INLINE static V min_u16(V a, V b) { return _mm256_min_epu16(a, b); }
  NOLCNV_SIMD_INLINE static V max_u16(V a, V b) { return _mm256_max_epu16(a, b); }
  NOLCNV_SIMD_INLINE static V min_i32(V a, V b) { return _mm256_min_epi32(a, b); }
  NOLCNV_SIMD_INLINE static V max_i32(V a, V b) { return _mm256_max_epi32(a, b); }
  NOLCNV_SIMD_INLINE static V mullo_u32(V a, V b) { return _mm256_mullo_epi32(a, b); }

  NOLCNV_SIMD_INLINE static V and_(V a, V b) { return _mm256_and_si256(a, b); }
  NOLCNV_SIMD_INLINE static V or_(V a, V b) { return _mm256_or_si256(a, b); }
  NOLCNV_SIMD_INLINE static V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
  NOLCNV_SIMD_INLINE static V andnot(V a, V b) { return _mm256_andnot_si256(a, b); }

  template <int n>
  NOLCNV_SIMD_INLINE static V shl_u16(V v) {
    return _mm256_slli_epi16(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V shr_u16(V v) {
    return _mm256_srli_epi16(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V sar_i16(V v) {
    return _mm256_srai_epi16(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V shl_u32(V v) {
    return _mm256_slli_epi32(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V shr_u32(V v) {
    return _mm256_srli_epi32(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V sar_i32(V v) {
    return _mm256_srai_epi32(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V shl_u64(V v) {
    return _mm256_slli_epi64(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V shr_u64(V v) {
    return _mm256_srli_epi64(v, n);
  }
  NOLCNV_SIMD_INLINE static V shr_u16_by(V v, __m128i count) { return _mm256_srl_epi16(v, count); }
  template <int n>
  NOLCNV_SIMD_INLINE static V shl_bytes(V v) {
    return _mm256_slli_si256(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V shr_bytes(V v) {
    return _mm256_srli_si256(v, n);
  }
  // Per half: bytes n to n + 15 of that half of lo followed by hi's.
  template <int n>
  NOLCNV_SIMD_INLINE static V align_bytes(V hi, V lo) {
    return _mm256_alignr_epi8(hi, lo, n);
  }

  NOLCNV_SIMD_INLINE static V eq_u16(V a, V b) { return _mm256_cmpeq_epi16(a, b); }
  NOLCNV_SIMD_INLINE static V eq_u32(V a, V b) { return _mm256_cmpeq_epi32(a, b); }
  NOLCNV_SIMD_INLINE static V gt_i32(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
  NOLCNV_SIMD_INLINE static uint32_t movemask_u8(V v) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(v));
  }
  NOLCNV_SIMD_INLINE static bool test_zero(V a, V b) { return _mm256_testz_si256(a, b) != 0; }

  NOLCNV_SIMD_INLINE static V unpacklo_u8(V a, V b) { return _mm256_unpacklo_epi8(a, b); }
  NOLCNV_SIMD_INLINE static V unpackhi_u8(V a, V b) { return _mm256_unpackhi_epi8(a, b); }
  NOLCNV_SIMD_INLINE static V unpacklo_u16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
  NOLCNV_SIMD_INLINE static V unpackhi_u16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
  NOLCNV_SIMD_INLINE static V unpacklo_u32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
  NOLCNV_SIMD_INLINE static V unpackhi_u32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
  NOLCNV_SIMD_INLINE static V unpacklo_u64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
  NOLCNV_SIMD_INLINE static V unpackhi_u64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
  NOLCNV_SIMD_INLINE static V packs_i32(V a, V b) { return _mm256_packs_epi32(a, b); }
  NOLCNV_SIMD_INLINE static V packus_i32(V a, V b) { return _mm256_packus_epi32(a, b); }

  NOLCNV_SIMD_INLINE static V shuffle_u8(V v, V idx) { return _mm256_shuffle_epi8(v, idx); }
  template <int mask>
  NOLCNV_SIMD_INLINE static V blend_u16(V a, V b) {
    return _mm256_blend_epi16(a, b, mask);
  }
  // 32-bit lanes across the whole vector: lane k is v's lane idx[k] & 7.
  NOLCNV_SIMD_INLINE static V permute_u32(V v, V idx) {
    return _mm256_permutevar8x32_epi32(v, idx);
  }
  NOLCNV_SIMD_INLINE static V gather_u32(const void* base, V idx) {
    return _mm256_i32gather_epi32(static_cast<const int*>(base), idx, 4);
  }

  // Floats and doubles.
  NOLCNV_SIMD_INLINE static F i32_to_f32(V v) { return _mm256_cvtepi32_ps(v); }
  NOLCNV_SIMD_INLINE static V trunc_f32_to_i32(F v) { return _mm256_cvttps_epi32(v); }
  NOLCNV_SIMD_INLINE static F set1_f32(float v) { return _mm256_set1_ps(v); }
  NOLCNV_SIMD_INLINE static F mul_f32(F a, F b) { return _mm256_mul_ps(a, b); }
  NOLCNV_SIMD_INLINE static F div_f32(F a, F b) { return _mm256_div_ps(a, b); }

  NOLCNV_SIMD_INLINE static D as_f64(V v) { return _mm256_castsi256_pd(v); }
  NOLCNV_SIMD_INLINE static V as_int(D v) { return _mm256_castpd_si256(v); }
  NOLCNV_SIMD_INLINE static void store_aligned_f64(double* p, D v) { _mm256_store_pd(p, v); }
  NOLCNV_SIMD_INLINE static D zero_f64() { return _mm256_setzero_pd(); }
  NOLCNV_SIMD_INLINE static D set1_f64(double v) { return _mm256_set1_pd(v); }
  NOLCNV_SIMD_INLINE static D add_f64(D a, D b) { return _mm256_add_pd(a, b); }
  NOLCNV_SIMD_INLINE static D sub_f64(D a, D b) { return _mm256_sub_pd(a, b); }
  NOLCNV_SIMD_INLINE static D mul_f64(D a, D b) { return _mm256_mul_pd(a, b); }
  NOLCNV_SIMD_INLINE static D div_f64(D a, D b) { return _mm256_div_pd(a, b); }
  NOLCNV_SIMD_INLINE static D max_f64(D a, D b) { return _mm256_max_pd(a, b); }
  NOLCNV_SIMD_INLINE static D and_f64(D a, D b) { return _mm256_and_pd(a, b); }
  NOLCNV_SIMD_INLINE static D ge_f64(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
  NOLCNV_SIMD_INLINE static D lt_f64(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
  // Rounded towards zero.
  NOLCNV_SIMD_INLINE static D trunc_f64(D v) {
    return _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  }
};

}  // namespace nolcnv::simd::avx2
NOLCNV_TARGET_END()
