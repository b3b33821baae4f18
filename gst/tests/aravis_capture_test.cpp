// A GenICam camera stack in front of the element: Aravis' fake GigE Vision
// camera (started by aravis_capture.sh on 127.0.0.1) streams Mono16 to
// aravissrc; a tee hands each raw frame to one appsink and its conversion
// to another, and every converted frame must be the library's conversion
// of its raw frame. Exit 77 (skipped) where aravissrc is not installed.
#include <gst/app/gstappsink.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "harness.h"

using namespace nolcnv_gst_test;

namespace {

constexpr int kFrames = 8;
constexpr GstClockTime kPullTimeout = 10 * GST_SECOND;
constexpr int kConnectAttempts = 20;

std::vector<uint16_t> samples_of(GstSample* sample, int& width, int& height) {
  GstVideoInfo info;
  gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
  width = GST_VIDEO_INFO_WIDTH(&info);
  height = GST_VIDEO_INFO_HEIGHT(&info);
  GstMapInfo m;
  GstBuffer* b = gst_sample_get_buffer(sample);
  gst_buffer_map(b, &m, GST_MAP_READ);
  std::vector<uint16_t> frame(static_cast<size_t>(width) * height);
  const size_t stride = m.size == frame.size() * 2 ? 2 * static_cast<size_t>(width)
                                                   : GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
  for (int y = 0; y < height; ++y)
    std::memcpy(frame.data() + static_cast<size_t>(y) * width, m.data + y * stride, 2 * width);
  gst_buffer_unmap(b, &m);
  return frame;
}

GstElement* start_pipeline() {
  const char* description =
      "aravissrc camera-name=127.0.0.1 num-buffers=8 ! video/x-raw,format=GRAY16_LE ! "
      "tee name=t "
      "t. ! queue ! appsink name=raw sync=false "
      "t. ! queue ! nolcnvconvert bits=16 black=1000 white=60000 srgb=true mirror=true ! "
      "video/x-raw,format=BGR ! appsink name=out sync=false";
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    GError* error = nullptr;
    GstElement* p = gst_parse_launch(description, &error);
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

}  // namespace

int main() {
  init_gstreamer();
  GstElementFactory* aravis = gst_element_factory_find("aravissrc");
  if (!aravis) {
    std::printf("aravissrc is not installed (Debian package libaravis-0.8-0): skipped\n");
    return 77;
  }
  gst_object_unref(aravis);
  GstElement* pipeline = start_pipeline();
  if (!pipeline) return 1;
  GstAppSink* raw = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(pipeline), "raw"));
  GstAppSink* out = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(pipeline), "out"));

  Tone t;
  t.bits = 16;
  t.black = 1000;
  t.white = 60000;
  t.srgb = true;
  Orientation o;
  o.mirror = true;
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
    const auto frame = samples_of(r, width, height);
    const auto converted = pixel_rows(gst_sample_get_buffer(c), "BGR", width, height);
    const auto expected = grey_reference(frame, width, height, t, "BGR", o);
    if (converted != expected) {
      std::fprintf(stderr, "frame %d (%d x %d): %s\n", frames, width, height,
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
    std::fprintf(stderr, "pipeline error: %s\n", e ? e->message : "?");
    g_clear_error(&e);
    gst_message_unref(m);
    ++failures;
  }
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(raw);
  gst_object_unref(out);
  gst_object_unref(pipeline);
  std::printf("%d frames from the fake camera compared, %d differ\n", frames, failures);
  return frames == kFrames && failures == 0 ? 0 : 1;
}
