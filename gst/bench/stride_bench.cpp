// Frames per second of nolcnvconvert on padded rows against tight ones, in
// one run: for each input kind and thread count, the element converts the
// same frame with rows back to back, with input rows 64 bytes longer than
// their samples (a video meta's stride), and into a downstream pool whose
// rows are padded (GStreamer's video alignment); the library's frame entry
// converts the same bytes alone beside it, so that the element's share of
// any difference shows. Rounds interleave every cell in a shuffled order;
// each ratio is the median of the rounds' ratios.
//   gst_stride_bench [--size WxH] [--frames N] [--ms M] [--rounds R]
//                    [--threads 1,0] [--kinds SUBSTRING]
// Each cell converts at least N frames (10) and for at least M ms (50).
// The kinds marked "wb" estimate the white balance on every frame too, those
// marked "flip" turn the image upside down; the library's columns leave
// them out.
// The element runs in a GstHarness: its transform on the pushing thread, as
// on a pipeline's streaming thread, with no source or sink cost beside it.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "nolcnv.h"
#include "nolcnv_threads.h"

namespace {

struct Options {
  int width = 2048;
  int height = 2048;
  int frames = 10;
  double seconds = 0.05;
  int rounds = 7;
  std::vector<unsigned> threads = {1, 0};
  std::string kinds;
};

constexpr int kWarmUpFrames = 3;
constexpr int kPadBytes = 64;

// An input the element takes and a conversion of it, and the library call
// the element makes for it.
struct Kind {
  std::string input;  // GRAY16_LE, GRAY8, or a video/x-bayer format
  const char* mode;
  const char* method;  // null: not a colour mode
  const char* out;
  uint32_t pixel_format;
  uint32_t conversion;
  bool wb = false;  // white-balance=continuous
  bool flip = false;
  bool element_only() const { return wb || flip; }
  bool raw() const { return input == "GRAY16_LE" || input == "GRAY8"; }
  bool colour() const { return method != nullptr; }
  int sample_bytes() const { return input == "GRAY8" || input.size() == 4 ? 1 : 2; }
  std::string name() const {
    std::string n = input;
    if (raw() && colour()) n += " rggb";
    n += std::string(" ") + mode;
    if (method) n += std::string(" ") + method;
    return n + " " + out + (wb ? " wb" : "") + (flip ? " flip" : "");
  }
};

std::vector<Kind> all_kinds() {
  std::vector<Kind> kinds = {
      {"GRAY16_LE", "grey", nullptr, "GRAY8", CNV_PF_MONO16, CNV_TO_GREY8},
      {"GRAY8", "grey", nullptr, "GRAY8", CNV_PF_MONO8, CNV_TO_GREY8},
  };
  struct Input {
    const char* caps;
    uint32_t pixel_format;
  };
  // GRAY16_LE with the pattern property goes in as 16-bit Bayer words,
  // rggb12le as the library's 12-bit Bayer format, rggb as bytes.
  const Input inputs[] = {
      {"GRAY16_LE", CNV_PF_BAYERRG16}, {"rggb12le", CNV_PF_BAYERRG12}, {"rggb", CNV_PF_BAYERRG8}};
  for (const Input& in : inputs) {
    kinds.push_back({in.caps, "colour", "hq", "BGR", in.pixel_format, CNV_TO_HQ24});
    kinds.push_back({in.caps, "colour", "bilinear", "BGR", in.pixel_format, CNV_TO_COLOUR24});
    kinds.push_back({in.caps, "colour-block", "hq", "BGRx", in.pixel_format, CNV_TO_HQ32});
    kinds.push_back(
        {in.caps, "colour-block", "bilinear", "BGRx", in.pixel_format, CNV_TO_COLOUR32});
  }
  kinds.push_back({"GRAY16_LE", "colour", "hq", "BGR", CNV_PF_BAYERRG16, CNV_TO_HQ24, true});
  kinds.push_back({"rggb12le", "colour", "hq", "BGR", CNV_PF_BAYERRG12, CNV_TO_HQ24, true});
  kinds.push_back({"GRAY16_LE", "colour", "hq", "BGR", CNV_PF_BAYERRG16, CNV_TO_HQ24, false, true});
  kinds.push_back(
      {"GRAY16_LE", "grey", nullptr, "GRAY8", CNV_PF_MONO16, CNV_TO_GREY8, false, true});
  return kinds;
}

int out_bytes(const char* format) {
  return std::strcmp(format, "GRAY8") == 0 ? 1 : std::strcmp(format, "BGR") == 0 ? 3 : 4;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "gst_stride_bench: %s\n", what.c_str());
  std::exit(1);
}

// One frame's samples in 64-byte aligned memory, rows `stride` bytes apart.
struct Samples {
  uint8_t* data = nullptr;
  std::size_t stride = 0;
  std::size_t size = 0;
  GstBuffer* buffer = nullptr;  // wraps data, with a video meta when padded
};

Samples make_samples(const Kind& k, int width, int height, bool padded, uint32_t seed) {
  Samples s;
  const std::size_t row = static_cast<std::size_t>(k.sample_bytes()) * width;
  s.stride = padded ? row + kPadBytes : row;
  s.size = s.stride * static_cast<std::size_t>(height);
  void* p = nullptr;
  if (posix_memalign(&p, 64, s.size) != 0) fail("out of memory");
  s.data = static_cast<uint8_t*>(p);
  std::memset(s.data, 0, s.size);
  std::mt19937 rng(seed);
  const unsigned mask = k.sample_bytes() == 1 ? 0xFF : 0xFFF;  // 12-bit words
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned v = rng() & mask;
      uint8_t* at = s.data + y * s.stride + static_cast<std::size_t>(k.sample_bytes()) * x;
      at[0] = static_cast<uint8_t>(v);
      if (k.sample_bytes() == 2) at[1] = static_cast<uint8_t>(v >> 8);
    }
  s.buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, s.data, s.size, 0, s.size,
                                         nullptr, nullptr);
  if (padded) {
    gsize offsets[GST_VIDEO_MAX_PLANES] = {0};
    gint strides[GST_VIDEO_MAX_PLANES] = {static_cast<gint>(s.stride)};
    const GstVideoFormat f = !k.raw()                ? GST_VIDEO_FORMAT_ENCODED
                             : k.sample_bytes() == 1 ? GST_VIDEO_FORMAT_GRAY8
                                                     : GST_VIDEO_FORMAT_GRAY16_LE;
    gst_buffer_add_video_meta_full(s.buffer, GST_VIDEO_FRAME_FLAG_NONE, f, width, height, 1,
                                   offsets, strides);
  }
  return s;
}

void free_samples(Samples& s) {
  gst_buffer_unref(s.buffer);
  std::free(s.data);
}

std::string image_caps(const char* format, int width, int height) {
  return std::string("video/x-raw,format=") + format + ",width=" + std::to_string(width) +
         ",height=" + std::to_string(height) + ",framerate=30/1";
}

// GStreamer's video pool with rows padded on the right by at least 64
// bytes, as a downstream element that wants aligned rows offers it.
struct PaddedPool {
  GstBufferPool* pool = nullptr;
  gsize size = 0;
  gint stride = 0;
};

// The padded layout: the output's video info and its alignment.
GstVideoInfo padded_info(const char* format, int width, int height, GstVideoAlignment& align) {
  GstCaps* caps = gst_caps_from_string(image_caps(format, width, height).c_str());
  GstVideoInfo info;
  if (!caps || !gst_video_info_from_caps(&info, caps)) fail("no video info for the output");
  gst_caps_unref(caps);
  gst_video_alignment_reset(&align);
  const int bpp = out_bytes(format);
  align.padding_right = static_cast<guint>((kPadBytes + bpp - 1) / bpp);
  gst_video_info_align(&info, &align);
  return info;
}

PaddedPool padded_pool(const char* format, int width, int height) {
  PaddedPool p;
  GstVideoAlignment align;
  const GstVideoInfo info = padded_info(format, width, height, align);
  p.size = GST_VIDEO_INFO_SIZE(&info);
  p.stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
  GstCaps* caps = gst_video_info_to_caps(&info);
  p.pool = gst_video_buffer_pool_new();
  GstStructure* config = gst_buffer_pool_get_config(p.pool);
  gst_buffer_pool_config_set_params(config, caps, static_cast<guint>(p.size), 0, 0);
  gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
  gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_ALIGNMENT);
  gst_buffer_pool_config_set_video_alignment(config, &align);
  if (!gst_buffer_pool_set_config(p.pool, config)) fail("the padded pool refused its config");
  gst_caps_unref(caps);
  return p;
}

GstPadProbeReturn offer_pool(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstQuery* q = GST_PAD_PROBE_INFO_QUERY(info);
  if (GST_QUERY_TYPE(q) == GST_QUERY_ALLOCATION) {
    const auto* p = static_cast<const PaddedPool*>(data);
    gst_query_add_allocation_pool(q, p->pool, static_cast<guint>(p->size), 0, 0);
    gst_query_add_allocation_meta(q, GST_VIDEO_META_API_TYPE, nullptr);
  }
  return GST_PAD_PROBE_OK;
}

enum Layout { kTight, kPaddedIn, kPaddedOut, kLayouts };

struct Scene {
  const Kind* kind;
  Samples tight, padded;
  int width, height;
};

// Seconds per frame of `call` after a warm-up, over at least `frames`
// frames and `seconds`.
template <class Call>
double seconds_per_frame(const Call& call, int frames, double seconds) {
  for (int i = 0; i < kWarmUpFrames; ++i) call();
  const auto t0 = std::chrono::steady_clock::now();
  for (int n = 1;; ++n) {
    call();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (n >= frames && elapsed >= seconds) return elapsed / n;
  }
}

// Seconds per frame of the element on `layout`.
double element_seconds(const Scene& sc, Layout layout, unsigned threads, const Options& o) {
  const Kind& k = *sc.kind;
  GstHarness* h = gst_harness_new("nolcnvconvert");
  if (!h) fail("nolcnvconvert not found: is GST_PLUGIN_PATH set?");
  GstBus* bus = gst_bus_new();
  gst_element_set_bus(h->element, bus);
  g_object_set(h->element, "threads", threads, "black", 100, "white", 4000, "gamma", 0.8, nullptr);
  gst_util_set_object_arg(G_OBJECT(h->element), "mode", k.mode);
  if (k.method) gst_util_set_object_arg(G_OBJECT(h->element), "method", k.method);
  if (k.wb) gst_util_set_object_arg(G_OBJECT(h->element), "white-balance", "continuous");
  if (k.flip) g_object_set(h->element, "flip", TRUE, nullptr);
  if (k.raw()) {
    if (k.colour()) gst_util_set_object_arg(G_OBJECT(h->element), "pattern", "rggb");
    if (k.sample_bytes() == 2) g_object_set(h->element, "bits", 12, nullptr);
  }
  const std::string caps = std::string(k.raw() ? "video/x-raw" : "video/x-bayer") +
                           ",format=" + k.input + ",width=" + std::to_string(sc.width) +
                           ",height=" + std::to_string(sc.height) + ",framerate=30/1";
  gst_harness_set_src_caps_str(h, caps.c_str());
  gst_harness_set_sink_caps_str(h, (std::string("video/x-raw,format=") + k.out).c_str());
  PaddedPool pool;
  if (layout == kPaddedOut) {
    pool = padded_pool(k.out, sc.width, sc.height);
    GstPad* src = gst_element_get_static_pad(h->element, "src");
    gst_pad_add_probe(
        src,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | GST_PAD_PROBE_TYPE_PULL),
        offer_pool, &pool, nullptr);
    gst_object_unref(src);
  }
  GstBuffer* in = layout == kPaddedIn ? sc.padded.buffer : sc.tight.buffer;
  const std::size_t row = static_cast<std::size_t>(out_bytes(k.out)) * sc.width;
  auto push = [&](bool check) {
    if (gst_harness_push(h, gst_buffer_ref(in)) != GST_FLOW_OK) {
      GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
      GError* e = nullptr;
      if (m) gst_message_parse_error(m, &e, nullptr);
      fail(k.name() + ": " + (e ? e->message : "the push failed"));
    }
    GstBuffer* out = gst_harness_pull(h);
    if (!out) fail(k.name() + ": no output buffer");
    if (check) {
      // The rows the layout promises, or the figures mean nothing.
      const GstVideoMeta* meta = gst_buffer_get_video_meta(out);
      const std::size_t stride =
          meta ? static_cast<std::size_t>(meta->stride[0]) : GST_ROUND_UP_4(row);
      const std::size_t want =
          layout == kPaddedOut ? static_cast<std::size_t>(pool.stride) : GST_ROUND_UP_4(row);
      if (stride != want)
        fail(k.name() + ": output rows " + std::to_string(stride) + " bytes apart, not " +
             std::to_string(want));
    }
    gst_buffer_unref(out);
  };
  push(true);
  const double spf = seconds_per_frame([&] { push(false); }, o.frames, o.seconds);
  // A warning (a white balance that found too few cells) means the frames
  // did not take the path the kind names.
  if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_WARNING)) {
    GError* e = nullptr;
    gst_message_parse_warning(m, &e, nullptr);
    fail(k.name() + ": " + (e ? e->message : "a warning"));
  }
  gst_harness_teardown(h);
  gst_object_unref(bus);
  if (pool.pool) gst_object_unref(pool.pool);
  return spf;
}

// The library's frame entry alone on the same bytes, as the element calls it.
struct Library {
  cnv_bwlut* grey = nullptr;
  cnv_colorlut* colour = nullptr;
  std::vector<uint8_t> image;
  nolcnv_threads* pool = nullptr;
};

double library_seconds(const Scene& sc, Layout layout, Library& lib, const Options& o) {
  const Kind& k = *sc.kind;
  const Samples& s = layout == kPaddedIn ? sc.padded : sc.tight;
  const cnv_frame frame{s.data,         sc.width, sc.height, static_cast<int64_t>(s.stride),
                        k.pixel_format, 0};
  // The image rows the element writes: GStreamer's stride for the caps
  // (rows of a multiple of 4 bytes), or the padded pool's.
  const std::size_t row = static_cast<std::size_t>(out_bytes(k.out)) * sc.width;
  int64_t stride = GST_ROUND_UP_4(row) == row ? 0 : static_cast<int64_t>(GST_ROUND_UP_4(row));
  if (layout == kPaddedOut) {
    GstVideoAlignment align;
    const GstVideoInfo info = padded_info(k.out, sc.width, sc.height, align);
    stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
  }
  const cnv_image image{lib.image.data(), stride};
  const void* lut =
      k.colour() ? static_cast<const void*>(lib.colour) : static_cast<const void*>(lib.grey);
  auto call = [&] {
    if (nolcnv_convert_frame(k.conversion, &frame, lut, &image,
                             lib.pool ? nolcnv_threads_run : nullptr, lib.pool) != CNV_OK)
      fail(k.name() + ": the library refused the frame");
  };
  return seconds_per_frame(call, o.frames, o.seconds);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--size") {
      if (std::sscanf(v.c_str(), "%dx%d", &o.width, &o.height) != 2) return false;
    } else if (a == "--frames") {
      o.frames = std::atoi(v.c_str());
    } else if (a == "--ms") {
      o.seconds = std::atof(v.c_str()) / 1000.0;
    } else if (a == "--rounds") {
      o.rounds = std::atoi(v.c_str());
    } else if (a == "--threads") {
      o.threads.clear();
      for (std::size_t at = 0; at < v.size();) {
        const std::size_t comma = std::min(v.find(',', at), v.size());
        o.threads.push_back(static_cast<unsigned>(std::atoi(v.substr(at, comma - at).c_str())));
        at = comma + 1;
      }
    } else if (a == "--kinds") {
      o.kinds = v;
    } else {
      return false;
    }
  }
  // The colour modes want even sizes of at least 4 x 4.
  return argc % 2 == 1 && o.frames > 0 && o.rounds > 0 && !o.threads.empty() && o.width >= 4 &&
         o.height >= 4 && o.width % 2 == 0 && o.height % 2 == 0;
}

// Per kind and thread count: element and library seconds per frame of each
// layout, one entry a round.
struct Cell {
  const Kind* kind;
  unsigned threads;
  std::vector<double> element[kLayouts], library[kLayouts];
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: gst_stride_bench [--size WxH] [--frames N] [--ms M] [--rounds R] "
                 "[--threads 1,0] [--kinds SUBSTRING]\n");
    return 2;
  }
  // The build's plugin, a registry of the bench's own, and no system
  // plugins to scan: the harness needs none.
  g_setenv("GST_PLUGIN_PATH", NOLCNV_GST_PLUGIN_DIR, FALSE);
  g_setenv("GST_PLUGIN_SYSTEM_PATH_1_0", "", FALSE);
  g_setenv("GST_REGISTRY", NOLCNV_GST_BENCH_REGISTRY, FALSE);
  g_setenv("GST_REGISTRY_FORK", "no", FALSE);
  gst_init(nullptr, nullptr);

  const std::vector<Kind> kinds = all_kinds();
  std::vector<Scene> scenes;
  for (const Kind& k : kinds) {
    if (!o.kinds.empty() && k.name().find(o.kinds) == std::string::npos) continue;
    scenes.push_back({&k, make_samples(k, o.width, o.height, false, 5),
                      make_samples(k, o.width, o.height, true, 5), o.width, o.height});
  }
  if (scenes.empty()) fail("no kind matches --kinds " + o.kinds);

  Library lib;
  lib.grey = create_bwlut(16, 0, 255, 0);
  lib.colour = create_colorlut(16, 0, 255, 0);
  if (!lib.grey || !lib.colour) fail("out of memory for the records");
  nolcnv_convert_set_ex(lib.grey, 100, 4000, 0, 0.8);
  nolcnv_convert_set_col_ex(lib.colour, 100, 100, 100, 4000, 4000, 4000, 0, 0.8, 100.0);
  lib.image.resize(static_cast<std::size_t>(4 * o.width + 2 * kPadBytes) * o.height);

  std::vector<Cell> cells;
  for (const Scene& sc : scenes)
    for (unsigned t : o.threads) cells.push_back({sc.kind, t, {}, {}});
  std::vector<nolcnv_threads*> pools;
  for (unsigned t : o.threads) pools.push_back(t == 1 ? nullptr : nolcnv_threads_create(t));

  std::printf(
      "nolcnvconvert, %dx%d, each cell at least %d frames and %.0f ms after %d, %d rounds\n",
      o.width, o.height, o.frames, 1000 * o.seconds, kWarmUpFrames, o.rounds);
  std::fflush(stdout);
  std::mt19937 rng(7);
  struct Step {
    std::size_t cell;
    Layout layout;
    bool library;
  };
  std::vector<Step> steps;
  for (std::size_t c = 0; c < cells.size(); ++c)
    for (int l = 0; l < kLayouts; ++l)
      for (bool library : {false, true})
        if (!library || !cells[c].kind->element_only())
          steps.push_back({c, static_cast<Layout>(l), library});
  for (int round = 0; round < o.rounds; ++round) {
    std::shuffle(steps.begin(), steps.end(), rng);
    for (const Step& st : steps) {
      Cell& c = cells[st.cell];
      const Scene& sc = *std::find_if(scenes.begin(), scenes.end(),
                                      [&](const Scene& s) { return s.kind == c.kind; });
      if (st.library) {
        const std::size_t t = static_cast<std::size_t>(
            std::find(o.threads.begin(), o.threads.end(), c.threads) - o.threads.begin());
        lib.pool = pools[t];
        c.library[st.layout].push_back(library_seconds(sc, st.layout, lib, o));
      } else {
        c.element[st.layout].push_back(element_seconds(sc, st.layout, c.threads, o));
      }
    }
    std::fprintf(stderr, "round %d of %d\n", round + 1, o.rounds);
  }

  // Ratios are fps padded / fps tight (1.0: no cost), the median over rounds
  // of each round's ratio; fps the median over rounds. The element's own
  // ratio takes the library's extra time on the padded layout (its call on
  // the same bytes, the same round) off the element's.
  auto ratio = [](const std::vector<double>& tight, const std::vector<double>& other) {
    std::vector<double> r;
    for (std::size_t i = 0; i < tight.size(); ++i) r.push_back(tight[i] / other[i]);
    return median(r);
  };
  auto own_ratio = [](const Cell& c, Layout l) {
    std::vector<double> r;
    for (std::size_t i = 0; i < c.element[kTight].size(); ++i)
      r.push_back(c.element[kTight][i] /
                  (c.element[l][i] - (c.library[l][i] - c.library[kTight][i])));
    return median(r);
  };
  auto figure = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return std::string(text);
  };
  std::printf(
      "\n| input, mode | threads | tight fps | padded in fps | ratio | padded out fps | ratio "
      "| library alone: padded in | padded out | element's own: padded in | padded out "
      "| element / library, tight |\n"
      "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const Cell& c : cells) {
    const bool lib_run = !c.library[kTight].empty();
    auto of_lib = [&](auto value) { return lib_run ? figure(value()) : std::string("-"); };
    std::printf("| %s | %s | %.0f | %.0f | %.2f | %.0f | %.2f | %s | %s | %s | %s | %s |\n",
                c.kind->name().c_str(), c.threads == 0 ? "all" : std::to_string(c.threads).c_str(),
                1.0 / median(c.element[kTight]), 1.0 / median(c.element[kPaddedIn]),
                ratio(c.element[kTight], c.element[kPaddedIn]), 1.0 / median(c.element[kPaddedOut]),
                ratio(c.element[kTight], c.element[kPaddedOut]),
                of_lib([&] { return ratio(c.library[kTight], c.library[kPaddedIn]); }).c_str(),
                of_lib([&] { return ratio(c.library[kTight], c.library[kPaddedOut]); }).c_str(),
                of_lib([&] { return own_ratio(c, kPaddedIn); }).c_str(),
                of_lib([&] { return own_ratio(c, kPaddedOut); }).c_str(),
                of_lib([&] { return ratio(c.library[kTight], c.element[kTight]); }).c_str());
  }
  std::printf(
      "\nRatios: padded fps / tight fps, 1.00 = no cost. Element's own: the element's padded "
      "time less the library's extra time on the same layout. Last column: the element's tight "
      "fps over the library's own call.\n");

  for (nolcnv_threads* p : pools) nolcnv_threads_destroy(p);
  del_bwlut(lib.grey);
  del_colorlut(lib.colour);
  for (Scene& sc : scenes) {
    free_samples(sc.tight);
    free_samples(sc.padded);
  }
  gst_deinit();
  return 0;
}
