// Make every call count as large, for the life of the
// object, so that the paths the library keeps for large calls (streaming
// stores, the pseudo-colour table) run on small frames.
#pragma once

#include <cstddef>

#include "core/streaming.h"

namespace nolcnv_test {

template <std::size_t (*kGet)(), void (*kSet)(std::size_t)>
class EveryCallLarge {
 public:
  EveryCallLarge() : saved_(kGet()) { kSet(0); }
  ~EveryCallLarge() { kSet(saved_); }
  EveryCallLarge(const EveryCallLarge&) = delete;
  EveryCallLarge& operator=(const EveryCallLarge&) = delete;

 private:
  std::size_t saved_;
};

// Both thresholds: the grey and pseudo-colour calls' and the Bayer colour
// calls'.
struct StreamEverything {
  EveryCallLarge<nolcnv::streaming_threshold, nolcnv::set_streaming_threshold_for_testing> grey;
  EveryCallLarge<nolcnv::colour_streaming_threshold,
                 nolcnv::set_colour_streaming_threshold_for_testing>
      colour;
};
using ColourTableEverywhere = EveryCallLarge<nolcnv::colour_table_min_pixels,
                                             nolcnv::set_colour_table_min_pixels_for_testing>;

}  // namespace nolcnv_test
