// The AVX-512 intrinsics without GCC 12's false warning inside them, now
// simd/intrinsics.h, for the families not yet written in the vocabulary:
// their AVX-512 files include this before anything else.
#pragma once

#include "simd/intrinsics.h"
