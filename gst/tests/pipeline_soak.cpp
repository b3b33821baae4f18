// appsrc (one raw frame, pushed again and again) ! nolcnvconvert ! fakesink:
// the element alone in a long pipeline. Prints frames per second and the
// resident memory after the warm-up and at the end; with --max-growth-mib
// it fails when memory grew by more than that between the two.
//   pipeline_soak [--frames N] [--size WxH] [--threads T] [--mode M]
//                 [--format F] [--pattern P] [--method hq|bilinear]
//                 [--input I] [--stride S] [--max-growth-mib M]
// Without --method the element's default demosaic (hq) runs. --input is
// the frame's caps format: GRAY16_LE (the default, 12-bit samples, bits=12
// and --pattern for the element), GRAY8, or a video/x-bayer format such as
// rggb12le (the pattern and depth the caps'). --stride S puts the rows S
// bytes apart, given by a video meta (0, the default: rows back to back).
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kWarmUpFrames = 100;

struct Options {
  int frames = 1000;
  int width = 2048;
  int height = 2048;
  unsigned threads = 0;
  std::string mode = "grey";
  std::string format = "GRAY8";
  std::string pattern = "rggb";
  std::string method;
  std::string input = "GRAY16_LE";
  long stride = 0;
  double max_growth_mib = -1.0;
};

// Resident set size of this process in KiB, or -1 when the status file cannot be opened or holds
// no VmRSS line.
long resident_kib() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  // strtol skips the blanks after the six-character label and stops at the unit, so only the
  // number is kept.
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  std::fclose(f);
  return kib;
}

// State shared between main and need_data. main fills in frame and frames before the pipeline
// starts, need_data updates the rest, and main reads the warm-up values once the end of stream has
// reached the bus.
struct Feed {
  GstBuffer* frame = nullptr;
  int frames = 0;
  int pushed = 0;
  long warm_kib = -1;
  std::chrono::steady_clock::time_point warm_time;
};

// Runs when appsrc wants data and pushes one frame per call, so the queue stays short although
// max-bytes=0 sets no limit.
void need_data(GstAppSrc* src, guint, gpointer data) {
  auto* feed = static_cast<Feed*>(data);
  // Taken before frame 101 is pushed, so start-up allocations fall outside the measured growth.
  if (feed->pushed == kWarmUpFrames) {
    feed->warm_kib = resident_kib();
    feed->warm_time = std::chrono::steady_clock::now();
  }
  if (feed->pushed == feed->frames) {
    gst_app_src_end_of_stream(src);
    return;
  }
  // gst_app_src_push_buffer takes ownership of one reference; without this extra one the first
  // push would give away the frame that later pushes reuse.
  GstBuffer* b = gst_buffer_ref(feed->frame);
  ++feed->pushed;
  gst_app_src_push_buffer(src, b);
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--frames")
      o.frames = std::atoi(v.c_str());
    else if (a == "--size")
      std::sscanf(v.c_str(), "%dx%d", &o.width, &o.height);
    else if (a == "--threads")
      o.threads = static_cast<unsigned>(std::atoi(v.c_str()));
    else if (a == "--mode")
      o.mode = v;
    else if (a == "--format")
      o.format = v;
    else if (a == "--pattern")
      o.pattern = v;
    else if (a == "--method")
      o.method = v;
    else if (a == "--input")
      o.input = v;
    else if (a == "--stride")
      o.stride = std::atol(v.c_str());
    else if (a == "--max-growth-mib")
      o.max_growth_mib = std::atof(v.c_str());
    else
      return false;
  }
  return (argc % 2) == 1 && o.frames > kWarmUpFrames && o.width > 0 && o.height > 0 &&
         o.stride >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr, "usage: see the head of pipeline_soak.cpp (more than %d frames)\n",
                 kWarmUpFrames);
    return 2;
  }
  gst_init(nullptr, nullptr);
  const bool grey16 = o.input == "GRAY16_LE";
  const bool raw = grey16 || o.input == "GRAY8";
  // Bayer caps give their own pattern and depth.
  const std::string caps = std::string(raw ? "video/x-raw" : "video/x-bayer") +
                           ",format=" + o.input + ",width=" + std::to_string(o.width) +
                           ",height=" + std::to_string(o.height) + ",framerate=30/1";
  const std::string description =
      "appsrc name=src is-live=false format=time block=true max-bytes=0 ! " + caps +
      " ! nolcnvconvert threads=" + std::to_string(o.threads) + " mode=" + o.mode +
      (raw ? " pattern=" + o.pattern : "") + (grey16 ? " bits=12" : "") +
      (o.method.empty() ? "" : " method=" + o.method) +
      " black=100 white=4000 gamma=0.8 ! video/x-raw,format=" + o.format + " ! fakesink sync=false";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (!pipeline) {
    std::fprintf(stderr, "%s\n", error ? error->message : "no pipeline");
    return 1;
  }
  // 12-bit samples, or as many bits as the format holds.
  const bool bytes = o.input == "GRAY8" || o.input.size() == 4;
  const int depth = bytes ? 8 : !raw && o.input.compare(4, 2, "10") == 0 ? 10 : 12;
  const std::size_t row = (bytes ? 1 : 2) * static_cast<std::size_t>(o.width);
  const std::size_t stride = o.stride ? static_cast<std::size_t>(o.stride) : row;
  if (stride < row) {
    std::fprintf(stderr, "--stride %ld is below a row's %zu bytes\n", o.stride, row);
    return 2;
  }
  std::vector<uint8_t> bytes_of(stride * o.height);
  std::mt19937 rng(1);
  for (int y = 0; y < o.height; ++y)
    for (int x = 0; x < o.width; ++x) {
      const unsigned v = rng() & ((1u << depth) - 1);
      uint8_t* at = bytes_of.data() + y * stride + (bytes ? 1 : 2) * static_cast<std::size_t>(x);
      at[0] = static_cast<uint8_t>(v);
      if (!bytes) at[1] = static_cast<uint8_t>(v >> 8);
    }
  Feed feed;
  feed.frame = gst_buffer_new_memdup(bytes_of.data(), bytes_of.size());
  if (o.stride) {
    gsize offsets[GST_VIDEO_MAX_PLANES] = {0};
    gint strides[GST_VIDEO_MAX_PLANES] = {static_cast<gint>(stride)};
    const GstVideoFormat f = !raw    ? GST_VIDEO_FORMAT_ENCODED
                             : bytes ? GST_VIDEO_FORMAT_GRAY8
                                     : GST_VIDEO_FORMAT_GRAY16_LE;
    gst_buffer_add_video_meta_full(feed.frame, GST_VIDEO_FRAME_FLAG_NONE, f, o.width, o.height, 1,
                                   offsets, strides);
  }
  feed.frames = o.frames;
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstAppSrcCallbacks callbacks{};
  callbacks.need_data = need_data;
  gst_app_src_set_callbacks(GST_APP_SRC(src), &callbacks, &feed, nullptr);
  gst_object_unref(src);

  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* m = gst_bus_timed_pop_filtered(
      bus, GST_CLOCK_TIME_NONE, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const auto end = std::chrono::steady_clock::now();
  const long end_kib = resident_kib();
  int status = 0;
  if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
    GError* e = nullptr;
    gst_message_parse_error(m, &e, nullptr);
    std::fprintf(stderr, "pipeline error: %s\n", e ? e->message : "?");
    g_clear_error(&e);
    status = 1;
  }
  gst_message_unref(m);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  gst_buffer_unref(feed.frame);
  if (status) return status;

  const double seconds = std::chrono::duration<double>(end - feed.warm_time).count();
  const double fps = (o.frames - kWarmUpFrames) / seconds;
  const double growth_mib = (end_kib - feed.warm_kib) / 1024.0;
  std::printf(
      "%d frames %dx%d %s stride %zu mode %s%s%s %s threads %u: %.1f frames/s after "
      "the first %d; resident %.1f MiB after them, %.1f MiB at the end (%+.1f MiB)\n",
      o.frames, o.width, o.height, o.input.c_str(), stride, o.mode.c_str(),
      o.method.empty() ? "" : " method ", o.method.c_str(), o.format.c_str(), o.threads, fps,
      kWarmUpFrames, feed.warm_kib / 1024.0, end_kib / 1024.0, growth_mib);
  if (o.max_growth_mib >= 0 && growth_mib > o.max_growth_mib) {
    std::fprintf(stderr, "memory grew by %.1f MiB, more than %.1f\n", growth_mib, o.max_growth_mib);
    return 1;
  }
  return 0;
}
