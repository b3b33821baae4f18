// A GenICam camera stack in front of the element: Aravis' fake GigE Vision
// camera (started by aravis_capture.sh on 127.0.0.1) streams Mono16 to
// aravissrc as GRAY16_LE, then BayerRG8 as GStreamer's video/x-bayer caps;
// a tee hands each raw frame to one appsink and its conversion to another,
// and every converted frame must be the library's conversion of its raw
// frame. Exit 77 (skipped) where aravissrc is not installed.
#include <gst/app/gstappsink.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "nolcnv.h"

using namespace nolcnv_gst_test;

namespace {

// Has to equal num-buffers in the pipeline description, since the source ends the stream after
// that many frames.
constexpr int kFrames = 8;
constexpr GstClockTime kPullTimeout = 10 * GST_SECOND;
// With the half-second pause after each failure, this gives the camera at least ten seconds to
// come up.
constexpr int kConnectAttempts = 20;

// The samples of a raw frame, rows unpadded or at the caps' stride.
std::vector<uint16_t> samples_of(GstSample* sample, int sample_bytes, int& width, int& height) {
  const GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
  gst_structure_get_int(s, "width", &width);
  gst_structure_get_int(s, "height", &height);
  GstMapInfo m;
  GstBuffer* b = gst_sample_get_buffer(sample);
  gst_buffer_map(b, &m, GST_MAP_READ);
  std::vector<uint16_t> frame(static_cast<size_t>(width) * height);
  const size_t row = static_cast<size_t>(sample_bytes) * width;
  const size_t stride = m.size == row * height ? row : (row + 3) & ~size_t{3};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* at = m.data + y * stride + static_cast<size_t>(x) * sample_bytes;
      frame[static_cast<size_t>(y) * width + x] =
          static_cast<uint16_t>(sample_bytes == 1 ? at[0] : at[0] | at[1] << 8);
    }
  gst_buffer_unmap(b, &m);
  return frame;
}

GstElement* start_pipeline(const std::string& caps, const std::string& convert) {
  const std::string description = "aravissrc camera-name=127.0.0.1 num-buffers=8 ! " + caps +
                                  " ! tee name=t "
                                  "t. ! queue ! appsink name=raw sync=false "
                                  "t. ! queue ! nolcnvconvert " +
                                  convert +
                                  " ! video/x-raw,format=BGR ! appsink name=out "
                                  "sync=false";
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    GError* error = nullptr;
    GstElement* p = gst_parse_launch(description.c_str(), &error);
    if (!p) {
      std::fprintf(stderr, "pipeline: %s\n", error ? error->message : "?");
      g_clear_error(&error);
      return nullptr;
    }
    if (gst_element_set_state(p, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) return p;
    // The fake camera may not be answering yet.
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    g_usleep(G_USEC_PER_SEC / 2);
  }
  std::fprintf(stderr, "no camera answered on 127.0.0.1\n");
  return nullptr;
}

struct Stream {
  const char* what;
  const char* caps;
  int sample_bytes;
  const char* convert;  // the element's properties
  Tone tone;
  // The library's BGR image of a raw frame.
  std::vector<uint8_t> (*expected)(const std::vector<uint16_t>&, int, int, const Tone&);
};

// Frames of one stream compared; the count of those that differ, or -1 when
// fewer than kFrames came.
int compare_stream(const Stream& stream) {
  GstElement* pipeline = start_pipeline(stream.caps, stream.convert);
  if (!pipeline) return -1;
  GstAppSink* raw = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(pipeline), "raw"));
  GstAppSink* out = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(pipeline), "out"));
  int failures = 0, frames = 0;
  for (; frames < kFrames; ++frames) {
    GstSample* r = gst_app_sink_try_pull_sample(raw, kPullTimeout);
    GstSample* c = gst_app_sink_try_pull_sample(out, kPullTimeout);
    if (!r || !c) {
      if (r) gst_sample_unref(r);
      if (c) gst_sample_unref(c);
      break;
    }
    int width = 0, height = 0;
    const auto frame = samples_of(r, stream.sample_bytes, width, height);
    const auto converted = pixel_rows(gst_sample_get_buffer(c), "BGR", width, height);
    const auto expected = stream.expected(frame, width, height, stream.tone);
    if (converted != expected) {
      std::fprintf(stderr, "%s, frame %d (%d x %d): %s\n", stream.what, frames, width, height,
                   same_bytes(converted, expected).message());
      ++failures;
    }
    gst_sample_unref(r);
    gst_sample_unref(c);
  }
  GstBus* bus = gst_element_get_bus(pipeline);
  if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError* e = nullptr;
    gst_message_parse_error(m, &e, nullptr);
    std::fprintf(stderr, "%s: pipeline error: %s\n", stream.what, e ? e->message : "?");
    g_clear_error(&e);
    gst_message_unref(m);
    ++failures;
  }
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(raw);
  gst_object_unref(out);
  gst_object_unref(pipeline);
  std::printf("%s: %d frames from the fake camera compared, %d differ\n", stream.what, frames,
              failures);
  return frames == kFrames ? failures : -1;
}

}  // namespace

int main() {
  init_gstreamer();
  GstElementFactory* aravis = gst_element_factory_find("aravissrc");
  if (!aravis) {
    std::printf("aravissrc is not installed (Debian package libaravis-0.8-0): skipped\n");
    return 77;
  }
  gst_object_unref(aravis);
  Tone grey;
  grey.bits = 16;
  grey.black = 1000;
  grey.white = 60000;
  grey.srgb = true;
  Tone mosaic;
  mosaic.bits = 8;
  mosaic.black = 10;
  mosaic.white = 240;
  mosaic.gamma = 0.7;
  const Stream streams[] = {
      {"Mono16", "video/x-raw,format=GRAY16_LE", 2,
       "bits=16 black=1000 white=60000 srgb=true mirror=true", grey,
       [](const std::vector<uint16_t>& f, int w, int h, const Tone& t) {
         Orientation o;
         o.mirror = true;
         return grey_reference(f, w, h, t, "BGR", o);
       }},
      {"BayerRG8", "video/x-bayer,format=rggb", 1, "mode=colour black=10 white=240 gamma=0.7",
       mosaic,
       [](const std::vector<uint16_t>& f, int w, int h, const Tone& t) {
         const int neutral[3] = {100, 100, 100};
         return colour_hq_reference(f, w, h, t, false, CNV_BAYER_RGGB, {}, neutral);
       }},
  };
  int status = 0;
  for (const Stream& s : streams)
    if (compare_stream(s) != 0) status = 1;
  return status;
}
