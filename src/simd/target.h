// The one way a file opens the target region of an instruction set: every
// function defined between NOLCNV_TARGET_BEGIN(set) and NOLCNV_TARGET_END()
// (templates, their instantiations and lambdas included) is compiled for that
// set, so the functions themselves carry no target attributes. The regions
// sit at file scope, around namespaces, and after every header that is
// included from outside src/simd: GCC's intrinsics headers set targets of
// their own, and a standard header read inside a region would compile its
// inline functions for the set. A function of a region may call one of a
// smaller set (AVX2 code in an AVX-512 region, say) and inlines it.
//
//   sse2        the x86-64 baseline (the region changes nothing)
//   avx2        AVX2 with BMI1, which every AVX2 CPU also has
//   avx512      AVX-512 F, BW, DQ and VL, on top of AVX2
//   avx512vbmi  the same and VBMI (byte permutes across the vector)
//   bmi2        bit deposits and extracts in general registers
//   avx512bmi2  avx512 and bmi2
#pragma once

#define NOLCNV_TARGETS_sse2 "sse2"
#define NOLCNV_TARGETS_avx2 "avx2,bmi"
#define NOLCNV_TARGETS_avx512 "avx2,bmi,avx512f,avx512bw,avx512dq,avx512vl"
#define NOLCNV_TARGETS_avx512vbmi "avx2,bmi,avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi"
#define NOLCNV_TARGETS_bmi2 "bmi2"
#define NOLCNV_TARGETS_avx512bmi2 "avx2,bmi,avx512f,avx512bw,avx512dq,avx512vl,bmi2"

#define NOLCNV_PRAGMA(text) _Pragma(#text)
#define NOLCNV_TARGET_PRAGMAS(targets) NOLCNV_TARGET_OPEN(targets)

#if defined(__clang__)
#define NOLCNV_TARGET_OPEN(targets) \
  NOLCNV_PRAGMA(clang attribute push(__attribute__((target(targets))), apply_to = function))
#define NOLCNV_TARGET_END() NOLCNV_PRAGMA(clang attribute pop)
#elif defined(__GNUC__)
#define NOLCNV_TARGET_OPEN(targets) \
  NOLCNV_PRAGMA(GCC push_options) NOLCNV_PRAGMA(GCC target(targets))
#define NOLCNV_TARGET_END() NOLCNV_PRAGMA(GCC pop_options)
#else
#error "the target regions need GCC or clang"
#endif

#define NOLCNV_TARGET_BEGIN(set) NOLCNV_TARGET_PRAGMAS(NOLCNV_TARGETS_##set)

// Every operation of the vocabulary: inlined at every call, even at -O0, so
// that a call from outside its set's region fails to compile instead of
// running slowly.
#define NOLCNV_SIMD_INLINE [[gnu::always_inline]] inline
