// The intrinsics, for every file of src/simd, each of which includes this
// first. GCC 12 warns of an uninitialized value inside its own AVX-512
// headers (its bug 105593, mended in GCC 13); the warning stays on for this
// project's code.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
