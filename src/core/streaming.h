// When a call writes its image around the caches, shared by every family
// whose fast forms have streaming stores.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nolcnv {

// Calls that move at least this many bytes (frame and image together) write
// the image around the caches: it would not stay there for the next reader,
// and skipping the line reads that ordinary stores make saves up to a third
// of the memory traffic. Smaller calls, whose image does stay, write the
// ordinary way. The grey and pseudo-colour calls go by the first, the Bayer
// colour calls by the second.
std::size_t streaming_threshold();
std::size_t colour_streaming_threshold();
inline constexpr std::size_t kStreamAlignment = 16;

// Whether a Bayer colour call on a width x height frame whose image has
// pixel_bytes a pixel is large enough to stream. A row range decides by its
// whole frame, so that every band of a parallel call writes alike.
inline bool colour_streams(std::size_t width, std::size_t height, std::size_t pixel_bytes) {
  return width * (pixel_bytes + sizeof(uint16_t)) * height >= colour_streaming_threshold();
}

// Non-temporal stores are weakly ordered: a call that used them ends with
// this fence.
void stream_fence();

// Frames of at least this many pixels get a colour table in pseudo-colour
// calls: filling it costs about as much as converting a few pixels per
// entry the slow way.
std::size_t colour_table_min_pixels();

// For the tests and benchmarks, which link the same objects: calls that move
// `bytes` or more stream from now on, and frames of `pixels` or more get a
// colour table. Not exported.
void set_streaming_threshold_for_testing(std::size_t bytes);
void set_colour_streaming_threshold_for_testing(std::size_t bytes);
void set_colour_table_min_pixels_for_testing(std::size_t pixels);

}  // namespace nolcnv
