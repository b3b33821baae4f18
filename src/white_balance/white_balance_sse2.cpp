// White-balance passes, SSE2 form: the passes of passes.h at four cells per
// step.
#include <emmintrin.h>

#define NOLCNV_WB_TARGET
#include "white_balance/passes.h"
#include "white_balance/white_balance_forms.h"

namespace nolcnv::wb {
namespace {

// Supplies the 128-bit operations on which the pass templates are instantiated, so the two
// exported passes are those templates run on SSE2 registers. The struct holds no state: frame
// geometry, filters and sums travel through the pass arguments. The init function puts both passes
// into a forms record.
struct Sse2Lanes {
  using Int = __m128i;
  using Dbl = __m128d;
  // A cell spans two samples of a row, so one register of eight 16-bit samples covers four cells.
  static constexpr int32_t kCells = 4;

  // Unaligned load, because a uint16_t pointer promises only 2-byte alignment.
  static Int load(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const Int*>(p)); }
  // Aligned store: p must lie on a 16-byte boundary, or the instruction faults.
  static void store(int64_t* p, Int v) { _mm_store_si128(reinterpret_cast<Int*>(p), v); }
  static Int zero() { return _mm_setzero_si128(); }
  static Int splat16(int16_t v) { return _mm_set1_epi16(v); }
  static Int splat32(int32_t v) { return _mm_set1_epi32(v); }
  // One count, taken from the low 64 bits of the register, shifts all lanes; zeros come in from
  // the top.
  static Int shr16(Int v, __m128i count) { return _mm_srl_epi16(v, count); }
  template <int kBits>
  static Int shr32(Int v) {
    return _mm_srli_epi32(v, kBits);
  }
  static Int sub16(Int a, Int b) { return _mm_sub_epi16(a, b); }
  // Saturates at zero: 5 - 9 gives 0, not 65532. The result is therefore zero exactly where a <=
  // b, which serves as an unsigned comparison.
  static Int subs_u16(Int a, Int b) { return _mm_subs_epu16(a, b); }
  static Int add32(Int a, Int b) { return _mm_add_epi32(a, b); }
  static Int sub32(Int a, Int b) { return _mm_sub_epi32(a, b); }
  static Int add64(Int a, Int b) { return _mm_add_epi64(a, b); }
  static Int sub64(Int a, Int b) { return _mm_sub_epi64(a, b); }
  static Int and_(Int a, Int b) { return _mm_and_si128(a, b); }
  static Int or_(Int a, Int b) { return _mm_or_si128(a, b); }
  static Int eq32(Int a, Int b) { return _mm_cmpeq_epi32(a, b); }
  static Int gt32(Int a, Int b) { return _mm_cmpgt_epi32(a, b); }
  static Int unpacklo32(Int a, Int b) { return _mm_unpacklo_epi32(a, b); }
  static Int unpackhi32(Int a, Int b) { return _mm_unpackhi_epi32(a, b); }
  // Looks only at the top bit of each byte, so v must be a comparison mask; a lane holding plain 1
  // would count as none.
  static bool none(Int v) { return _mm_movemask_epi8(v) == 0; }

  // Reinterprets the bits without converting values, so integer masks can be combined with double
  // lanes.
  static Dbl as_doubles(Int v) { return _mm_castsi128_pd(v); }
  static Int as_ints(Dbl v) { return _mm_castpd_si128(v); }
  static void store(double* p, Dbl v) { _mm_store_pd(p, v); }
  static Dbl zero_doubles() { return _mm_setzero_pd(); }
  static Dbl splat(double v) { return _mm_set1_pd(v); }
  static Dbl add(Dbl a, Dbl b) { return _mm_add_pd(a, b); }
  static Dbl sub(Dbl a, Dbl b) { return _mm_sub_pd(a, b); }
  static Dbl mul(Dbl a, Dbl b) { return _mm_mul_pd(a, b); }
  static Dbl div(Dbl a, Dbl b) { return _mm_div_pd(a, b); }
  static Dbl max(Dbl a, Dbl b) { return _mm_max_pd(a, b); }
  static Dbl and_(Dbl a, Dbl b) { return _mm_and_pd(a, b); }
  // Yields all-ones or all-zero 64-bit lanes for use with and_; a NaN operand compares false.
  static Dbl at_least(Dbl a, Dbl b) { return _mm_cmpge_pd(a, b); }
  static Dbl below(Dbl a, Dbl b) { return _mm_cmplt_pd(a, b); }
  // SSE2 has no rounding instruction: through 32-bit integers, which hold
  // the ratios of accepted cells (below 2^31).
  static Dbl truncate(Dbl v) { return _mm_cvtepi32_pd(_mm_cvttpd_epi32(v)); }

  // Float lanes would need a 32-bit multiply, which SSE2 lacks.
  template <int Phase>
  static bool narrow_second_pass(const Scan&, const Filters&, const VectorBounds&, SecondSums&) {
    // The sums are left untouched on this path.
    return false;
  }
};

}  // namespace

void first_pass_sse2(const Scan& s, FirstSums& sums) { first_pass<Sse2Lanes>(s, sums); }

void second_pass_sse2(const Scan& s, const Filters& f, SecondSums& sums) {
  second_pass<Sse2Lanes>(s, f, sums);
}

void init_sse2_forms(WhiteBalanceForms& forms) {
  forms.first_pass = first_pass_sse2;
  forms.second_pass = second_pass_sse2;
}

}  // namespace nolcnv::wb
