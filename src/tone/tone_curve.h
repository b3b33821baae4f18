// Tone-curve tables, shared by the constructors and the settings calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nolcnv.h"

namespace nolcnv {

// Black and white point brought into 0 <= min < max <= levels - 1, the way
// the settings calls store them.
void clamp_points(int32_t levels, int32_t& min, int32_t& max);

// Recomputes the table and mid of curve. Returns false, leaving both
// untouched, when the scratch buffer cannot be allocated or the record's
// geometry (bits, levels, entry width) is not one a constructor makes.
bool compute_table(cnv_bwlut* curve);

// Computed entries of the table of a curve with this geometry; 0 for a
// geometry no constructor makes.
std::size_t table_entries(int32_t bits, bool wide_index, bool entries16);

// Bytes of that table, margin included; 0 for a geometry no constructor
// makes.
std::size_t table_bytes(int32_t bits, bool wide_index, bool entries16);

}  // namespace nolcnv
