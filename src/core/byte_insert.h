// The SSE2 forms' table bytes joined in a general register, now in the
// vector vocabulary (simd/byte_insert.h), under their old names for the
// families not yet written in it.
#pragma once

#include "simd/byte_insert.h"

namespace nolcnv::byte_insert {
using simd::sse2::gather8;
using simd::sse2::word3;
using simd::sse2::word3_pair;
using simd::sse2::WordTables;
}  // namespace nolcnv::byte_insert
