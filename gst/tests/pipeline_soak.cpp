// appsrc (one raw frame, pushed again and again) ! nolcnvconvert ! fakesink:
// the element alone in a long pipeline. Prints frames per second and the
// resident memory after the warm-up and at the end; with --max-growth-mib
// it fails when memory grew by more than that between the two.
//   pipeline_soak [--frames N] [--size WxH] [--threads T] [--mode M]
//                 [--format F] [--pattern P] [--method hq|bilinear]
//                 [--max-growth-mib M]
// Without --method the element's default demosaic (hq) runs.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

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
  double max_growth_mib = -1.0;
};

long resident_kib() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  std::fclose(f);
  return kib;
}

struct Feed {
  GstBuffer* frame = nullptr;
  int frames = 0;
  int pushed = 0;
  long warm_kib = -1;
  std::chrono::steady_clock::time_point warm_time;
};

void need_data(GstAppSrc* src, guint, gpointer data) {
  auto* feed = static_cast<Feed*>(data);
  if (feed->pushed == kWarmUpFrames) {
    feed->warm_kib = resident_kib();
    feed->warm_time = std::chrono::steady_clock::now();
  }
  if (feed->pushed == feed->frames) {
    gst_app_src_end_of_stream(src);
    return;
  }
  GstBuffer* b = gst_buffer_ref(feed->frame);
  ++feed->pushed;
  gst_app_src_push_buffer(src, b);
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--frames") o.frames = std::atoi(v.c_str());
    else if (a == "--size") std::sscanf(v.c_str(), "%dx%d", &o.width, &o.height);
    else if (a == "--threads") o.threads = static_cast<unsigned>(std::atoi(v.c_str()));
    else if (a == "--mode") o.mode = v;
    else if (a == "--format") o.format = v;
    else if (a == "--pattern") o.pattern = v;
    else if (a == "--method") o.method = v;
    else if (a == "--max-growth-mib") o.max_growth_mib = std::atof(v.c_str());
    else return false;
  }
  return (argc % 2) == 1 && o.frames > kWarmUpFrames && o.width > 0 && o.height > 0;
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
  const std::string description =
      "appsrc name=src is-live=false format=time block=true max-bytes=0 ! "
      "video/x-raw,format=GRAY16_LE,width=" + std::to_string(o.width) +
      ",height=" + std::to_string(o.height) + ",framerate=30/1 ! nolcnvconvert threads=" +
      std::to_string(o.threads) + " mode=" + o.mode + " pattern=" + o.pattern +
      (o.method.empty() ? "" : " method=" + o.method) + " bits=12 black=100 white=4000 gamma=0.8 ! video/x-raw,format=" + o.format +
      " ! fakesink sync=false";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (!pipeline) {
    std::fprintf(stderr, "%s\n", error ? error->message : "no pipeline");
    return 1;
  }
  std::vector<uint16_t> samples(static_cast<size_t>(o.width) * o.height);
  std::mt19937 rng(1);
  for (auto& s : samples) s = static_cast<uint16_t>(rng() & 0xFFF);
  Feed feed;
  feed.frame = gst_buffer_new_memdup(samples.data(), samples.size() * 2);
  feed.frames = o.frames;
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstAppSrcCallbacks callbacks{};
  callbacks.need_data = need_data;
  gst_app_src_set_callbacks(GST_APP_SRC(src), &callbacks, &feed, nullptr);
  gst_object_unref(src);

  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* m = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                             static_cast<GstMessageType>(GST_MESSAGE_EOS |
                                                                         GST_MESSAGE_ERROR));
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
  std::printf("%d frames %dx%d mode %s%s%s %s threads %u: %.1f frames/s after the first %d; "
              "resident %.1f MiB after them, %.1f MiB at the end (%+.1f MiB)\n",
              o.frames, o.width, o.height, o.mode.c_str(), o.method.empty() ? "" : " method ",
              o.method.c_str(), o.format.c_str(), o.threads, fps,
              kWarmUpFrames, feed.warm_kib / 1024.0, end_kib / 1024.0, growth_mib);
  if (o.max_growth_mib >= 0 && growth_mib > o.max_growth_mib) {
    std::fprintf(stderr, "memory grew by %.1f MiB, more than %.1f\n", growth_mib,
                 o.max_growth_mib);
    return 1;
  }
  return 0;
}
