// The AVX-512 vocabulary (F, BW, DQ and VL): the AVX2 operations on 16- and
// 32-byte vectors, with the mask operations VL adds, and the same names on
// 64-byte vectors. Comparisons and tests give masks (M8 to M64, a bit per
// lane of that width) under *_mask names; the names without it give all-ones
// lanes, as in the smaller sets. Byte shuffles, byte shifts and unpacks work
// within each 16-byte block.
#pragma once

#include "simd/intrinsics.h"

#include <cstdint>

#include "simd/avx2.h"
#include "simd/target.h"

NOLCNV_TARGET_BEGIN(avx512)
namespace nolcnv::simd::avx512 {

// Bits of imm, for ternlog: f(a, b, c) is bit (a << 2 | b << 1 | c) of imm
// per bit position; kOr3 is a | b | c.
inline constexpr int kOr3 = 0xFE;

struct V128 : avx2::V128 {
  using Half = V128;
  using M8 = __mmask16;
  using M16 = __mmask8;
  using M32 = __mmask8;
  template <int imm>
  NOLCNV_SIMD_INLINE static V ternlog(V a, V b, V c) {
    return _mm_ternarylogic_epi32(a, b, c, imm);
  }
  NOLCNV_SIMD_INLINE static M16 test_u16_mask(V a, V b) { return _mm_test_epi16_mask(a, b); }
  NOLCNV_SIMD_INLINE static M32 test_u32_mask(V a, V b) { return _mm_test_epi32_mask(a, b); }
  NOLCNV_SIMD_INLINE static V mask_blend_u16(M16 m, V a, V b) {
    return _mm_mask_blend_epi16(m, a, b);
  }
  NOLCNV_SIMD_INLINE static V permute_u16(V v, V idx) { return _mm_permutexvar_epi16(idx, v); }
  // src with x in the bytes whose bit in m is set: one masked broadcast,
  // from memory where x was just read from it.
  NOLCNV_SIMD_INLINE static V mask_set1_u8(V src, M8 m, uint8_t x) {
    return _mm_mask_set1_epi8(src, m, static_cast<char>(x));
  }

  // ---- Added for the Bayer kernels ----
  // 32-bit lanes n to n + kLanesU32 - 1 of the lanes of lo, then hi, across
  // the whole vector (align_bytes works within each 16-byte block).
  template <int n>
  NOLCNV_SIMD_INLINE static V align_u32(V hi, V lo) {
    return _mm_alignr_epi32(hi, lo, n);
  }
};

struct V256 : avx2::V256 {
  using Half = V128;
  using M8 = __mmask32;
  using M16 = __mmask16;
  using M32 = __mmask8;
  template <int imm>
  NOLCNV_SIMD_INLINE static V ternlog(V a, V b, V c) {
    return _mm256_ternarylogic_epi32(a, b, c, imm);
  }
  NOLCNV_SIMD_INLINE static M16 test_u16_mask(V a, V b) { return _mm256_test_epi16_mask(a, b); }
  NOLCNV_SIMD_INLINE static M32 test_u32_mask(V a, V b) { return _mm256_test_epi32_mask(a, b); }
  NOLCNV_SIMD_INLINE static V mask_blend_u16(M16 m, V a, V b) {
    return _mm256_mask_blend_epi16(m, a, b);
  }
  NOLCNV_SIMD_INLINE static V permute_u16(V v, V idx) { return _mm256_permutexvar_epi16(idx, v); }

  // ---- Added for the Bayer kernels ----
  // 32-bit lanes n to n + kLanesU32 - 1 of the lanes of lo, then hi, across
  // the whole vector (align_bytes works within each 16-byte block).
  template <int n>
  NOLCNV_SIMD_INLINE static V align_u32(V hi, V lo) {
    return _mm256_alignr_epi32(hi, lo, n);
  }
};

struct V512 {
  using V = __m512i;
  using D = __m512d;
  using F = __m512;
  using Half = V256;
  using H = __m256i;
  using M8 = __mmask64;
  using M16 = __mmask32;
  using M32 = __mmask16;
  using M64 = __mmask8;
  static constexpr int kBytes = 64;
  static constexpr int kLanesU16 = kBytes / 2;
  static constexpr int kLanesU32 = kBytes / 4;

  NOLCNV_SIMD_INLINE static V load(const void* p) { return _mm512_loadu_si512(p); }
  NOLCNV_SIMD_INLINE static V load_aligned(const void* p) { return _mm512_load_si512(p); }
  NOLCNV_SIMD_INLINE static void store(void* p, V v) { _mm512_storeu_si512(p, v); }
  NOLCNV_SIMD_INLINE static void store_aligned(void* p, V v) { _mm512_store_si512(p, v); }
  NOLCNV_SIMD_INLINE static void store_stream(void* p, V v) {
    _mm512_stream_si512(static_cast<V*>(p), v);
  }
  template <bool kStream>
  NOLCNV_SIMD_INLINE static void store_or_stream(void* p, V v) {
    if constexpr (kStream)
      store_stream(p, v);
    else
      store(p, v);
  }
  // The bytes of v whose bit in m is set, stored to p; no other byte is
  // touched (nor read: masked-off bytes may lie outside any buffer).
  NOLCNV_SIMD_INLINE static void store_masked_u8(void* p, M8 m, V v) {
    _mm512_mask_storeu_epi8(p, m, v);
  }

  NOLCNV_SIMD_INLINE static V zero() { return _mm512_setzero_si512(); }
  NOLCNV_SIMD_INLINE static V set1_u8(uint8_t v) { return _mm512_set1_epi8(static_cast<char>(v)); }
  NOLCNV_SIMD_INLINE static V set1_u16(uint16_t v) {
    return _mm512_set1_epi16(static_cast<int16_t>(v));
  }
  NOLCNV_SIMD_INLINE static V set1_u32(uint32_t v) {
    return _mm512_set1_epi32(static_cast<int32_t>(v));
  }
  NOLCNV_SIMD_INLINE static V set1_u64(uint64_t v) {
    return _mm512_set1_epi64(static_cast<long long>(v));
  }
  NOLCNV_SIMD_INLINE static V load_u8x16_each(const void* p) {
    return _mm512_broadcast_i32x4(V128::load(p));
  }

  NOLCNV_SIMD_INLINE static H lower(V v) { return _mm512_castsi512_si256(v); }
  NOLCNV_SIMD_INLINE static H upper(V v) { return _mm512_extracti64x4_epi64(v, 1); }
  NOLCNV_SIMD_INLINE static V combine(H lo, H hi) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
  }
  NOLCNV_SIMD_INLINE static V broadcast_half(H h) { return _mm512_broadcast_i64x4(h); }

  NOLCNV_SIMD_INLINE static V add_u16(V a, V b) { return _mm512_add_epi16(a, b); }
  NOLCNV_SIMD_INLINE static V sub_u16(V a, V b) { return _mm512_sub_epi16(a, b); }
  NOLCNV_SIMD_INLINE static V add_u32(V a, V b) { return _mm512_add_epi32(a, b); }
  NOLCNV_SIMD_INLINE static V sub_u32(V a, V b) { return _mm512_sub_epi32(a, b); }
  NOLCNV_SIMD_INLINE static V add_u64(V a, V b) { return _mm512_add_epi64(a, b); }
  NOLCNV_SIMD_INLINE static V sub_u64(V a, V b) { return _mm512_sub_epi64(a, b); }
  NOLCNV_SIMD_INLINE static V sub_sat_u16(V a, V b) { return _mm512_subs_epu16(a, b); }
  NOLCNV_SIMD_INLINE static V avg_u16(V a, V b) { return _mm512_avg_epu16(a, b); }
  NOLCNV_SIMD_INLINE static V min_i16(V a, V b) { return _mm512_min_epi16(a, b); }
  NOLCNV_SIMD_INLINE static V max_i16(V a, V b) { return _mm512_max_epi16(a, b); }
  NOLCNV_SIMD_INLINE static V min_u16(V a, V b) { return _mm512_min_epu16(a, b); }
  NOLCNV_SIMD_INLINE static V max_u16(V a, V b) { return _mm512_max_epu16(a, b); }
  NOLCNV_SIMD_INLINE static V min_i32(V a, V b) { return _mm512_min_epi32(a, b); }
  NOLCNV_SIMD_INLINE static V max_i32(V a, V b) { return _mm512_max_epi32(a, b); }
  NOLCNV_SIMD_INLINE static V mullo_u32(V a, V b) { return _mm512_mullo_epi32(a, b); }
  // src with a + b (a - b) in the 32-bit lanes whose bit in m is set.
  NOLCNV_SIMD_INLINE static V mask_add_u32(V src, M32 m, V a, V b) {
    return _mm512_mask_add_epi32(src, m, a, b);
  }
  NOLCNV_SIMD_INLINE static V mask_sub_u32(V src, M32 m, V a, V b) {
    return _mm512_mask_sub_epi32(src, m, a, b);
  }

  NOLCNV_SIMD_INLINE static V and_(V a, V b) { return _mm512_and_si512(a, b); }
  NOLCNV_SIMD_INLINE static V or_(V a, V b) { return _mm512_or_si512(a, b); }
  NOLCNV_SIMD_INLINE static V xor_(V a, V b) { return _mm512_xor_si512(a, b); }
  NOLCNV_SIMD_INLINE static V andnot(V a, V b) { return _mm512_andnot_si512(a, b); }
  template <int imm>
  NOLCNV_SIMD_INLINE static V ternlog(V a, V b, V c) {
    return _mm512_ternarylogic_epi32(a, b, c, imm);
  }

  template <int n>
  NOLCNV_SIMD_INLINE static V shl_u16(V v) {
    return _mm512_slli_epi16(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V shr_u16(V v) {
    return _mm512_srli_epi16(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V sar_i16(V v) {
    return _mm512_srai_epi16(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V shl_u32(V v) {
    return _mm512_slli_epi32(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V shr_u32(V v) {
    return _mm512_srli_epi32(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V sar_i32(V v) {
    return _mm512_srai_epi32(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V shl_u64(V v) {
    return _mm512_slli_epi64(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V shr_u64(V v) {
    return _mm512_srli_epi64(v, n);
  }
  NOLCNV_SIMD_INLINE static V shr_u16_by(V v, __m128i count) { return _mm512_srl_epi16(v, count); }
  template <int n>
  NOLCNV_SIMD_INLINE static V shl_bytes(V v) {
    return _mm512_bslli_epi128(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V shr_bytes(V v) {
    return _mm512_bsrli_epi128(v, n);
  }
  template <int n>
  NOLCNV_SIMD_INLINE static V align_bytes(V hi, V lo) {
    return _mm512_alignr_epi8(hi, lo, n);
  }

  NOLCNV_SIMD_INLINE static M16 eq_u16_mask(V a, V b) { return _mm512_cmpeq_epi16_mask(a, b); }
  NOLCNV_SIMD_INLINE static M32 eq_u32_mask(V a, V b) { return _mm512_cmpeq_epi32_mask(a, b); }
  NOLCNV_SIMD_INLINE static M32 gt_i32_mask(V a, V b) { return _mm512_cmpgt_epi32_mask(a, b); }
  NOLCNV_SIMD_INLINE static M16 test_u16_mask(V a, V b) { return _mm512_test_epi16_mask(a, b); }
  NOLCNV_SIMD_INLINE static M32 test_u32_mask(V a, V b) { return _mm512_test_epi32_mask(a, b); }
  // All ones in the lanes whose bit is set.
  NOLCNV_SIMD_INLINE static V lanes_of_mask_u16(M16 m) { return _mm512_movm_epi16(m); }
  NOLCNV_SIMD_INLINE static V lanes_of_mask_u32(M32 m) { return _mm512_movm_epi32(m); }
  NOLCNV_SIMD_INLINE static V lanes_of_mask_u64(M64 m) { return _mm512_movm_epi64(m); }
  NOLCNV_SIMD_INLINE static V eq_u16(V a, V b) { return lanes_of_mask_u16(eq_u16_mask(a, b)); }
  NOLCNV_SIMD_INLINE static V eq_u32(V a, V b) { return lanes_of_mask_u32(eq_u32_mask(a, b)); }
  NOLCNV_SIMD_INLINE static V gt_i32(V a, V b) { return lanes_of_mask_u32(gt_i32_mask(a, b)); }
  NOLCNV_SIMD_INLINE static bool test_zero(V a, V b) { return _mm512_test_epi64_mask(a, b) == 0; }

  NOLCNV_SIMD_INLINE static V unpacklo_u8(V a, V b) { return _mm512_unpacklo_epi8(a, b); }
  NOLCNV_SIMD_INLINE static V unpackhi_u8(V a, V b) { return _mm512_unpackhi_epi8(a, b); }
  NOLCNV_SIMD_INLINE static V unpacklo_u16(V a, V b) { return _mm512_unpacklo_epi16(a, b); }
  NOLCNV_SIMD_INLINE static V unpackhi_u16(V a, V b) { return _mm512_unpackhi_epi16(a, b); }
  NOLCNV_SIMD_INLINE static V unpacklo_u32(V a, V b) { return _mm512_unpacklo_epi32(a, b); }
  NOLCNV_SIMD_INLINE static V unpackhi_u32(V a, V b) { return _mm512_unpackhi_epi32(a, b); }
  NOLCNV_SIMD_INLINE static V unpacklo_u64(V a, V b) { return _mm512_unpacklo_epi64(a, b); }
  NOLCNV_SIMD_INLINE static V unpackhi_u64(V a, V b) { return _mm512_unpackhi_epi64(a, b); }
  NOLCNV_SIMD_INLINE static V packs_i32(V a, V b) { return _mm512_packs_epi32(a, b); }
  NOLCNV_SIMD_INLINE static V packus_i32(V a, V b) { return _mm512_packus_epi32(a, b); }

  NOLCNV_SIMD_INLINE static V shuffle_u8(V v, V idx) { return _mm512_shuffle_epi8(v, idx); }
  NOLCNV_SIMD_INLINE static V mask_blend_u16(M16 m, V a, V b) {
    return _mm512_mask_blend_epi16(m, a, b);
  }
  // Lanes across the whole vector: lane k is v's lane idx[k] (mod the lane
  // count).
  NOLCNV_SIMD_INLINE static V permute_u16(V v, V idx) { return _mm512_permutexvar_epi16(idx, v); }
  NOLCNV_SIMD_INLINE static V permute_u32(V v, V idx) { return _mm512_permutexvar_epi32(idx, v); }
  // 32-bit lanes gathered from base + 4 * idx; from base + idx (the four
  // bytes at each byte offset).
  NOLCNV_SIMD_INLINE static V gather_u32(const void* base, V idx) {
    return _mm512_i32gather_epi32(idx, base, 4);
  }
  NOLCNV_SIMD_INLINE static V gather_bytes_u32(const void* base, V idx) {
    return _mm512_i32gather_epi32(idx, base, 1);
  }
  // The 16-bit lanes of h zero-extended to 32 bits; the low byte of each
  // 32-bit lane, in order.
  NOLCNV_SIMD_INLINE static V widen_u16_to_u32(H h) { return _mm512_cvtepu16_epi32(h); }
  NOLCNV_SIMD_INLINE static __m128i narrow_u32_to_u8(V v) { return _mm512_cvtepi32_epi8(v); }
  // 16-byte block i (0 to 3).
  template <int i>
  NOLCNV_SIMD_INLINE static __m128i block(V v) {
    return _mm512_extracti32x4_epi32(v, i);
  }

  NOLCNV_SIMD_INLINE static F i32_to_f32(V v) { return _mm512_cvtepi32_ps(v); }
  NOLCNV_SIMD_INLINE static V trunc_f32_to_i32(F v) { return _mm512_cvttps_epi32(v); }
  NOLCNV_SIMD_INLINE static F set1_f32(float v) { return _mm512_set1_ps(v); }
  NOLCNV_SIMD_INLINE static F mul_f32(F a, F b) { return _mm512_mul_ps(a, b); }
  NOLCNV_SIMD_INLINE static F div_f32(F a, F b) { return _mm512_div_ps(a, b); }

  NOLCNV_SIMD_INLINE static D as_f64(V v) { return _mm512_castsi512_pd(v); }
  NOLCNV_SIMD_INLINE static V as_int(D v) { return _mm512_castpd_si512(v); }
  NOLCNV_SIMD_INLINE static void store_aligned_f64(double* p, D v) { _mm512_store_pd(p, v); }
  NOLCNV_SIMD_INLINE static D zero_f64() { return _mm512_setzero_pd(); }
  NOLCNV_SIMD_INLINE static D set1_f64(double v) { return _mm512_set1_pd(v); }
  NOLCNV_SIMD_INLINE static D add_f64(D a, D b) { return _mm512_add_pd(a, b); }
  NOLCNV_SIMD_INLINE static D sub_f64(D a, D b) { return _mm512_sub_pd(a, b); }
  NOLCNV_SIMD_INLINE static D mul_f64(D a, D b) { return _mm512_mul_pd(a, b); }
  NOLCNV_SIMD_INLINE static D div_f64(D a, D b) { return _mm512_div_pd(a, b); }
  NOLCNV_SIMD_INLINE static D max_f64(D a, D b) { return _mm512_max_pd(a, b); }
  NOLCNV_SIMD_INLINE static D and_f64(D a, D b) { return _mm512_and_pd(a, b); }
  NOLCNV_SIMD_INLINE static M64 ge_f64_mask(D a, D b) {
    return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ);
  }
  NOLCNV_SIMD_INLINE static M64 lt_f64_mask(D a, D b) {
    return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ);
  }
  NOLCNV_SIMD_INLINE static D ge_f64(D a, D b) {
    return as_f64(lanes_of_mask_u64(ge_f64_mask(a, b)));
  }
  NOLCNV_SIMD_INLINE static D lt_f64(D a, D b) {
    return as_f64(lanes_of_mask_u64(lt_f64_mask(a, b)));
  }
  NOLCNV_SIMD_INLINE static D trunc_f64(D v) {
    return _mm512_roundscale_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  }

  // ---- Added for the Bayer kernels ----
  // 32-bit lanes n to n + kLanesU32 - 1 of the lanes of lo, then hi, across
  // the whole vector (align_bytes works within each 16-byte block).
  template <int n>
  NOLCNV_SIMD_INLINE static V align_u32(V hi, V lo) {
    return _mm512_alignr_epi32(hi, lo, n);
  }
  // h in the lower half, zeros above.
  NOLCNV_SIMD_INLINE static V zext_half(H h) { return _mm512_zextsi256_si512(h); }
};

}  // namespace nolcnv::simd::avx512
NOLCNV_TARGET_END()
