// A 16-byte store of the AVX2 forms, ordinary or around the caches, now
// store_or_stream of the vector vocabulary, under its old name for the
// families not yet written in it.
#pragma once

#include <cstdint>

#include "core/isa.h"
#include "simd/avx2.h"

namespace nolcnv {

// kStream: a non-temporal store, which needs dst 16-byte aligned; the call
// that made it ends with stream_fence() (core/streaming.h).
template <bool kStream>
NOLCNV_TARGET_AVX2 inline void store16(uint8_t* dst, __m128i v) {
  simd::avx2::V128::store_or_stream<kStream>(dst, v);
}

}  // namespace nolcnv
