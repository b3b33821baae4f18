// The records and frame the grey and pseudo-colour benchmarks share: 12-bit
// samples, black 100, white 3900, uniform random levels.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "nolcnv.h"

namespace nolcnv_bench {

inline constexpr int32_t kRenderBits = 12;

struct RenderRecords {
  cnv_bwlut* grey;
  cnv_pseudolut* pseudo;
};

// Made by the bare constructors, outside the registry, so that the
// benchmarks that start and stop the library cannot free them.
inline RenderRecords make_render_records() {
  RenderRecords r{create_bwlut(kRenderBits, 0, 255, 0), create_pseudolut(kRenderBits, 0, 255, 0)};
  if (!r.grey || !r.pseudo) std::abort();
  nolcnv_convert_set(r.grey, 100, 3900, CNV_MODE_GAMMA);
  nolcnv_convert_set(&r.pseudo->lut, 100, 3900, 0);
  return r;
}

inline void fill_random_levels(std::vector<uint16_t>& words) {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> level(0, (1 << kRenderBits) - 1);
  for (uint16_t& w : words) w = static_cast<uint16_t>(level(rng));
}

}  // namespace nolcnv_bench
