// The element in a GstHarness, and the library's own conversions of the
// same frames to compare it with.
#ifndef NOLCNV_GST_TESTS_HARNESS_H
#define NOLCNV_GST_TESTS_HARNESS_H

#include <gst/check/gstharness.h>
#include <gtest/gtest.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nolcnv_gst_test {

struct Tone {
  int bits = 12;
  int black = 0;
  int white = 4095;
  double gamma = 1.0;
  bool srgb = false;
  bool invert = false;
};

struct Orientation {
  bool flip = false;
  bool mirror = false;
};

// GenICam pattern names and the library's three numberings: the bilinear
// colour call's phase, the white balance's phase, the hq call's pattern.
struct PatternPhases {
  const char* name;
  int colour;
  int white_balance;
  int hq;
};
extern const PatternPhases kPatterns[4];

std::vector<uint16_t> random_frame(int width, int height, int bits, uint32_t seed);

// A GRAY16_LE buffer: rows at GStreamer's stride (padded to 4 bytes), or
// unpadded.
GstBuffer* frame_buffer(const std::vector<uint16_t>& frame, int width, int height,
                        bool padded = true);

// A frame's samples in a heap block of their own (so that a sanitizer sees
// a read past them): a byte or a little-endian word a sample, rows `stride`
// bytes apart from `offset`, `high` or-ed into each word. With `meta` a
// video meta of `meta_format` gives the offset and stride, and the buffer
// ends at the last row's last sample; without, it holds height x stride
// bytes, as GStreamer lays out a frame.
struct SampleLayout {
  int sample_bytes = 2;
  size_t stride = 0;  // 0: rows back to back
  size_t offset = 0;
  bool meta = false;
  GstVideoFormat meta_format = GST_VIDEO_FORMAT_ENCODED;
  uint16_t high = 0;
};
GstBuffer* samples_buffer(const std::vector<uint16_t>& frame, int width, int height,
                          const SampleLayout& layout);

int bytes_per_pixel(const std::string& format);
// The pixel bytes of each row of a video buffer, row after row.
std::vector<uint8_t> pixel_rows(GstBuffer* buffer, const std::string& format, int width,
                                int height);

// The library's images, as pixel rows.
std::vector<uint8_t> grey_reference(const std::vector<uint16_t>& frame, int width, int height,
                                    const Tone& t, const std::string& format, Orientation o);
std::vector<uint8_t> pseudo_reference(const std::vector<uint16_t>& frame, int width, int height,
                                      const Tone& t, const std::string& format, Orientation o,
                                      const std::string& palette = "", int palette_format = 0);
// gains: red, green, blue in percent, as the white balance gives them.
std::vector<uint8_t> colour_reference(const std::vector<uint16_t>& frame, int width, int height,
                                      const Tone& t, bool block, int phase, Orientation o,
                                      const int gains[3]);

// The library's hq demosaic (nolcnv_conv_buf_12tocol_hq): BGR, or BGRx
// from its 32-bit words when `words`.
std::vector<uint8_t> colour_hq_reference(const std::vector<uint16_t>& frame, int width, int height,
                                         const Tone& t, bool words, int pattern, Orientation o,
                                         const int gains[3]);

// The library's white-balance gains (red, green, blue) of a frame with the
// element's default band, `offset` subtracted from each sample, or all 0
// when it finds too few cells.
std::vector<int> library_gains(const std::vector<uint16_t>& frame, int width, int height, int bits,
                               int white_balance_phase, int offset = 0);

class Element {
 public:
  // nolcnvconvert between harness pads; `out_format` empty leaves the
  // output format to the element.
  Element(int width, int height, const std::string& out_format = "",
          const std::string& in_caps = "");
  ~Element();
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  GstElement* element() const;
  void set(const char* property, const char* value);
  void set_tone(const Tone& t);
  void set_orientation(Orientation o);
  // Pushes one frame; on GST_FLOW_OK the converted buffer is returned (the
  // caller unrefs it), else null.
  GstBuffer* convert(GstBuffer* in, GstFlowReturn* flow = nullptr);
  std::string output_format() const;
  // The text of the first error (or warning) message posted, "" if none.
  std::string error();
  std::string warning();

 private:
  GstHarness* h_;
  GstBus* bus_;
};

void init_gstreamer();

// Equal images, or the first differing byte and the sizes.
::testing::AssertionResult same_bytes(const std::vector<uint8_t>& actual,
                                      const std::vector<uint8_t>& expected);

}  // namespace nolcnv_gst_test

#endif
