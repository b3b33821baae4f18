// Black and white points that follow the scene: per-frame percentiles,
// smoothed over frames so that the picture does not flicker.
#ifndef NOLCNV_GST_AUTO_LEVELS_H
#define NOLCNV_GST_AUTO_LEVELS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nolcnv_gst {

// A frame's samples where the buffer holds them: rows `stride` bytes
// apart, a byte or a little-endian word a sample, of which the bits in
// `mask` are the sample's.
struct SampleRows {
  const uint8_t* data;
  std::size_t stride;
  int width;
  int height;
  int sample_bytes;
  uint16_t mask;
};

// The sample at rank floor((count - 1) * percent / 100) in ascending order,
// samples above 2^bits - 1 counted as 2^bits - 1.
struct Percentiles {
  int low;
  int high;
};
Percentiles frame_percentiles(const SampleRows& samples, int bits, double low_percent,
                              double high_percent, std::vector<uint32_t>& histogram);

class AutoLevels {
 public:
  void reset() { started_ = false; }
  // Moves the smoothed points by `weight` (0..1; 1 follows each frame
  // exactly) toward this frame's percentiles and returns them rounded,
  // white above black.
  void update(const SampleRows& samples, int bits, double low_percent, double high_percent,
              double weight, int& black, int& white);

 private:
  bool started_ = false;
  double black_ = 0.0;
  double white_ = 0.0;
  std::vector<uint32_t> histogram_;
};

}  // namespace nolcnv_gst

#endif
