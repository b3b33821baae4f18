// A 16-byte store of the AVX2 forms, ordinary or around the caches, chosen
// at compile time by the form's caller.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "core/isa.h"

namespace nolcnv {

// kStream: a non-temporal store, which needs dst 16-byte aligned; the call
// that made it ends with stream_fence() (core/streaming.h).
template <bool kStream>
NOLCNV_TARGET_AVX2 inline void store16(uint8_t* dst, __m128i v) {
  if constexpr (kStream)
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst), v);
  else
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
}

}  // namespace nolcnv
